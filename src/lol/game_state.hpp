#pragma once
// What the game watcher produces: the view of the running match (GameState), one drop of the
// champion's health (DamageEvent), and the watcher's last health reading (HealthSnapshot).
// Plain values; the page receives the first two as JSON with these exact keys.

#include <cstdint>
#include <optional>
#include <string>

#include "lol/game_data.hpp"
#include "platform/json/json.hpp"

namespace pulsaran::lol {

struct GameState {
  bool inGame = false;
  std::optional<std::string> summonerName;
  std::optional<std::string> championName;
  std::optional<std::string> championIconUrl;  // "data:image/png;base64,..."
  std::optional<std::uint32_t> level;
  std::optional<double> currentHealth;
  std::optional<double> maxHealth;
  std::optional<double> healthPercentage;
  std::optional<std::string> gameMode;
  std::optional<double> gameTime;
  std::optional<std::string> mapName;

  // The active player's view of `data`; the icon is left for the caller to fill in.
  static GameState from_game_data(const AllGameData& data, std::string champion);

  friend bool operator==(const GameState&, const GameState&) = default;
};

constexpr auto json_description(json::tag<GameState>) {
  return json::record<GameState>("GameState",
                                 json::required("inGame", &GameState::inGame),
                                 json::optional("summonerName", &GameState::summonerName),
                                 json::optional("championName", &GameState::championName),
                                 json::optional("championIconUrl", &GameState::championIconUrl),
                                 json::optional("level", &GameState::level),
                                 json::optional("currentHealth", &GameState::currentHealth),
                                 json::optional("maxHealth", &GameState::maxHealth),
                                 json::optional("healthPercentage", &GameState::healthPercentage),
                                 json::optional("gameMode", &GameState::gameMode),
                                 json::optional("gameTime", &GameState::gameTime),
                                 json::optional("mapName", &GameState::mapName));
}

struct DamageEvent {
  double damageAmount = 0;
  double damagePercentage = 0;  // of maxHealth; 0 when maxHealth is not above 0
  double previousHealth = 0;
  double currentHealth = 0;
  double maxHealth = 0;
  std::uint64_t timestamp = 0;  // milliseconds since the Unix epoch

  friend bool operator==(const DamageEvent&, const DamageEvent&) = default;
};

constexpr auto json_description(json::tag<DamageEvent>) {
  return json::record<DamageEvent>("DamageEvent",
                                   json::required("damageAmount", &DamageEvent::damageAmount),
                                   json::required("damagePercentage", &DamageEvent::damagePercentage),
                                   json::required("previousHealth", &DamageEvent::previousHealth),
                                   json::required("currentHealth", &DamageEvent::currentHealth),
                                   json::required("maxHealth", &DamageEvent::maxHealth),
                                   json::required("timestamp", &DamageEvent::timestamp));
}

// Never serialised: the watcher compares each reading with the one before.
struct HealthSnapshot {
  double current_health = 0;
  double max_health = 0;
  std::uint64_t timestamp = 0;  // milliseconds since the Unix epoch

  friend bool operator==(const HealthSnapshot&, const HealthSnapshot&) = default;
};

// `part` as a percentage of `whole`, or exactly 0 when `whole` is not above 0; not clamped.
inline double percentage_of(double part, double whole) { return whole > 0 ? part / whole * 100.0 : 0.0; }

// The active player's champion: that of the first entry of `allPlayers`, in list order, with the
// active player's summoner name (exactly, letter case included), or "Unknown".
const std::string& find_champion_name(const AllGameData& data);

// The hit between two readings of one match: a strict drop of current health, measured against the
// new reading's maximum; nothing for a rise or no change.
std::optional<DamageEvent> damage_between(const HealthSnapshot& previous, const HealthSnapshot& current);

}  // namespace pulsaran::lol
