#pragma once
// The simulated match of development mode: about thirty seconds of a made-up match broadcast on
// the game watcher's channels, so that the page and a running bridge react as to a real one. It
// only broadcasts: the watcher's stored state and health reading stay untouched.
//
//   auto rng = util::Prng::from_os();
//   co_await simulate_match(watcher, icons, *rng, std::chrono::seconds(1));

#include <array>
#include <chrono>
#include <string_view>

#include "lol/champion_icons.hpp"
#include "lol/watcher.hpp"
#include "platform/runtime/async_runtime.hpp"
#include "platform/util/random.hpp"

namespace pulsaran::app {

struct MockMatch {
  static constexpr std::array<std::string_view, 8> champions = {"Jinx", "Ahri", "Yasuo", "Lux",
                                                                "Thresh", "Vayne", "Zed", "Leona"};
  static constexpr std::string_view summoner_name = "MockSummoner42";
  static constexpr std::string_view game_mode = "CLASSIC";
  static constexpr std::string_view map_name = "Summoner's Rift";
  static constexpr double max_health = 1800.0;
  static constexpr int ticks = 30;
  // The level goes up after the pause of these ticks (counted from 0).
  static constexpr std::array<int, 3> level_up_ticks = {5, 12, 20};
  static constexpr double hit_chance = 0.4;
  static constexpr double min_damage = 50.0;   // included
  static constexpr double max_damage = 300.0;  // excluded
  static constexpr double low_health_share = 0.3;
  static constexpr double heal_chance = 0.5;
  static constexpr double healed_share = 0.8;
};

// Plays one match, one tick per `tick` of game time, drawing every random choice from `rng`, and
// ends with the default (not in game) state.
Task<void> simulate_match(const lol::LolWatcher& watcher, lol::ChampionIcons& icons, util::Prng rng,
                          std::chrono::steady_clock::duration tick);

}  // namespace pulsaran::app
