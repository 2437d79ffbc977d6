// The road of one hit, whole and real: the game-client peer serves a match whose health drops,
// the program runs as it does for the user (setup, "lovense_connect", "bridge_start"), and the
// toy service receives the vibration while the page sees the match, the hit and the bridge's
// steps.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app_support.hpp"
#include "lib/setup.hpp"
#include "lol/lol_peers.hpp"
#include "lovense/toy_service_peer.hpp"
#include "platform/log/log.hpp"

namespace pulsaran::app {
namespace {

using namespace std::chrono_literals;
using lovense::testing::ToyServicePeer;
using testing::Emitted;
using testing::Shell;

TEST(HitRoad, AHealthDropBecomesAVibration) {
  ToyServicePeer toy({"--pair-after", "0"});
  auto game = lol::testing::start_game_client(R"({"allgamedata":[{"health":1000,"maxHealth":1000}]})");
  auto icon_host = lol::testing::start_icon_host();
  ASSERT_TRUE(toy.started() && game && icon_host);

  log::ScopedCapture capture;
  Shell shell;
  GameEndpoints endpoints;  // production pauses: 100 ms between polls
  endpoints.live_client_base_url = lol::testing::live_client_url(game->port());
  endpoints.icons = lol::testing::icons_from(*icon_host);
  auto state = std::make_shared<AppState>(toy.base_url(), false, endpoints);
  setup(shell.app, state);
  auto& page = *shell.emitter;

  ASSERT_FALSE(page.wait_for("lol:gamestate", 1).empty());
  EXPECT_EQ(shell.call("lovense_connect"), "ok null");
  ASSERT_TRUE(page.wait_for_payload("lovense:status", R"("Connected")"));
  EXPECT_EQ(shell.call("bridge_start"), "ok null");
  ASSERT_TRUE(page.wait_for_payload("bridge:event", R"({"type":"Started"})"));

  // 300 of 1000 health lost in one poll: 30 % of the maximum.
  ASSERT_TRUE(game->send_line(R"({"push":"allgamedata","steps":[{"health":700}]})"));
  const auto commands = toy.wait_for("command", 1);
  ASSERT_EQ(commands.size(), 1U);
  const auto bridge = page.wait_for("bridge:event", 3);
  ASSERT_EQ(bridge.size(), 3U);

  // The bridge judged the hit, and the level it chose is the one the toy received.
  auto processed = json::parse(bridge[1].payload);
  ASSERT_TRUE(processed) << bridge[1].payload;
  EXPECT_EQ(processed->find("type")->as_string(), "DamageProcessed");
  const auto& data = *processed->find("data");
  EXPECT_EQ(json::to_string(*data.find("hit_damage_pct")), "30.0");
  EXPECT_EQ(json::to_string(*data.find("accumulated_damage_pct")), "30.0");
  const std::string level = json::to_string(*data.find("intensity"));
  EXPECT_EQ(*commands[0].find("data"),
            *json::parse(R"({"command":"Function","action":"Vibrate:)" + level + R"(","timeSec":1,"apiVer":1})"));
  EXPECT_EQ(bridge[2].payload, R"({"type":"VibrationSent","data":{"intensity":)" + level + R"(,"duration_sec":1}})");

  // The page: the match, then the hit, then what the bridge made of it.
  const auto damage = page.wait_for("lol:damage", 1);
  ASSERT_EQ(damage.size(), 1U);
  EXPECT_TRUE(damage[0].payload.starts_with(R"({"damageAmount":300.0,"damagePercentage":30.0,"previousHealth":1000.0,)"
                                            R"("currentHealth":700.0,"maxHealth":1000.0,"timestamp":)"))
      << damage[0].payload;
  ASSERT_TRUE(page.wait_until([](const Emitted& e) {
    return e.name == "lol:gamestate" && e.payload.find(R"("currentHealth":700.0)") != std::string::npos;
  }));
  const auto all = page.events();
  const auto index_of = [&](auto pred) { return std::find_if(all.begin(), all.end(), pred) - all.begin(); };
  const auto first_state = index_of([](const Emitted& e) { return e.name == "lol:gamestate"; });
  const auto hit = index_of([](const Emitted& e) { return e.name == "lol:damage"; });
  const auto started = index_of([](const Emitted& e) { return e.payload == R"({"type":"Started"})"; });
  const auto judged = index_of([](const Emitted& e) { return e.payload.starts_with(R"({"type":"DamageProcessed")"); });
  const auto sent = index_of([](const Emitted& e) { return e.payload.starts_with(R"({"type":"VibrationSent")"); });
  EXPECT_LT(first_state, started);
  EXPECT_LT(started, hit);
  EXPECT_LT(hit, sent);
  EXPECT_LT(judged, sent);

  EXPECT_EQ(shell.call("bridge_stop"), "ok null");
  testing::stop_watcher(*state, capture.sink());
}

}  // namespace
}  // namespace pulsaran::app
