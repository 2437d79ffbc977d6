/*
 * Turns a decoded match document into the page's GameState. It also picks out the active player's
 * champion and derives a damage event from two health readings.
 */
#include "lol/game_state.hpp"

#include <utility>

namespace pulsaran::lol {

namespace {
const std::string kUnknownChampion = "Unknown";
}  // namespace

GameState GameState::from_game_data(const AllGameData& data, std::string champion) {
  const ActivePlayer& player = data.activePlayer;
  const ChampionStats& stats = player.championStats;
  GameState state;
  state.inGame = true;
  state.summonerName = player.summonerName;
  state.championName = std::move(champion);
  state.level = player.level;
  state.currentHealth = stats.currentHealth;
  state.maxHealth = stats.maxHealth;
  // For example, 450 of 600 gives 75, and a maxHealth of 0 gives 0 rather than a division by zero.
  state.healthPercentage = percentage_of(stats.currentHealth, stats.maxHealth);
  state.gameMode = data.gameData.gameMode;
  state.gameTime = data.gameData.gameTime;
  state.mapName = data.gameData.mapName;
  return state;
}

// The result refers into data, or to a file-level constant, so it must not outlive data.
const std::string& find_champion_name(const AllGameData& data) {
  for (const Player& player : data.allPlayers) {
    if (player.summonerName == data.activePlayer.summonerName) return player.championName;
  }
  return kUnknownChampion;
}

std::optional<DamageEvent> damage_between(const HealthSnapshot& previous, const HealthSnapshot& current) {
  const double damage = previous.current_health - current.current_health;
  // Written as !(damage > 0) so that a NaN difference also yields nothing. For example, a drop
  // from 600 to 450 with a maximum of 600 gives 150, which is 25 percent.
  if (!(damage > 0)) return std::nullopt;
  return DamageEvent{
      .damageAmount = damage,
      .damagePercentage = percentage_of(damage, current.max_health),
      .previousHealth = previous.current_health,
      .currentHealth = current.current_health,
      .maxHealth = current.max_health,
      .timestamp = current.timestamp,
  };
}

}  // namespace pulsaran::lol
