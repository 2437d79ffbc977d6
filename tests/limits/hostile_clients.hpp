#pragma once
// Every client the program has, run once against tests/peers/hostile_peer.mjs: the peer's answers
// never end, announce more than any client takes, or stop half way. Shared by the table of
// hostile answers (hostile_peer_test.cpp) and the measurement of peak memory (bench/limits).

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lol/champion_icons.hpp"
#include "lol/watcher.hpp"
#include "lovense/client.hpp"
#include "lovense/receive_loop.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/race.hpp"
#include "shell/signing_key.hpp"
#include "shell/updater/updater.hpp"
#include "support/block_on.hpp"
#include "support/peer_process.hpp"
#include "support/test_tls.hpp"

namespace pulsaran::hostile {

using namespace std::chrono_literals;
using testkit::block_on;
using testkit::PeerProcess;

inline constexpr std::string_view kModes[] = {"endless", "oversized", "endless-chunked", "truncated"};

// The peer, listening for HTTPS with the test authority's certificate and for plain HTTP.
class HostilePeer {
 public:
  HostilePeer() {
    const auto& tls = testkit::TestTls::shared();
    auto started = PeerProcess::start({"node", testkit::source_path("tests/peers/hostile_peer.mjs"), "--cert",
                                       tls.server_cert_file, "--key", tls.server_key_file});
    if (!started) {
      error_ = std::move(started.error());
      return;
    }
    process_ = std::move(*started);
    const auto plain = process_->wait_for_line("plain ");
    if (plain) plain_port_ = plain->substr(6);
    else error_ = "no plain HTTP port announced";
  }

  bool ready() const { return process_ && !plain_port_.empty(); }
  const std::string& error() const { return error_; }
  std::string https(std::string_view mode, std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(process_->port()) + "/" + std::string(mode) + std::string(path);
  }
  std::string http(std::string_view mode, std::string_view path) const {
    return "http://127.0.0.1:" + plain_port_ + "/" + std::string(mode) + std::string(path);
  }

  // The body bytes that went out for `path` before the client hung up; nullopt when it did not.
  std::optional<std::uint64_t> sent(std::string_view mode, std::string_view path) {
    const std::string prefix = "sent /" + std::string(mode) + std::string(path) + " ";
    auto line = process_->wait_for_line(prefix, 20s);
    if (!line) return std::nullopt;
    return std::stoull(line->substr(line->find(prefix) + prefix.size()));
  }

