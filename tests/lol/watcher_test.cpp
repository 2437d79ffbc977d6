// LolWatcher following scripted matches of the game-client peer: damage detection, entering and
// leaving a match, failures that keep the match, one icon request per champion and match, and
// the watcher polling the game client's real address.

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "lol/watcher.hpp"
#include "lol_peers.hpp"
#include "platform/log/log.hpp"
#include "platform/util/clock.hpp"

namespace pulsaran::lol {
namespace {

using namespace std::chrono_literals;
using testing::count_of;
using testing::icons_from;
using testing::live_client_url;
using testing::next_value;
using testing::requests_seen;
using testing::start_game_client;
using testing::start_icon_host;
using testkit::block_on;
using testkit::PeerProcess;

// Short pauses so that a scripted match plays in a blink; the production ones are 100 ms / 2 s.
WatcherSettings fast_settings(const PeerProcess* game, const PeerProcess* icon_host) {
  if (!game || !icon_host) return {};
  return {.live_client_base_url = live_client_url(game->port()),
          .pause_after_success = 10ms,
          .pause_after_failure = 50ms,
          .icons = icons_from(*icon_host)};
}

// A watcher following the game-client peer playing `script`, with icons from an icon host
// answering as `icon_config` says. Its polling task is stopped and awaited at the end.
class ScriptedMatch {
 public:
  explicit ScriptedMatch(const std::string& script, const std::string& icon_config = "{}")
      : game(start_game_client(script)),
        icon_host(start_icon_host(icon_config)),
        watcher(fast_settings(game.get(), icon_host.get())) {}
  ~ScriptedMatch() {
    block_on(watcher.stop());
    if (task_.valid() && task_.wait_for(10s) != std::future_status::ready) ADD_FAILURE() << "polling task hangs";
  }
  bool ready() const { return game && icon_host; }
  void start() {
    task_ = boost::asio::co_spawn(AsyncRuntime::instance().executor(), watcher.start(), boost::asio::use_future);
  }

  std::unique_ptr<PeerProcess> game;
  std::unique_ptr<PeerProcess> icon_host;
  LolWatcher watcher;

 private:
  std::future<std::expected<void, LolError>> task_;
};

bool ack(PeerProcess& peer, const std::string& command, const std::string& answer) {
  return peer.send_line(command) && peer.wait_for_line(answer).has_value();
}

TEST(LolWatcher, HealthDropsBecomeDamageEvents) {
  ScriptedMatch match(R"({"allgamedata":[{"health":1000,"maxHealth":1000},{"health":900},)"
                      R"({"health":950},{"health":800}]})");
  ASSERT_TRUE(match.ready());
  auto states = match.watcher.subscribe_game_state();
  auto damage = match.watcher.subscribe_damage();
  const std::uint64_t before = util::unix_time_ms();
  match.start();

  auto first = next_value(states);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->inGame);
  EXPECT_EQ(first->currentHealth, 1000.0);
  EXPECT_EQ(first->championName, "Annie");
  EXPECT_TRUE(first->championIconUrl && first->championIconUrl->starts_with("data:image/png;base64,iVBORw0KGgo"));
  // The damage check runs before the state goes out: nothing came of the match's first reading.
  EXPECT_FALSE(damage.try_recv());

  auto hit = next_value(damage);
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, (DamageEvent{100, 10, 1000, 900, 1000, hit->timestamp}));
  EXPECT_GE(hit->timestamp, before);
  EXPECT_LE(hit->timestamp, util::unix_time_ms());
  hit = next_value(damage);
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, (DamageEvent{150, 15, 950, 800, 1000, hit->timestamp}));

  // The peer keeps answering 800: states go on, hits do not.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(next_value(states));
  EXPECT_FALSE(damage.try_recv());
  EXPECT_EQ(block_on(match.watcher.get_state()).currentHealth, 800.0);
}

