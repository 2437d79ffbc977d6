/*
 * Turns the updater settings into an UpdaterConfig, asks the configured feed endpoints for a
 * release and installs a downloaded one. check tries the endpoints in order and returns the
 * verdict of the first feed it can read. download_and_install parses the key and the signature and
 * starts the verifier before fetching anything. It then streams each piece into both the verifier
 * and a staged file, verifies, and only afterwards installs the staged file.
 */
#include "shell/updater/updater.hpp"

#include "platform/http/url.hpp"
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
  // An empty array passes here; check then fails with "the updater has no endpoint".
  for (const json::JsonValue& endpoint : endpoints->as_array()) {
    if (!endpoint.is_string()) return std::unexpected(std::string("the updater's endpoints must be strings"));
    config.endpoints.push_back(endpoint.as_string());
  }
  const json::JsonValue* pubkey = settings.find("pubkey");
  if (pubkey == nullptr || !pubkey->is_string()) return std::unexpected(std::string("the updater settings lack `pubkey`"));
  // Kept as text: it is decoded only when an update is installed.
  config.pubkey = pubkey->as_string();
  config.current_version = std::move(current_version);
  config.install_target = std::move(install_target);
  return config;
}

std::expected<std::optional<Release>, std::string> Updater::check() const {
  if (config_.endpoints.empty()) return std::unexpected(std::string("the updater has no endpoint"));
  FetchOptions options = config_.fetch;
  options.timeout = kCheckTimeout;
  // 1 << 20 is 1,048,576 bytes. The timeout and the size cap replace the configured ones only for
  // this request.
  options.max_bytes = std::size_t{1} << 20;  // a feed document is a few hundred bytes
  std::string last_error;
  for (const std::string& endpoint : config_.endpoints) {
    auto body = https_get(endpoint, options);
    // Only this form of the endpoint goes into the log.
    const std::string shown = http::without_credentials(endpoint);
    if (!body) {
      log::warn(kTarget, "Update endpoint failed", {{"url", shown}, {"error", body.error()}});
      last_error = std::move(body.error());
      continue;
    }
    auto release = parse_feed(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
    if (!release) {
      log::warn(kTarget, "Update feed unreadable", {{"url", shown}, {"error", release.error()}});
      last_error = std::move(release.error());
      continue;
    }
    // The first endpoint whose feed parses decides, even when it reports no newer version, and
    // later endpoints are not asked.
    return newer_release(std::move(*release), config_.current_version);
  }
  // Reached only when every endpoint failed; the error returned is the last one's.
  return std::unexpected(std::move(last_error));
}

std::expected<void, std::string> Updater::download_and_install(const Release& release,
                                                               const DownloadEvents& events) const {
  // Only signature problems are logged here, as errors; other failures return without a log line.
  const auto rejected = [&](std::string error) {
    log::error(kTarget, "Update signature rejected", {{"version", release.version_text}, {"error", error}});
    return std::unexpected(std::move(error));
  };
  // All of these must be sound before a byte is downloaded: without them nothing could be installed.
  auto key = minisign::PublicKey::from_base64_file(config_.pubkey);
  if (!key) return std::unexpected(key.error());
  auto signature = minisign::Signature::parse(release.signature);
  if (!signature) return std::unexpected(signature.error());
  auto verifier = minisign::StreamVerifier::start(*key, *signature);
  if (!verifier) return rejected(std::move(verifier.error()));
  auto staged = StagedFile::beside(config_.install_target);
  if (!staged) return std::unexpected(staged.error());

  // The file goes to disk as it arrives, never whole into memory; a failure from here on drops
  // the staged file, and with it every byte written.
  const BodySink take = [&](std::span<const std::uint8_t> piece) {
    // The verifier sees each piece before it is written and in arrival order, which the digest
    // depends on.
    verifier->update(piece);
    return staged->write(piece);
  };
  FetchProgress progress{events.started, events.progress};
  if (auto fetched = https_stream(release.url, config_.fetch, take, progress); !fetched) {
    return std::unexpected(fetched.error());
  }
  // Fired once the download ends, before verification.
  if (events.finished) events.finished();

  std::expected<void, std::string> verified;
  if (verifier->needs_whole_file()) {
    // A legacy signature needs the whole file in one span, so the staged file is read back from
    // disk rather than kept in memory.
    auto file = staged->map();
    if (!file) return std::unexpected(file.error());
    verified = verifier->finish(file->bytes());
  } else {
    verified = verifier->finish();
  }
  if (!verified) return rejected(std::move(verified.error()));
  // Reached only after both signatures checked out.
  if (auto installed = staged->install(); !installed) return std::unexpected(installed.error());
  log::info(kTarget, "Update installed", {{"version", release.version_text}});
  return {};
}

}  // namespace pulsaran::shell::updater
