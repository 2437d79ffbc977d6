/*
 * Simulates a match by broadcasting through the watcher's channels. simulate_match picks a
 * champion and fetches its icon, then sends an opening state. Each tick it sleeps, advances the
 * clock, raises the level on listed ticks, maybe deals damage with a matching damage event, and
 * sends the state. When the ticks run out it sends the default state. lol_mock_game seeds the
 * generator and awaits the whole match, so the page's call resolves only after the match ends:
 * about thirty seconds at one-second ticks.
 */
#include "lib/mock_game.hpp"

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "lib/app_state.hpp"
#include "lib/commands.hpp"
#include "platform/log/log.hpp"
#include "platform/util/clock.hpp"

namespace pulsaran::app {
namespace {

// Mutable record of the simulated champion; state() snapshots it as a GameState for broadcasting.
struct Champion {
  std::string name;
  std::optional<std::string> icon;
  std::uint32_t level = 1;
  double health = MockMatch::max_health;
  // Grows by 1.0 per tick whatever the tick's real duration, so it counts ticks.
  double game_time = 0.0;

  lol::GameState state() const {
    lol::GameState s;
    s.inGame = true;
    s.summonerName = std::string(MockMatch::summoner_name);
    s.championName = name;
    s.championIconUrl = icon;
    s.level = level;
    s.currentHealth = health;
    s.maxHealth = MockMatch::max_health;
    s.healthPercentage = lol::percentage_of(health, MockMatch::max_health);
    s.gameMode = std::string(MockMatch::game_mode);
    s.gameTime = game_time;
    s.mapName = std::string(MockMatch::map_name);
    return s;
  }
};

// Uniform on [min_damage, max_damage): scaling a draw from [0, 1) can round up to the excluded
// end, so such a draw is taken again.
double draw_damage(util::Prng& rng) {
  std::uniform_real_distribution<double> uniform(MockMatch::min_damage, MockMatch::max_damage);
  for (;;)
    if (const double damage = uniform(rng); damage < MockMatch::max_damage) return damage;
}

}  // namespace

Task<void> simulate_match(const lol::LolWatcher& watcher, lol::ChampionIcons& icons, util::Prng rng,
                          std::chrono::steady_clock::duration tick) {
  // Inclusive bounds: indices 0 to 7 over the eight names.
  std::uniform_int_distribution<std::size_t> pick(0, MockMatch::champions.size() - 1);
  std::bernoulli_distribution hit(MockMatch::hit_chance);
  std::bernoulli_distribution heal(MockMatch::heal_chance);

  Champion champion;
  champion.name = MockMatch::champions[pick(rng)];
  // Awaited before the first broadcast; when no icon is found, the optional stays empty and the
  // state carries no icon.
  champion.icon = co_await icons.get_champion_icon(champion.name);
  log::debug(log_target, "Fetched champion icon",
             {{"champion", champion.name}, {"has_icon", champion.icon.has_value()}});

  watcher.send_game_state(champion.state());
  log::info(log_target, "Mock game started", {{"champion", champion.name}});

  // i runs 0 to 29 and is tested after the sleep, so tick 5 is the sixth pause; levels go 1 to 4
  // by tick 20.
  for (int i = 0; i < MockMatch::ticks; ++i) {
    co_await sleep_for(tick);
    champion.game_time += 1.0;
    if (std::ranges::find(MockMatch::level_up_ticks, i) != MockMatch::level_up_ticks.end()) ++champion.level;
    if (hit(rng)) {
      const double damage = draw_damage(rng);
      const double previous = champion.health;
      // Health is clamped at zero: with 100 left and a 250 hit, health becomes 0.
      champion.health = std::max(champion.health - damage, 0.0);
      // The drawn damage, also when less health was left to lose: the page shows the blow.
      watcher.send_damage_event(lol::DamageEvent{
          .damageAmount = damage,
          .damagePercentage = lol::percentage_of(damage, MockMatch::max_health),
          .previousHealth = previous,
          .currentHealth = champion.health,
          .maxHealth = MockMatch::max_health,
          .timestamp = util::unix_time_ms(),
      });
      log::debug(log_target, "Mock damage", {{"damage", damage}, {"health", champion.health}});
      // Tests health after the hit, against 0.3 × 1800 = 540; half the time it jumps to 1440. No
      // event announces the heal, only the state sent next.
      if (champion.health < MockMatch::low_health_share * MockMatch::max_health && heal(rng))
        champion.health = MockMatch::healed_share * MockMatch::max_health;
    }
    watcher.send_game_state(champion.state());
  }
  // Sent after the last tick so the page and bridge see the match end.
  watcher.send_game_state(lol::GameState{});
}

Task<CommandResult> lol_mock_game(const AppState& state) {
  log::info(log_target, "Starting mock game simulation");
  auto rng = util::Prng::from_os();
  // Without a seed there is no match at all: the page gets the error instead of a quiet nothing.
  if (!rng) co_return std::unexpected("Failed to seed the random generator: " + rng.error().message());
  // Awaited rather than spawned, so each call runs one full match before answering null.
  co_await simulate_match(*state.lol_watcher, state.game.icon_source(), std::move(*rng), std::chrono::seconds(1));
  log::info(log_target, "Mock game ended");
  co_return json_null();
}

}  // namespace pulsaran::app