TEST(LolWatcher, EntersAndLeavesAMatchOnce) {
  ScriptedMatch match(R"({"allgamedata":[{"health":1000,"maxHealth":1000},{"health":900},{"refuse":null}]})");
  ASSERT_TRUE(match.ready());
  log::ScopedCapture capture;
  auto states = match.watcher.subscribe_game_state();
  auto damage = match.watcher.subscribe_damage();
  match.start();

  std::optional<GameState> state;
  int in_game = 0;
  while ((state = next_value(states)) && state->inGame) ++in_game;
  ASSERT_TRUE(state) << "no state after leaving";
  EXPECT_EQ(*state, GameState{});
  EXPECT_EQ(in_game, 2);
  EXPECT_TRUE(next_value(damage));
  EXPECT_EQ(block_on(match.watcher.get_state()), GameState{});

  // Polls keep failing while the game is closed; the match was left once.
  ASSERT_TRUE(match.game->wait_for_line("refusing"));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(states.try_recv());
  const auto entered = capture.sink().find("Entered game");
  ASSERT_EQ(entered.size(), 1u);
  EXPECT_EQ(entered[0].level, log::Level::Info);
  EXPECT_EQ(entered[0].target, "pulsaran_lib::lol::watcher");
  EXPECT_EQ(*entered[0].field("summoner"), "Paper Comet#EUW");
  EXPECT_EQ(*entered[0].field("champion"), "Annie");
  EXPECT_EQ(*entered[0].field("mode"), "CLASSIC");
  EXPECT_EQ(capture.sink().find("Left game").size(), 1u);
  EXPECT_TRUE(capture.sink().find("Failed to get game data").empty());

  // The next match starts without the last reading (no 900 -> 500 hit) and asks for its icon
  // again, which the cache answers.
  ASSERT_TRUE(ack(*match.game, R"({"push":"allgamedata","steps":[{"health":500}]})", "ok push"));
  ASSERT_TRUE(ack(*match.game, R"({"accept":true})", "ok accept"));
  state = next_value(states);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->inGame);
  EXPECT_EQ(state->currentHealth, 500.0);
  EXPECT_TRUE(state->championIconUrl);
  EXPECT_FALSE(damage.try_recv());
  EXPECT_EQ(capture.sink().find("Entered game").size(), 2u);
  EXPECT_EQ(capture.sink().find("Champion icon cache hit").size(), 1u);
  EXPECT_EQ(requests_seen(*match.icon_host),
            (std::vector<std::string>{"GET /api/versions.json", "GET /cdn/15.2.1/img/champion/Annie.png"}));
}

TEST(LolWatcher, FailuresDuringAMatchKeepIt) {
  ScriptedMatch match(R"({"allgamedata":[{"health":1000,"maxHealth":1000},{"status":500},)"
                      R"({"body":"<html>"},{"delayMs":2500},{"health":700}]})");
  ASSERT_TRUE(match.ready());
  log::ScopedCapture capture;
  auto states = match.watcher.subscribe_game_state();
  auto damage = match.watcher.subscribe_damage();
  match.start();

  auto state = next_value(states);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->currentHealth, 1000.0);
  // Damage detection carries on from the last good reading.
  auto hit = next_value(damage);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->previousHealth, 1000.0);
  EXPECT_EQ(hit->damageAmount, 300.0);
  state = next_value(states);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->inGame);
  EXPECT_EQ(state->currentHealth, 700.0);

  std::vector<std::string> errors;
  for (const auto& record : capture.sink().find("Failed to get game data")) {
    EXPECT_EQ(record.level, log::Level::Warn);
    errors.push_back(*record.field("error"));
  }
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "API returned status 500 for allgamedata",
                        "Failed to parse response from allgamedata: error decoding response body",
                        "Request timeout after 2000ms",
                    }));
  EXPECT_TRUE(capture.sink().find("Left game").empty());
  EXPECT_EQ(capture.sink().find("Entered game").size(), 1u);
}

