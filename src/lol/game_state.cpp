#include "lol/game_state.hpp"

#include <utility>

namespace pulsaran::lol {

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
  state.healthPercentage = percentage_of(stats.currentHealth, stats.maxHealth);
  state.gameMode = data.gameData.gameMode;
  state.gameTime = data.gameData.gameTime;
  state.mapName = data.gameData.mapName;
  return state;
}

}  // namespace pulsaran::lol
