/*
 * Serves champion icons as base64 PNG data URLs, kept in a name-keyed map behind an async
 * read-write lock. A lookup first reads the map. On a miss it gets the service version, builds the
 * icon URL from it, downloads the image with a fresh HTTP client and stores the result under a
 * write lock. The version comes from an async once-cell, so the version list is fetched by the
 * first caller only. That result, or the fallback, is reused for the life of the object.
 */
#include "lol/champion_icons.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include "platform/http/http_client.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/util/base64.hpp"

namespace pulsaran::lol {

namespace {

constexpr std::string_view kTarget = "pulsaran_lib::lol::client";
constexpr std::chrono::seconds kTimeout{5};
// Far above the real sizes (a version list of some KiB, an icon of some tens of KiB).
constexpr std::size_t kMaxVersionListBody = std::size_t{1} << 20;
// 2 << 20 is 2 MiB, twice the version-list limit of 1 << 20.
constexpr std::size_t kMaxIconBody = std::size_t{2} << 20;

// A new client is made for each fetch with the caller's body limit. Its creation can fail, and
// callers turn that into no icon or the fallback version.
std::expected<http::HttpClient, http::HttpError> make_client(const DataDragonSettings& settings,
                                                             std::size_t max_body_size) {
  return http::HttpClient::create({.timeout = kTimeout,
                                   .extra_root_certificates = settings.extra_root_certificates,
                                   .max_body_size = max_body_size});
}

}  // namespace

// A function-local static is built once, on the first call, even when several threads ask at once.
// Callers then share that one pointer.
const std::shared_ptr<ChampionIcons>& ChampionIcons::process_wide() {
  // Shared with the tasks that use it, so it outlives them even at exit.
  static const std::shared_ptr<ChampionIcons> icons = std::make_shared<ChampionIcons>();
  return icons;
}

Task<std::optional<std::string>> get_champion_icon(std::string name) {
  // Holds the cache for the call, whatever the order of teardown at exit.
  const std::shared_ptr<ChampionIcons> icons = ChampionIcons::process_wide();
  co_return co_await icons->get_champion_icon(std::move(name));
}

Task<std::optional<std::string>> ChampionIcons::get_champion_icon(std::string name) {
  {
    // The read lock is dropped at the end of this block, before any network work, so lookups of
    // other names are not held up. Two misses for one name at the same time both fetch, and the
    // later write stands.
    auto cache = co_await cache_.read();
    if (const auto hit = cache->find(name); hit != cache->end()) {
      log::debug(kTarget, "Champion icon cache hit", {{"champion", name}});
      co_return hit->second;
    }
  }

  const std::string version = co_await get_data_dragon_version();
  std::string url;
  // The fixed parts "/", "/img/champion/" and ".png" add 19 characters, so 20 covers them. For
  // example, Annie gives <cdn_base>/<version>/img/champion/Annie.png.
  url.reserve(settings_.cdn_base.size() + version.size() + name.size() + 20);
  url.append(settings_.cdn_base).append("/").append(version).append("/img/champion/").append(name).append(".png");
  log::debug(kTarget, "Fetching champion icon", {{"champion", name}, {"url", url}});

  auto client = make_client(settings_, kMaxIconBody);
  if (!client) {
    log::warn(kTarget, "Failed to create HTTP client for icon fetch", {{"error", client.error().text()}});
    co_return std::nullopt;
  }
  auto response = co_await client->get(std::move(url));
  if (!response) {
    log::warn(kTarget, "Failed to fetch champion icon", {{"champion", name}, {"error", response.error().text()}});
    co_return std::nullopt;
  }
  // Only 200 to 299 counts. A 404 for an unknown name returns nullopt and leaves the cache
  // untouched, so the next call tries again.
  if (const std::uint16_t status = response->status(); status < 200 || status > 299) {
    log::warn(kTarget, "Champion icon request failed", {{"champion", name}, {"status", status}});
    co_return std::nullopt;
  }
  auto bytes = co_await response->bytes();
  if (!bytes) {
    log::warn(kTarget, "Failed to read icon bytes", {{"champion", name}, {"error", bytes.error().text()}});
    co_return std::nullopt;
  }

  // Whatever a 2xx answer carries is the icon; its content type is not looked at.
  std::string data_url = "data:image/png;base64," + util::base64_encode(*bytes);
  {
    auto cache = co_await cache_.write();
    (*cache)[name] = data_url;
  }
  log::debug(kTarget, "Champion icon cached", {{"champion", name}});
  co_return data_url;
}

Task<std::string> ChampionIcons::get_data_dragon_version() {
  // Only the first caller runs fetch_version. Its result is stored in version_ and copied out to
  // each caller, later ones included.
  const std::string& version = co_await version_.get_or_init([this] { return fetch_version(); });
  co_return version;
}

Task<std::string> ChampionIcons::fetch_version() const {
  const std::string fallback(DATA_DRAGON_FALLBACK_VERSION);
  auto client = make_client(settings_, kMaxVersionListBody);
  if (!client) co_return fallback;
  auto response = co_await client->get(settings_.versions_url);
  if (!response) {
    log::warn(kTarget, "Failed to fetch Data Dragon version, using fallback", {{"error", response.error().text()}});
    co_return fallback;
  }
  // The status is not looked at: an error page is not a list of versions anyway.
  auto body = co_await response->bytes();
  if (!body) co_return fallback;
  auto versions = json::from_text<std::vector<std::string>>(*body);
  if (!versions || versions->empty()) co_return fallback;
  log::info(kTarget, "Fetched Data Dragon version", {{"version", versions->front()}});
  co_return std::move(versions->front());
}

}  // namespace pulsaran::lol