TEST(LolWatcher, AsksForAnIconOncePerChampionAndMatch) {
  // A second "Paper Comet#EUW" in the list: the first in list order gives the champion.
  const std::string twice =
      R"({"patch":{"allPlayers":[)"
      R"({"summonerName":"Paper Comet#EUW","championName":"Lux","team":"ORDER","level":1,"isDead":false},)"
      R"({"summonerName":"Paper Comet#EUW","championName":"Zoe","team":"ORDER","level":1,"isDead":false}]}})";
  ScriptedMatch match(R"({"allgamedata":[{},{},{"champion":"Ahri"},{},{"champion":"Zed"},{},)"
                      R"({"patch":{"activePlayer":{"summonerName":"Nobody"}}},{},)"
                      R"({"patch":{"activePlayer":{"summonerName":"Paper Comet#EUW"}},"champion":"Annie"},)" +
                          twice + "]}",
                      R"({"icons":{"Zed":{"status":404}}})");
  ASSERT_TRUE(match.ready());
  auto states = match.watcher.subscribe_game_state();
  match.start();

  std::vector<std::string> champions;
  std::vector<bool> with_icon;
  while (champions.size() < 6) {
    auto state = next_value(states);
    ASSERT_TRUE(state);
    if (champions.empty() || champions.back() != state->championName) {
      champions.push_back(state->championName.value_or("?"));
      with_icon.push_back(state->championIconUrl.has_value());
    }
  }
  EXPECT_EQ(champions, (std::vector<std::string>{"Annie", "Ahri", "Zed", "Unknown", "Annie", "Lux"}));
  EXPECT_EQ(with_icon, (std::vector<bool>{true, true, false, true, true, true}));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(next_value(states));

  // Zed's failure is not retried within the match; Annie's second request is answered by the cache.
  const auto requests = requests_seen(*match.icon_host);
  EXPECT_EQ(count_of(requests, "GET /api/versions.json"), 1u);
  for (const char* name : {"Ahri", "Zed", "Unknown", "Lux"}) {
    EXPECT_EQ(count_of(requests, std::string("GET /cdn/15.2.1/img/champion/") + name + ".png"), 1u) << name;
  }
  EXPECT_EQ(count_of(requests, "GET /cdn/15.2.1/img/champion/Annie.png"), 1u);  // then from the cache
}

TEST(LolWatcher, WithoutReceiversStillStoresTheState) {
  ScriptedMatch match(R"({"allgamedata":[{"health":1000,"maxHealth":1000},{"health":900}]})");
  ASSERT_TRUE(match.ready());
  log::ScopedCapture capture;
  match.start();
  const auto health = [&match] { return block_on(match.watcher.get_state()).currentHealth; };
  for (int i = 0; i < 500 && health() != 900.0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(health(), 900.0);
  for (const char* message : {"No state receivers", "No damage receivers"}) {
    const auto records = capture.sink().find(message);
    ASSERT_FALSE(records.empty()) << message;
    EXPECT_EQ(records[0].level, log::Level::Debug);
    EXPECT_EQ(*records[0].field("error"), "channel closed");
  }

  // A second start finds the task running and returns at once.
  EXPECT_TRUE(block_on(match.watcher.start()));
  EXPECT_EQ(capture.sink().find("Watcher already running").size(), 1u);
  EXPECT_EQ(capture.sink().find("Game state watcher started").size(), 1u);
}

TEST(LolWatcher, SendingDoesNotTouchTheStoredState) {
  LolWatcher watcher;
  GameState state;
  state.inGame = true;
  state.championName = "Ahri";
  DamageEvent event;
  event.damageAmount = 1;
  log::ScopedCapture capture;
  watcher.send_game_state(state);
  watcher.send_damage_event(event);
  EXPECT_EQ(capture.sink().find("No state receivers").size(), 1u);
  EXPECT_EQ(capture.sink().find("No damage event receivers").size(), 1u);

  auto states = watcher.subscribe_game_state();
  auto damage = watcher.subscribe_damage();
  watcher.send_game_state(state);
  watcher.send_damage_event(event);
  EXPECT_EQ(states.try_recv(), state);
  EXPECT_EQ(damage.try_recv(), event);
  EXPECT_EQ(block_on(watcher.get_state()), GameState{});
}

// The one test on the game client's real address; it needs port 2999 free on this machine.
TEST(LolWatcher, PollsTheGameClientsRealAddress) {
  const auto& tls = testkit::TestTls::shared();
  auto game = PeerProcess::start({"node", testkit::source_path("tests/peers/game_client.mjs"), "--port", "2999",
                                  "--cert", tls.server_cert_file, "--key", tls.server_key_file});
  if (!game) {
    if (game.error().find("port taken") != std::string::npos) GTEST_SKIP() << "port 2999 is in use on this machine";
    FAIL() << game.error();
  }
  auto icon_host = start_icon_host();
  ASSERT_TRUE(icon_host);
  LolWatcher watcher({.icons = icons_from(*icon_host)});  // every other setting as in production
  auto states = watcher.subscribe_game_state();
  auto task = boost::asio::co_spawn(AsyncRuntime::instance().executor(), watcher.start(), boost::asio::use_future);
  auto state = next_value(states);
  block_on(watcher.stop());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->summonerName, "Paper Comet#EUW");
  EXPECT_TRUE((*game)->wait_for_line("request GET /liveclientdata/allgamedata"));
  EXPECT_EQ(task.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace pulsaran::lol
