#pragma once
// AppState: the one application state, registered with the shell at setup and handed to every
// command. Nothing in it is ever replaced; the Lovense client slot is its only mutable part.
//
//   auto state = std::make_shared<app::AppState>(app::server_url_from_environment(), dev_mode);
//   registry.manage(state);
//   auto client = *co_await state->lovense_client->read();   // may be empty

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "events/event_manager.hpp"
#include "lol/champion_icons.hpp"
#include "lol/client.hpp"
#include "lol/watcher.hpp"
#include "lovense/client.hpp"
#include "platform/runtime/async_rw_lock.hpp"

namespace pulsaran::app {

inline constexpr std::string_view log_target = "pulsaran_lib";

// The backend that the program authenticates against unless PULSARAN_API_URL says otherwise.
inline constexpr std::string_view DEFAULT_SERVER_URL = "https://api.pulsaran.app";

// PULSARAN_API_URL exactly as set (an empty value included) when it is valid UTF-8; otherwise
// the built-in backend.
std::string server_url_from_environment();

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Where the game-side requests go. The program uses the game client's fixed address and the
// process's icon cache; tests point both at loopback peers.
struct GameEndpoints {
  std::string live_client_base_url = std::string(lol::LIVE_CLIENT_BASE_URL);
  std::shared_ptr<lol::ChampionIcons> icons{};  // null: the process-wide cache
  // The watcher's pauses after a poll (tests shorten them).
  std::chrono::milliseconds pause_after_success{100};
  std::chrono::milliseconds pause_after_failure{2000};

  lol::ChampionIcons& icon_source() const { return icons ? *icons : *lol::ChampionIcons::process_wide(); }
};

// The client slot: at most one LovenseClient, stored by a successful "lovense_connect".
using LovenseClientSlot = AsyncRwLock<std::shared_ptr<lovense::LovenseClient>>;

struct AppState {
  // Logs the configured backend and builds the watcher, an empty client slot and the bridge.
  AppState(std::string server_url, bool dev_mode, GameEndpoints game = {});

  const std::string server_url;
  const std::shared_ptr<lol::LolWatcher> lol_watcher;
  const std::shared_ptr<LovenseClientSlot> lovense_client;
  const std::shared_ptr<events::EventManager> event_manager;
  const bool dev_mode;

  const GameEndpoints game;
  // Set while a bridge-event forwarder runs, so that "bridge_start" spawns at most one.
  const std::shared_ptr<std::atomic<bool>> bridge_forwarder_running = std::make_shared<std::atomic<bool>>(false);
};

// AppState::new: the backend from the environment, the game client at its fixed address.
std::shared_ptr<AppState> make_app_state(bool dev_mode);

}  // namespace pulsaran::app