 private:
  std::unique_ptr<PeerProcess> process_;
  std::string plain_port_;
  std::string error_;
};

inline std::vector<log::Record> wait_for_records(const log::CaptureSink& sink, std::string_view message) {
  for (int i = 0; i < 2000 && sink.find(message).empty(); ++i) std::this_thread::sleep_for(5ms);
  return sink.find(message);
}

inline std::string field(const std::vector<log::Record>& records, std::string_view name) {
  if (records.empty()) return "(not logged)";
  const auto value = records.front().field(name);
  return value ? *value : "(no field)";
}

// What one client made of one request: the error it reports (as the user or the log reads it),
// and the state the program is left in.
struct Outcome {
  std::string error;
  std::string state;
};

// The game watcher polls: the failure is logged, nothing else changes.
inline Outcome game_client(HostilePeer& peer, std::string_view mode, const log::CaptureSink& sink) {
  lol::LolWatcher watcher({.live_client_base_url = peer.https(mode, "/liveclientdata"),
                           .pause_after_success = 10ms,
                           .pause_after_failure = 50ms});
  auto task = boost::asio::co_spawn(AsyncRuntime::instance().executor(), watcher.start(), boost::asio::use_future);
  Outcome outcome{field(wait_for_records(sink, "Failed to get game data"), "error"), ""};
  const lol::GameState state = block_on(watcher.get_state());
  outcome.state = state.inGame ? "in game" : "not in game";
  block_on(watcher.stop());
  if (task.wait_for(10s) != std::future_status::ready) outcome.state += ", polling task hangs";
  return outcome;
}

// "lovense_connect" authenticates first: the connect fails and the status falls back.
inline Outcome backend(HostilePeer& peer, std::string_view mode, const log::CaptureSink&) {
  auto client = std::make_shared<lovense::LovenseClient>(lovense::LovenseConfig(peer.http(mode, "")));
  auto connected = block_on(client->connect());
  const auto status = block_on(client->get_status());
  return {connected ? "connected" : connected.error().to_string(), "status " + std::string(lovense::to_string(status))};
}

// The QR image falls back to its address.
inline Outcome qr_image(HostilePeer& peer, std::string_view mode, const log::CaptureSink& sink) {
  auto [event_tx, events] = broadcast_channel<lovense::LovenseEvent>(4);
  const std::string url = peer.http(mode, "/qr.jpg");
  block_on(lovense::fetch_qr_image(url, event_tx));
  auto event = block_on([](BroadcastReceiver<lovense::LovenseEvent>& rx) -> Task<std::optional<lovense::LovenseEvent>> {
    auto won = co_await race(rx.recv(), sleep_for(5s));
    if (won.index() != 0 || !std::get<0>(won)) co_return std::nullopt;
    co_return std::move(*std::get<0>(won));
  }(events));
  const auto* qr = event ? std::get_if<lovense::LovenseEvent::QrCode>(&event->value) : nullptr;
  return {field(sink.find("Failed to fetch QR image, using URL fallback"), "error"),
          qr == nullptr ? "no QR code" : qr->text == url ? "QR code is the address" : "QR code is " + qr->text.substr(0, 40)};
}

inline lol::DataDragonSettings data_dragon(std::string cdn_base, std::string versions_url) {
  return {.cdn_base = std::move(cdn_base),
          .versions_url = std::move(versions_url),
          .extra_root_certificates = testkit::TestTls::shared().ca_cert_pem};
}

// A champion icon is left out, and nothing is cached.
inline Outcome champion_icon(HostilePeer& peer, std::string_view mode, const log::CaptureSink& sink) {
  // The version list is not to be had, so the icon's address is known without it.
  lol::ChampionIcons icons(data_dragon(peer.https(mode, "/cdn"), "http://127.0.0.1:1/api/versions.json"));
  const auto icon = block_on(icons.get_champion_icon("Annie"));
  return {field(sink.find("Failed to read icon bytes"), "error"), icon ? "icon" : "no icon"};
}

// The version list falls back to the built-in version, silently.
inline Outcome version_list(HostilePeer& peer, std::string_view mode, const log::CaptureSink& sink) {
  lol::ChampionIcons icons(data_dragon("http://127.0.0.1:1/cdn", peer.https(mode, "/api/versions.json")));
  const std::string version = block_on(icons.get_data_dragon_version());
  return {sink.records().empty() ? "(nothing logged)" : sink.records().front().message, "version " + version};
}

// The updater's cap on a download (the feed's is its own, 1 MiB).
inline constexpr std::size_t kDownloadCap = std::size_t{512} << 20;

// The updater on a copy of the program in a folder of its own.
struct Installation {
  shell::testing::TempDir dir;
  std::filesystem::path target = dir / "pulsaran";
  const shell::testing::SigningKey& key = shell::testing::SigningKey::shared(0);

  Installation() { shell::testing::write_file(target, "the program as installed"); }

  shell::updater::Updater updater(std::string feed_url, std::size_t max_download) const {
    shell::updater::UpdaterConfig config;
    config.endpoints = {std::move(feed_url)};
    config.pubkey = key.pubkey_base64();
    config.current_version = *config::SemanticVersion::parse("0.2.2");
    config.install_target = target;
    config.fetch.ca_file = testkit::TestTls::shared().ca_file;
    config.fetch.max_bytes = max_download;
    return shell::updater::Updater(std::move(config));
  }

  // What the folder holds besides the program, and whether the program is unchanged.
  std::string state() const {
    std::string state = shell::testing::read_file(target) == "the program as installed" ? "program kept" : "program changed";
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      if (entry.path() != target) state += ", left behind: " + entry.path().filename().string();
    return state;
  }
};

inline Outcome update_feed(HostilePeer& peer, std::string_view mode, const log::CaptureSink&) {
  Installation installation;
  auto found = installation.updater(peer.https(mode, "/latest.json"), kDownloadCap).check();
  return {found ? "an answer" : found.error(), installation.state()};
}

inline Outcome update_file(HostilePeer& peer, std::string_view mode, const log::CaptureSink&,
                           std::size_t cap = kDownloadCap) {
  Installation installation;
  const auto signed_file = installation.dir / "signed";
  shell::testing::write_file(signed_file, "a release");
  shell::updater::Release release;
  release.version = *config::SemanticVersion::parse("0.3.0");
  release.version_text = "0.3.0";
  release.url = peer.https(mode, "/pulsaran");
  release.signature = installation.key.sign(signed_file);
  std::filesystem::remove(signed_file);
  auto installed = installation.updater("https://127.0.0.1:1/latest.json", cap)
                       .download_and_install(release, {});
  return {installed ? "installed" : installed.error(), installation.state()};
}

}  // namespace pulsaran::hostile
