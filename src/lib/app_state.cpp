/*
 * Builds the application state: the backend URL comes from the environment when it is valid UTF-8,
 * the game-side watcher gets its address, pauses and icon source from GameEndpoints, and the
 * constructor logs the URL with any credentials removed.
 */
#include "lib/app_state.hpp"

#include <cstdlib>
#include <utility>

#include "platform/http/url.hpp"
#include "platform/log/log.hpp"

namespace pulsaran::app {

// Walks the bytes one sequence at a time: the lead byte fixes the length and the allowed range of
// the second byte, and every later byte must be a continuation in 0x80..0xBF. For example E0 A0 80
// passes, while the overlong E0 80 80 fails at its second byte.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;  // the allowed range of the second byte
    // Stray continuation bytes (80..BF), C0, C1 and F5..FF all reach the final else and fail.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;        // overlong
      else if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;        // overlong
      else if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails here, before any byte past the end is read.
    if (text.size() - i < length) return false;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

std::string server_url_from_environment() {
  // Taken as set, without trimming: an empty value is a deliberate choice of whoever set it.
  if (const char* value = std::getenv("PULSARAN_API_URL"); value != nullptr && is_valid_utf8(value)) return value;
  return std::string(DEFAULT_SERVER_URL);
}

namespace {

lol::WatcherSettings watcher_settings(const GameEndpoints& game) {
  lol::WatcherSettings settings;
  settings.live_client_base_url = game.live_client_base_url;
  settings.pause_after_success = game.pause_after_success;
  settings.pause_after_failure = game.pause_after_failure;
  settings.icons = game.icons;
  return settings;
}

}  // namespace

AppState::AppState(std::string url, bool dev, GameEndpoints endpoints)
    : server_url(std::move(url)),
      lol_watcher(std::make_shared<lol::LolWatcher>(watcher_settings(endpoints))),
      lovense_client(std::make_shared<LovenseClientSlot>()),
      event_manager(std::make_shared<events::EventManager>()),
      dev_mode(dev),
      game(std::move(endpoints)) {
  // The URL may carry a user name and password; the log never does.
  log::info(log_target, "Pulsaran API server configured",
            {{"server_url", http::without_credentials(server_url)}, {"dev_mode", dev_mode}});
}

std::shared_ptr<AppState> make_app_state(bool dev_mode) {
  return std::make_shared<AppState>(server_url_from_environment(), dev_mode);
}

}  // namespace pulsaran::app
