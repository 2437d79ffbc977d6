// The watcher's records and their JSON, the input records read from a real document, and the
// display texts of LolError.

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "lol/game_state.hpp"
#include "lol/lol_error.hpp"
#include "support/peer_process.hpp"

namespace pulsaran::lol {
namespace {

std::string read_fixture() {
  std::ifstream in(testkit::source_path("tests/peers/fixtures/allgamedata.json"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

AllGameData game_with(double current, double max) {
  AllGameData data;
  data.activePlayer.summonerName = "Tin Whistle#EUW";
  data.activePlayer.level = 0;
  data.activePlayer.championStats.currentHealth = current;
  data.activePlayer.championStats.maxHealth = max;
  data.gameData = {.gameMode = "ARAM", .gameTime = 12.5, .mapName = "Map12", .mapNumber = 12, .mapTerrain = "Default"};
  return data;
}

TEST(GameState, DefaultIsOutOfGameWithEveryKeyNull) {
  EXPECT_EQ(json::to_string(GameState{}),
            R"({"inGame":false,"summonerName":null,"championName":null,"championIconUrl":null,"level":null,)"
            R"("currentHealth":null,"maxHealth":null,"healthPercentage":null,"gameMode":null,"gameTime":null,)"
            R"("mapName":null})");
}

TEST(GameState, FromTheRealDocument) {
  auto data = json::from_text<AllGameData>(read_fixture());
  ASSERT_TRUE(data) << data.error().to_string();
  EXPECT_EQ(data->allPlayers.size(), 10u);
  EXPECT_EQ(data->allPlayers[2].championName, "Annie");
  EXPECT_EQ(data->allPlayers[2].skinId, std::nullopt);  // the document says "skinID"

  const GameState state = GameState::from_game_data(*data, "Annie");
  EXPECT_EQ(json::to_string(state),
            R"({"inGame":true,"summonerName":"Paper Comet#EUW","championName":"Annie","championIconUrl":null,)"
            R"("level":12,"currentHealth":1043.199951171875,"maxHealth":1459.5,)"
            R"("healthPercentage":71.47652971372902,"gameMode":"CLASSIC","gameTime":845.1234741210938,)"
            R"("mapName":"Map11"})");
}

TEST(GameState, HealthPercentage) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double current, max, percentage;
  } cases[] = {
      {500, 1000, 50},  {1500, 1000, 150}, {-100, 1000, -10},  // not clamped
      {500, 0, 0},      {500, -10, 0},     {500, nan, 0},       // no positive maximum: exactly 0
  };
  for (const auto& c : cases) {
    const auto state = GameState::from_game_data(game_with(c.current, c.max), "Leona");
    EXPECT_EQ(state.healthPercentage, c.percentage) << c.current << " of " << c.max;
  }
}

TEST(GameState, LevelZeroAndNonFiniteNumbers) {
  auto state = GameState::from_game_data(game_with(std::numeric_limits<double>::infinity(), 1000), "Leona");
  const std::string text = json::to_string(state);
  EXPECT_NE(text.find(R"("level":0,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("currentHealth":null,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("healthPercentage":null,)"), std::string::npos) << text;
}

TEST(DamageEvent, JsonKeysInOrder) {
  const DamageEvent event{.damageAmount = 150,
                          .damagePercentage = 15,
                          .previousHealth = 950,
                          .currentHealth = 800,
                          .maxHealth = 1000,
                          .timestamp = 1700000000123};
  EXPECT_EQ(json::to_string(event),
            R"({"damageAmount":150.0,"damagePercentage":15.0,"previousHealth":950.0,"currentHealth":800.0,)"
            R"("maxHealth":1000.0,"timestamp":1700000000123})");
}

TEST(DamageBetween, OnlyStrictDropsAreHits) {
  struct Case {
    double before, after, max;
    std::optional<double> damage, percentage;
  } cases[] = {
      {1000, 900, 1000, 100, 10}, {950, 800, 1000, 150, 15},    // the drops of 1000, 900, 950, 800
      {900, 950, 1000, {}, {}},   {800, 800, 1000, {}, {}},     // a rise, no change
      {420, 0, 1000, 420, 42},    {500, 400, 0, 100, 0},        // to 0; no maximum: 0 percent
  };
  for (const auto& c : cases) {
    const auto event = damage_between({c.before, 1000, 1}, {c.after, c.max, 2});
    ASSERT_EQ(event.has_value(), c.damage.has_value()) << c.before << " -> " << c.after;
    if (!event) continue;
    EXPECT_EQ(*event, (DamageEvent{*c.damage, *c.percentage, c.before, c.after, c.max, 2}));
  }
}

TEST(FindChampionName, FirstEntryWithTheActivePlayersName) {
  AllGameData data = game_with(1, 1);
  const auto player = [](std::string summoner, std::string champion) {
    return Player{std::move(summoner), std::move(champion), "ORDER", 1, false, false, std::nullopt};
  };
  EXPECT_EQ(find_champion_name(data), "Unknown");  // nobody in the list
  data.allPlayers = {player("tin whistle#euw", "Garen"), player("Tin Whistle#EUW", "Leona"),
                     player("Tin Whistle#EUW", "Lux")};
  EXPECT_EQ(find_champion_name(data), "Leona");
}

TEST(ActivePlayer, WrittenWithEveryKeyAndAbsentLevelAsNull) {
  auto player = json::from_text<ActivePlayer>(
      R"({"summonerName":"A","level":3,"currentGold":500,"extra":[1,{}],)"
      R"("championStats":{"currentHealth":600,"maxHealth":640.5,"armor":30,"magicResist":32,)"
      R"("attackDamage":60,"abilityPower":0,"moveSpeed":335,"level":null}})");
  ASSERT_TRUE(player) << player.error().to_string();
  EXPECT_EQ(json::to_string(*player),
            R"({"summonerName":"A","level":3,"currentGold":500.0,"championStats":{"currentHealth":600.0,)"
            R"("maxHealth":640.5,"armor":30.0,"magicResist":32.0,"attackDamage":60.0,"abilityPower":0.0,)"
            R"("moveSpeed":335.0,"level":null}})");
}

TEST(LolError, DisplayTexts) {
  const std::pair<LolError, std::string> cases[] = {
      {LolError::GameNotRunning{}, "Game is not running or not in a match"},
      {LolError::Timeout{2000}, "Request timeout after 2000ms"},
      {LolError::ClientBuild{"no TLS"}, "Failed to build HTTP client: no TLS"},
      {LolError::Request{"allgamedata", "error sending request for url (x)"},
       "Request to allgamedata failed: error sending request for url (x)"},
      {LolError::Status{404, "activeplayer"}, "API returned status 404 for activeplayer"},
      {LolError::Parse{"allgamedata", "error decoding response body"},
       "Failed to parse response from allgamedata: error decoding response body"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

}  // namespace
}  // namespace pulsaran::lol
