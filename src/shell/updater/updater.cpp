#include "shell/updater/updater.hpp"

#include "platform/log/log.hpp"
#include "shell/updater/install.hpp"
#include "shell/updater/minisign.hpp"

namespace pulsaran::shell::updater {

namespace {

constexpr std::string_view kTarget = "pulsaran_shell::updater";
constexpr std::chrono::seconds kCheckTimeout{30};

}  // namespace

std::expected<UpdaterConfig, std::string> UpdaterConfig::from_settings(const json::JsonValue& settings,
                                                                       config::SemanticVersion current_version,
                                                                       std::filesystem::path install_target) {
  UpdaterConfig config;
  const json::JsonValue* endpoints = settings.find("endpoints");
  if (endpoints == nullptr || !endpoints->is_array()) {
    return std::unexpected(std::string("the updater settings lack `endpoints`"));
  }
  for (const json::JsonValue& endpoint : endpoints->as_array()) {
    if (!endpoint.is_string()) return std::unexpected(std::string("the updater's endpoints must be strings"));
    config.endpoints.push_back(endpoint.as_string());
  }
  const json::JsonValue* pubkey = settings.find("pubkey");
  if (pubkey == nullptr || !pubkey->is_string()) return std::unexpected(std::string("the updater settings lack `pubkey`"));
  config.pubkey = pubkey->as_string();
  config.current_version = std::move(current_version);
  config.install_target = std::move(install_target);
  return config;
}

std::expected<std::optional<Release>, std::string> Updater::check() const {
  if (config_.endpoints.empty()) return std::unexpected(std::string("the updater has no endpoint"));
  FetchOptions options = config_.fetch;
  options.timeout = kCheckTimeout;
  options.max_bytes = std::size_t{1} << 20;  // a feed document is a few hundred bytes
  std::string last_error;
  for (const std::string& endpoint : config_.endpoints) {
    auto body = https_get(endpoint, options);
    if (!body) {
      log::warn(kTarget, "Update endpoint failed", {{"url", endpoint}, {"error", body.error()}});
      last_error = std::move(body.error());
      continue;
    }
    auto release = parse_feed(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
    if (!release) {
      log::warn(kTarget, "Update feed unreadable", {{"url", endpoint}, {"error", release.error()}});
      last_error = std::move(release.error());
      continue;
    }
    return newer_release(std::move(*release), config_.current_version);
  }
  return std::unexpected(std::move(last_error));
}

std::expected<void, std::string> Updater::download_and_install(const Release& release,
                                                               const DownloadEvents& events) const {
  // Both must be sound before a byte is downloaded: without them nothing could be installed.
  auto key = minisign::PublicKey::from_base64_file(config_.pubkey);
  if (!key) return std::unexpected(key.error());
  auto signature = minisign::Signature::parse(release.signature);
  if (!signature) return std::unexpected(signature.error());

  FetchProgress progress{events.started, events.progress};
  auto file = https_get(release.url, config_.fetch, progress);
  if (!file) return std::unexpected(file.error());
  if (events.finished) events.finished();

  if (auto verified = minisign::verify(*key, *signature, *file); !verified) {
    log::error(kTarget, "Update signature rejected", {{"version", release.version_text}, {"error", verified.error()}});
    return std::unexpected(verified.error());
  }
  if (auto installed = replace_file_atomically(config_.install_target, *file); !installed) {
    return std::unexpected(installed.error());
  }
  log::info(kTarget, "Update installed", {{"version", release.version_text}});
  return {};
}

}  // namespace pulsaran::shell::updater
