#pragma once
// Champion icons from Data Dragon, the game publisher's static data service, as data URLs the
// page shows directly. Every icon obtained is kept for the life of the process, and the service's
// current version is asked for once per process. Nothing here fails: a failure is no icon.
//
//   std::optional<std::string> url = co_await lol::get_champion_icon("Annie");
//   // "data:image/png;base64,iVBORw0KGgo..." or nullopt

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/runtime/async_once.hpp"
#include "platform/runtime/async_runtime.hpp"
#include "platform/runtime/async_rw_lock.hpp"

namespace pulsaran::lol {

inline constexpr std::string_view DATA_DRAGON_CDN_BASE = "https://ddragon.leagueoflegends.com/cdn";
inline constexpr std::string_view DATA_DRAGON_VERSIONS_URL = "https://ddragon.leagueoflegends.com/api/versions.json";
// Used for the whole process when the version list cannot be had.
inline constexpr std::string_view DATA_DRAGON_FALLBACK_VERSION = "15.1.1";

struct DataDragonSettings {
  std::string cdn_base = std::string(DATA_DRAGON_CDN_BASE);
  std::string versions_url = std::string(DATA_DRAGON_VERSIONS_URL);
  // PEM certificates trusted besides the system's (tests serve icons with a test authority).
  std::string extra_root_certificates{};
};

// An icon cache with its Data Dragon version. The program uses one, process_wide(); tests make
// their own to start from an empty cache and an unknown version.
class ChampionIcons {
 public:
  explicit ChampionIcons(DataDragonSettings settings = {}) : settings_(std::move(settings)) {}
  ChampionIcons(const ChampionIcons&) = delete;
  ChampionIcons& operator=(const ChampionIcons&) = delete;

  // The process's cache and version, created on first use and never emptied.
  static const std::shared_ptr<ChampionIcons>& process_wide();

  // The icon of `name` (exactly as given: no escaping, letter case kept) as a
  // "data:image/png;base64," URL, or nullopt when it could not be fetched. Only fetched icons are
  // kept, so a failed name is tried again by the next call.
  Task<std::optional<std::string>> get_champion_icon(std::string name);

  // The Data Dragon version: the first entry of the service's list, fetched by the first caller
  // while the others wait, or "15.1.1" when that fails; set once for good.
  Task<std::string> get_data_dragon_version();

 private:
  Task<std::string> fetch_version() const;

  DataDragonSettings settings_;
  AsyncRwLock<std::unordered_map<std::string, std::string>> cache_;  // champion name -> data URL
  AsyncOnce<std::string> version_;
};

// get_champion_icon of the process-wide cache.
Task<std::optional<std::string>> get_champion_icon(std::string name);

}  // namespace pulsaran::lol
