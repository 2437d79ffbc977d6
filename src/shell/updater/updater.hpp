#pragma once
// The self-update facility without its window parts: asks the feed whether a newer version
// exists, downloads it with progress reports, verifies its minisign signature against the
// configured public key and only then installs it over the program's executable. The download
// goes to a file beside the executable as it arrives, so memory use does not grow with its size.
// Every call blocks; the shell runs them off the GTK thread.
//
//   Updater updater(*UpdaterConfig::from_settings(context.plugins.at("updater"), version, exe));
//   auto found = updater.check();                          // expected<optional<Release>, string>
//   if (found && *found) updater.download_and_install(**found, events);

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/semantic_version.hpp"
#include "platform/json/value.hpp"
#include "shell/updater/download.hpp"
#include "shell/updater/feed.hpp"

namespace pulsaran::shell::updater {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // tried in order until one answers
  std::string pubkey;                  // base64 of the minisign public-key file
  config::SemanticVersion current_version;
  std::filesystem::path install_target;  // the executable file an update replaces
  FetchOptions fetch;

  // From the application's updater settings {"endpoints": [...], "pubkey": "..."}.
  static std::expected<UpdaterConfig, std::string> from_settings(const json::JsonValue& settings,
                                                                 config::SemanticVersion current_version,
                                                                 std::filesystem::path install_target);
};

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> progress;
  std::function<void()> finished;
};

class Updater {
 public:
  explicit Updater(UpdaterConfig config) : config_(std::move(config)) {}

  const UpdaterConfig& config() const { return config_; }

  // The feed's release when it is newer than the running version; nothing when it is not.
  std::expected<std::optional<Release>, std::string> check() const;

  // Downloads `release`, verifies it and replaces the executable. On any error nothing changed.
  std::expected<void, std::string> download_and_install(const Release& release, const DownloadEvents& events) const;

 private:
  UpdaterConfig config_;
};

}  // namespace pulsaran::shell::updater
