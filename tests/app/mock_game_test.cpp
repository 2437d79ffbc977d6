// The simulated match, played fast: its fixed values, level steps, hits and heals, the health
// floor, the final state, and the log lines that tell hits apart from heals.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "lib/mock_game.hpp"
#include "lol/lol_peers.hpp"
#include "platform/log/log.hpp"
#include "support/block_on.hpp"

namespace pulsaran::app {
namespace {

using namespace std::chrono_literals;
using testkit::block_on;

// Everything one match broadcast, read while it plays (the state channel keeps only 16).
struct Broadcasts {
  std::vector<lol::GameState> states;
  std::vector<lol::DamageEvent> hits;
};

Task<Broadcasts> collect(BroadcastReceiver<lol::GameState> states, BroadcastReceiver<lol::DamageEvent> damage) {
  Broadcasts out;
  for (;;) {
    auto state = co_await states.recv();
    if (!state) throw std::runtime_error(state.error().message());
    while (auto hit = damage.try_recv()) out.hits.push_back(*hit);
    out.states.push_back(*state);
    if (!state->inGame) break;
  }
  while (auto hit = damage.try_recv()) out.hits.push_back(*hit);
  co_return out;
}

// A generator from one number, its state spread by SplitMix64 as xoshiro wants.
util::Prng seeded(std::uint64_t seed) {
  std::array<std::uint64_t, 4> words{};
  for (auto& word : words) {
    std::uint64_t z = (seed += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    word = z ^ (z >> 31);
  }
  return util::Prng(words);
}

Broadcasts play(const lol::LolWatcher& watcher, lol::ChampionIcons& icons, std::uint64_t seed,
                std::chrono::milliseconds tick = 1ms) {
  auto reading = boost::asio::co_spawn(AsyncRuntime::instance().executor(),
                                       collect(watcher.subscribe_game_state(), watcher.subscribe_damage()),
                                       boost::asio::use_future);
  block_on(simulate_match(watcher, icons, seeded(seed), tick));
  return reading.get();
}

std::uint32_t level_at(double game_time) {
  if (game_time >= 21) return 4;
  if (game_time >= 13) return 3;
  if (game_time >= 6) return 2;
  return 1;
}

// Pairs the ticks with the hits: each tick either took the next hit (its state shows the health
// the hit left, or 1440 after a heal from below 540) or kept the health. Searches, because a
// health that stays put for a few ticks leaves open which of them took the hit. Returns the
// number of heals of one consistent story, or nothing when there is none.
std::optional<std::size_t> explain(const Broadcasts& match, std::size_t tick = 1, std::size_t hit = 0,
                                   double health = 1800.0) {
  if (tick > 30) return hit == match.hits.size() ? std::optional<std::size_t>(0) : std::nullopt;
  const double shown = *match.states[tick].currentHealth;
  if (hit < match.hits.size() && match.hits[hit].previousHealth == health) {
    const double left = match.hits[hit].currentHealth;
    const bool healed = shown != left;
    if (!healed || (left < 540.0 && shown == 1440.0)) {
      if (auto rest = explain(match, tick + 1, hit + 1, shown)) return *rest + (healed ? 1 : 0);
    }
  }
  if (shown == health) return explain(match, tick + 1, hit, health);
  return std::nullopt;
}

TEST(MockMatch, EveryMatchKeepsItsRules) {
  auto icon_host = lol::testing::start_icon_host();
  ASSERT_TRUE(icon_host);
  auto icons = lol::testing::icons_from(*icon_host);
  log::ScopedCapture capture;
  lol::LolWatcher watcher;  // never started: only its channels are used

  std::set<std::string> champions;
  std::size_t ticks = 0, hits = 0, heals = 0, floored = 0;
  for (std::uint64_t seed = 1; seed <= 100; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    capture.sink().clear();
    const Broadcasts match = play(watcher, *icons, seed);
    ASSERT_EQ(match.states.size(), 32U);

    const lol::GameState& first = match.states.front();
    ASSERT_TRUE(first.championName);
    EXPECT_TRUE(std::ranges::find(MockMatch::champions, *first.championName) != MockMatch::champions.end());
    champions.insert(*first.championName);
    EXPECT_TRUE(first.championIconUrl && first.championIconUrl->starts_with("data:image/png;base64,"));
    lol::GameState expected_first = first;
    expected_first.inGame = true;
    expected_first.summonerName = "MockSummoner42";
    expected_first.level = 1;
    expected_first.currentHealth = 1800.0;
    expected_first.maxHealth = 1800.0;
    expected_first.healthPercentage = 100.0;
    expected_first.gameMode = "CLASSIC";
    expected_first.gameTime = 0.0;
    expected_first.mapName = "Summoner's Rift";
    EXPECT_EQ(first, expected_first);
    EXPECT_EQ(match.states.back(), lol::GameState{});

    for (std::size_t k = 1; k <= 30; ++k) {
      const lol::GameState& s = match.states[k];
      EXPECT_EQ(s.gameTime, static_cast<double>(k));
      EXPECT_EQ(s.level, level_at(static_cast<double>(k)));
      EXPECT_EQ(s.championName, first.championName);
      EXPECT_EQ(s.championIconUrl, first.championIconUrl);
      ASSERT_TRUE(s.currentHealth && s.healthPercentage);
      EXPECT_GE(*s.currentHealth, 0.0);
      EXPECT_LE(*s.currentHealth, 1800.0);
      EXPECT_DOUBLE_EQ(*s.healthPercentage, *s.currentHealth / 1800.0 * 100.0);
    }
    EXPECT_EQ(match.states[30].level, 4U);

    const auto debug_lines = capture.sink().find("Mock damage");
    ASSERT_EQ(debug_lines.size(), match.hits.size());
    for (std::size_t j = 0; j < match.hits.size(); ++j) {
      const lol::DamageEvent& hit = match.hits[j];
      EXPECT_GE(hit.damageAmount, 50.0);
      EXPECT_LT(hit.damageAmount, 300.0);
      EXPECT_DOUBLE_EQ(hit.damagePercentage, hit.damageAmount / 1800.0 * 100.0);
      EXPECT_EQ(hit.currentHealth, std::max(hit.previousHealth - hit.damageAmount, 0.0));
      EXPECT_EQ(hit.maxHealth, 1800.0);
      EXPECT_GT(hit.timestamp, 1'600'000'000'000U);
      // The log tells the health the hit left, before any heal.
      EXPECT_EQ(*debug_lines[j].field("damage"), log::render_value(hit.damageAmount));
      EXPECT_EQ(*debug_lines[j].field("health"), log::render_value(hit.currentHealth));
      if (hit.currentHealth == 0.0) ++floored;
    }
    // Every change of health between two ticks is one of the hits, in order, possibly healed.
    const auto roles = explain(match);
    ASSERT_TRUE(roles) << "the states and hits do not tell one story";
    hits += match.hits.size();
    heals += *roles;
    ticks += 30;
    EXPECT_EQ(match.states[30].level, 4U);
  }
  // The draws follow their distributions (fixed seeds, so these are exact reruns).
  EXPECT_EQ(champions.size(), 8U);
  EXPECT_NEAR(static_cast<double>(hits) / static_cast<double>(ticks), 0.4, 0.03);
  EXPECT_GT(heals, 0U);
  EXPECT_GT(floored, 0U);
  // Broadcasting is all it does: the watcher's own state stays the default.
  EXPECT_EQ(block_on(watcher.get_state()), lol::GameState{});
}

TEST(MockMatch, WithoutAnIconTheMatchStillRuns) {
  auto icons = std::make_shared<lol::ChampionIcons>(lol::DataDragonSettings{
      .cdn_base = "https://127.0.0.1:" + std::to_string(lol::testing::closed_port()) + "/cdn",
      .versions_url = "https://127.0.0.1:" + std::to_string(lol::testing::closed_port()) + "/api/versions.json",
      .extra_root_certificates = {},
  });
  log::ScopedCapture capture;
  lol::LolWatcher watcher;
  const Broadcasts match = play(watcher, *icons, 42);
  ASSERT_EQ(match.states.size(), 32U);
  for (std::size_t k = 0; k <= 30; ++k) EXPECT_EQ(match.states[k].championIconUrl, std::nullopt);
  const auto fetched = capture.sink().find("Fetched champion icon");
  ASSERT_EQ(fetched.size(), 1U);
  EXPECT_EQ(*fetched[0].field("has_icon"), "false");
  EXPECT_EQ(*fetched[0].field("champion"), *match.states[0].championName);
  EXPECT_EQ(capture.sink().find("Mock game started").size(), 1U);
}

}  // namespace
}  // namespace pulsaran::app
