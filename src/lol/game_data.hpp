/*
 * Declares the plain records decoded from the game client's Live Client Data JSON. Each record has
 * a json_description that maps every field to its exact camelCase key. The descriptions nest:
 * AllGameData names ActivePlayer, a list of Player and GameStats, and ActivePlayer names
 * ChampionStats, so decoding the top record walks all of them. Keys marked required must be
 * present for a decode to succeed. The few declared with json::defaulted start as nullopt or
 * false.
 */
#pragma once
// The game client's Live Client Data records, as read from "allgamedata" and "activeplayer".
// Every field the game documents is declared, used or not; unknown keys are skipped.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"

namespace pulsaran::lol {

// Stats of the active player's champion. The watcher reads only currentHealth and maxHealth from
// it, for GameState and damage detection.
struct ChampionStats {
  double currentHealth = 0;
  double maxHealth = 0;
  double armor = 0;
  double magicResist = 0;
  double attackDamage = 0;
  double abilityPower = 0;
  double moveSpeed = 0;
  std::optional<std::uint32_t> level;

  friend bool operator==(const ChampionStats&, const ChampionStats&) = default;
};

// Keys are matched letter for letter, so changing a key string here changes which JSON key is
// read, not just a label.
constexpr auto json_description(json::tag<ChampionStats>) {
  return json::record<ChampionStats>("ChampionStats",
                                     json::required("currentHealth", &ChampionStats::currentHealth),
                                     json::required("maxHealth", &ChampionStats::maxHealth),
                                     json::required("armor", &ChampionStats::armor),
                                     json::required("magicResist", &ChampionStats::magicResist),
                                     json::required("attackDamage", &ChampionStats::attackDamage),
                                     json::required("abilityPower", &ChampionStats::abilityPower),
                                     json::required("moveSpeed", &ChampionStats::moveSpeed),
                                     json::defaulted("level", &ChampionStats::level));
}

// The player running this program. Its summonerName is what find_champion_name looks for in
// allPlayers.
struct ActivePlayer {
  std::string summonerName;
  std::uint32_t level = 0;
  double currentGold = 0;
  ChampionStats championStats;

  friend bool operator==(const ActivePlayer&, const ActivePlayer&) = default;
};

constexpr auto json_description(json::tag<ActivePlayer>) {
  return json::record<ActivePlayer>("ActivePlayer",
                                    json::required("summonerName", &ActivePlayer::summonerName),
                                    json::required("level", &ActivePlayer::level),
                                    json::required("currentGold", &ActivePlayer::currentGold),
                                    json::required("championStats", &ActivePlayer::championStats));
}

// One entry of allPlayers. The championName of the entry whose summonerName equals the active
// player's becomes the name used for the icon request.
struct Player {
  std::string summonerName;
  std::string championName;
  std::string team;
  std::uint32_t level = 0;
  bool isDead = false;
  bool isBot = false;
  std::optional<std::uint32_t> skinId;

  friend bool operator==(const Player&, const Player&) = default;
};

constexpr auto json_description(json::tag<Player>) {
  return json::record<Player>("Player",
                              json::required("summonerName", &Player::summonerName),
                              json::required("championName", &Player::championName),
                              json::required("team", &Player::team),
                              json::required("level", &Player::level),
                              json::required("isDead", &Player::isDead),
                              json::defaulted("isBot", &Player::isBot),
                              json::defaulted("skinId", &Player::skinId));
}

// Match-wide details. gameMode, gameTime and mapName are copied into GameState; mapNumber and
// mapTerrain are decoded but not copied.
struct GameStats {
  std::string gameMode;
  double gameTime = 0;
  std::string mapName;
  std::uint32_t mapNumber = 0;
  std::string mapTerrain;

  friend bool operator==(const GameStats&, const GameStats&) = default;
};

constexpr auto json_description(json::tag<GameStats>) {
  return json::record<GameStats>("GameStats",
                                 json::required("gameMode", &GameStats::gameMode),
                                 json::required("gameTime", &GameStats::gameTime),
                                 json::required("mapName", &GameStats::mapName),
                                 json::required("mapNumber", &GameStats::mapNumber),
                                 json::required("mapTerrain", &GameStats::mapTerrain));
}

// The whole "allgamedata" document, which is the record the watcher polls for.
struct AllGameData {
  ActivePlayer activePlayer;
  std::vector<Player> allPlayers;
  GameStats gameData;

  friend bool operator==(const AllGameData&, const AllGameData&) = default;
};

// All three keys are required. A document lacking any of them, or holding an entry that fails its
// own description, fails as a whole, and LolClient::get reports that as LolError::Parse.
constexpr auto json_description(json::tag<AllGameData>) {
  return json::record<AllGameData>("AllGameData",
                                   json::required("activePlayer", &AllGameData::activePlayer),
                                   json::required("allPlayers", &AllGameData::allPlayers),
                                   json::required("gameData", &AllGameData::gameData));
}

}  // namespace pulsaran::lol
