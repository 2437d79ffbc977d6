// Every client the program has, against a peer whose answers never end, announce more than any
// client takes, or stop half way (tests/peers/hostile_peer.mjs): each request fails as that
// client's unreadable answers fail, the program is left as after any such failure, and the client
// hangs up instead of reading on. Whatever the peer does, nothing is held beyond a client's limit
// and nothing ends the process.

#include <gtest/gtest.h>

#include <functional>

#include "limits/hostile_clients.hpp"

namespace pulsaran::hostile {
namespace {

// The update file's cap is the updater's (512 MiB); a smaller one here spares the disk the same
// test, and bench/limits measures the real one.
constexpr std::size_t kTestDownloadCap = std::size_t{8} << 20;

Outcome small_update_file(HostilePeer& peer, std::string_view mode, const log::CaptureSink& sink) {
  return update_file(peer, mode, sink, kTestDownloadCap);
}

TEST(HostilePeer, EveryClientStopsAtItsLimitAndFailsAsForAnyUnreadableAnswer) {
  HostilePeer peer;
  ASSERT_TRUE(peer.ready()) << peer.error();
  const std::string decode = "error decoding response body";
  // The updater's own texts name the file and, for a truncated one, what curl saw missing.
  const auto updater_text = [&](const std::string& url, std::string_view mode) -> std::string {
    if (mode == "truncated") return "error sending request for url (" + url + "): transfer closed with 524288 bytes remaining to read";
    return "the download from " + url + " is larger than allowed";
  };
  struct Client {
    const char* name;
    std::function<Outcome(HostilePeer&, std::string_view, const log::CaptureSink&)> run;
    std::function<std::string(std::string_view)> path;  // what the client asks the peer for
    std::function<Outcome(std::string_view mode)> expected;
    std::uint64_t limit;  // bytes it takes at most
  };
  const Client clients[] = {
      {"game client", game_client, [](auto) { return "/liveclientdata/allgamedata"; },
       [&](auto) { return Outcome{"Failed to parse response from allgamedata: " + decode, "not in game"}; }, 8 << 20},
      {"backend", backend, [](auto) { return "/api/lovense/auth"; },
       [&](auto) { return Outcome{"Authentication failed: Failed to parse response: " + decode, "status Disconnected"}; },
       1 << 20},
      {"QR image", qr_image, [](auto) { return "/qr.jpg"; },
       [&](auto) { return Outcome{decode, "QR code is the address"}; }, 4 << 20},
      {"champion icon", champion_icon, [](auto) { return "/cdn/15.1.1/img/champion/Annie.png"; },
       [&](auto) { return Outcome{decode, "no icon"}; }, 2 << 20},
      {"version list", version_list, [](auto) { return "/api/versions.json"; },
       [&](auto) { return Outcome{"(nothing logged)", "version 15.1.1"}; }, 1 << 20},
      {"update feed", update_feed, [](auto) { return "/latest.json"; },
       [&](std::string_view mode) { return Outcome{updater_text(peer.https(mode, "/latest.json"), mode), "program kept"}; },
       1 << 20},
      {"update file", small_update_file, [](auto) { return "/pulsaran"; },
       [&](std::string_view mode) { return Outcome{updater_text(peer.https(mode, "/pulsaran"), mode), "program kept"}; },
       kTestDownloadCap},
  };
  // What the connection's buffers may hold beyond what the client read.
  constexpr std::uint64_t kInFlight = 16 << 20;
  for (const auto& client : clients) {
    for (const std::string_view mode : kModes) {
      SCOPED_TRACE(std::string(client.name) + ", " + std::string(mode));
      log::ScopedCapture capture;
      const Outcome outcome = client.run(peer, mode, capture.sink());
      const Outcome expected = client.expected(mode);
      EXPECT_EQ(outcome.error, expected.error);
      EXPECT_EQ(outcome.state, expected.state);
      const auto sent = peer.sent(mode, client.path(mode));
      ASSERT_TRUE(sent) << "the client did not hang up";
      EXPECT_LE(*sent, client.limit + kInFlight);
    }
  }
}

}  // namespace
}  // namespace pulsaran::hostile
