#pragma once
// The game watcher's loopback peers (tests/peers/game_client.mjs and icon_host.mjs), started
// with the shared test certificate, and small waits on the runtime for the suites.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "lol/champion_icons.hpp"
#include "platform/runtime/broadcast_channel.hpp"
#include "platform/runtime/race.hpp"
#include "support/block_on.hpp"
#include "support/peer_process.hpp"
#include "support/test_tls.hpp"

namespace pulsaran::lol::testing {

using testkit::PeerProcess;

inline std::unique_ptr<PeerProcess> start_peer(const std::string& script, std::vector<std::string> args) {
  const auto& tls = testkit::TestTls::shared();
  std::vector<std::string> argv{"node", testkit::source_path("tests/peers/" + script), "--cert", tls.server_cert_file,
                                "--key", tls.server_key_file};
  argv.insert(argv.end(), args.begin(), args.end());
  auto peer = PeerProcess::start(std::move(argv));
  if (!peer) ADD_FAILURE() << peer.error();
  return peer ? std::move(*peer) : nullptr;
}

// A game client answering each request with the next step of `script` (see game_client.mjs).
inline std::unique_ptr<PeerProcess> start_game_client(const std::string& script) {
  return start_peer("game_client.mjs", {"--script", script});
}

inline std::unique_ptr<PeerProcess> start_icon_host(const std::string& config = "{}") {
  return start_peer("icon_host.mjs", {"--config", config});
}

// A port on which nothing listens: bound, then let go.
inline std::uint16_t closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

inline std::string live_client_url(std::uint16_t port) {
  return "https://127.0.0.1:" + std::to_string(port) + "/liveclientdata";
}

// An icon source of its own (empty cache, version unknown) on the icon host peer.
inline std::shared_ptr<ChampionIcons> icons_from(const PeerProcess& host) {
  const std::string base = "https://127.0.0.1:" + std::to_string(host.port());
  return std::make_shared<ChampionIcons>(DataDragonSettings{
      .cdn_base = base + "/cdn",
      .versions_url = base + "/api/versions.json",
      .extra_root_certificates = testkit::TestTls::shared().ca_cert_pem,
  });
}

// The request paths the peer reported since the last call ("GET /api/versions.json", ...).
// The peer answers "ok sync" after every line before it, so nothing is missed.
inline std::vector<std::string> requests_seen(PeerProcess& peer) {
  std::vector<std::string> requests;
  if (!peer.send_line(R"({"sync":true})")) {
    ADD_FAILURE() << "peer gone";
    return requests;
  }
  while (auto line = peer.next_line()) {
    if (*line == "ok sync") return requests;
    if (line->starts_with("request ")) requests.push_back(line->substr(8));
  }
  ADD_FAILURE() << "peer did not answer sync";
  return requests;
}

inline std::size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// The next value of `rx`, or nullopt when none comes within `within` (or the channel closed).
template <class T>
std::optional<T> next_value(BroadcastReceiver<T>& rx, std::chrono::milliseconds within = std::chrono::seconds(10)) {
  return testkit::block_on([](BroadcastReceiver<T>& r, std::chrono::milliseconds limit) -> Task<std::optional<T>> {
    auto won = co_await race(r.recv(), sleep_for(limit));
    if (won.index() != 0) co_return std::nullopt;
    auto& value = std::get<0>(won);
    if (!value) co_return std::nullopt;
    co_return std::move(*value);
  }(rx, within));
}

}  // namespace pulsaran::lol::testing
