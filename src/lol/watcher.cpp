#include "lol/watcher.hpp"

#include <utility>

#include "platform/log/log.hpp"
#include "platform/util/clock.hpp"

namespace pulsaran::lol {

namespace {

constexpr std::string_view kTarget = "pulsaran_lib::lol::watcher";
const std::string kUnknownChampion = "Unknown";

// The champion of the first player, in list order, who carries the active player's summoner name.
const std::string& champion_of(const AllGameData& data) {
  for (const Player& player : data.allPlayers) {
    if (player.summonerName == data.activePlayer.summonerName) return player.championName;
  }
  return kUnknownChampion;
}

// The polling task: its own copies of the watcher's shared parts, plus what it alone keeps.
class PollingTask {
 public:
  PollingTask(std::shared_ptr<AsyncRwLock<bool>> running, std::shared_ptr<AsyncRwLock<GameState>> current_state,
              std::shared_ptr<AsyncRwLock<std::optional<HealthSnapshot>>> last_health,
              BroadcastSender<GameState> state_tx, BroadcastSender<DamageEvent> damage_tx, WatcherSettings settings)
      : running_(std::move(running)), current_state_(std::move(current_state)), last_health_(std::move(last_health)),
        state_tx_(std::move(state_tx)), damage_tx_(std::move(damage_tx)), settings_(std::move(settings)) {
    if (!settings_.icons) settings_.icons = ChampionIcons::process_wide();
  }

  Task<std::expected<void, LolError>> run() {
    {
      auto running = co_await running_->write();
      if (*running) {
        log::debug(kTarget, "Watcher already running");
        co_return std::expected<void, LolError>();
      }
      *running = true;
    }
    log::info(kTarget, "Game state watcher started");

    auto client = LolClient::create(settings_.live_client_base_url);
    if (!client) co_return std::unexpected(std::move(client.error()));

    for (;;) {
      bool running = false;
      {
        auto flag = co_await running_->read();
        running = *flag;
      }
      if (!running) {
        log::info(kTarget, "Game state watcher stopped");
        co_return std::expected<void, LolError>();
      }

      auto data = co_await client->get_all_game_data();
      if (data) {
        co_await on_game_data(*data);
        co_await sleep_for(settings_.pause_after_success);
        continue;
      }
      if (data.error().is<LolError::GameNotRunning>()) {
        if (in_game_) co_await handle_game_exit();
      } else {
        log::warn(kTarget, "Failed to get game data", {{"error", data.error().message()}});
      }
      co_await sleep_for(settings_.pause_after_failure);
    }
  }

 private:
  Task<void> on_game_data(const AllGameData& data) {
    const std::string& champion = champion_of(data);

    // One icon request per champion and match, answered or not.
    if (!current_champion_ || *current_champion_ != champion) {
      champion_icon_ = co_await settings_.icons->get_champion_icon(champion);
      current_champion_ = champion;
    }

    GameState state = GameState::from_game_data(data, champion);
    state.championIconUrl = champion_icon_;

    const ChampionStats& stats = data.activePlayer.championStats;
    co_await check_damage(HealthSnapshot{stats.currentHealth, stats.maxHealth, util::unix_time_ms()});

    if (!in_game_) {
      log::info(kTarget, "Entered game",
                {{"summoner", data.activePlayer.summonerName}, {"champion", champion}, {"mode", data.gameData.gameMode}});
      in_game_ = true;
    }

    if (auto sent = state_tx_.send(state); !sent) {
      log::debug(kTarget, "No state receivers", {{"error", sent.error().message()}});
    }
    auto stored = co_await current_state_->write();
    *stored = std::move(state);
  }

  Task<void> check_damage(HealthSnapshot reading) {
    auto last = co_await last_health_->write();
    if (*last) {
      const double damage = (*last)->current_health - reading.current_health;
      if (damage > 0) {
        const DamageEvent event{
            .damageAmount = damage,
            .damagePercentage = percentage_of(damage, reading.max_health),
            .previousHealth = (*last)->current_health,
            .currentHealth = reading.current_health,
            .maxHealth = reading.max_health,
            .timestamp = reading.timestamp,
        };
        log::debug(kTarget, "Damage detected", {{"damage", event.damageAmount}, {"pct", event.damagePercentage}});
        if (auto sent = damage_tx_.send(event); !sent) {
          log::debug(kTarget, "No damage receivers", {{"error", sent.error().message()}});
        }
      }
    }
    *last = reading;
  }

  Task<void> handle_game_exit() {
    log::info(kTarget, "Left game");
    {
      auto stored = co_await current_state_->write();
      *stored = GameState{};
    }
    {
      auto last = co_await last_health_->write();
      last->reset();
    }
    champion_icon_.reset();
    current_champion_.reset();
    if (auto sent = state_tx_.send(GameState{}); !sent) {
      log::debug(kTarget, "No state receivers for game exit", {{"error", sent.error().message()}});
    }
    in_game_ = false;
  }

  std::shared_ptr<AsyncRwLock<bool>> running_;
  std::shared_ptr<AsyncRwLock<GameState>> current_state_;
  std::shared_ptr<AsyncRwLock<std::optional<HealthSnapshot>>> last_health_;
  BroadcastSender<GameState> state_tx_;
  BroadcastSender<DamageEvent> damage_tx_;
  WatcherSettings settings_;

  bool in_game_ = false;
  std::optional<std::string> current_champion_;  // whose icon was last asked for in this match
  std::optional<std::string> champion_icon_;     // its data URL, or nothing when that failed
};

Task<std::expected<void, LolError>> run_polling_task(PollingTask task) { co_return co_await task.run(); }

}  // namespace

LolWatcher::LolWatcher(WatcherSettings settings)
    : running_(std::make_shared<AsyncRwLock<bool>>(false)),
      current_state_(std::make_shared<AsyncRwLock<GameState>>()),
      last_health_(std::make_shared<AsyncRwLock<std::optional<HealthSnapshot>>>()),
      state_tx_(broadcast_channel<GameState>(GAME_STATE_CHANNEL_CAPACITY).first),
      damage_tx_(broadcast_channel<DamageEvent>(DAMAGE_CHANNEL_CAPACITY).first),
      settings_(std::move(settings)) {}

Task<std::expected<void, LolError>> LolWatcher::start() const {
  // The task's frame owns the copies, so nothing in it refers back to this object.
  return run_polling_task(PollingTask(running_, current_state_, last_health_, state_tx_, damage_tx_, settings_));
}

Task<void> LolWatcher::stop() const {
  auto running = co_await running_->write();
  *running = false;
}

Task<GameState> LolWatcher::get_state() const {
  auto state = co_await current_state_->read();
  co_return *state;
}

void LolWatcher::send_game_state(GameState state) const {
  if (auto sent = state_tx_.send(std::move(state)); !sent) {
    log::debug(kTarget, "No state receivers", {{"error", sent.error().message()}});
  }
}

void LolWatcher::send_damage_event(DamageEvent event) const {
  if (auto sent = damage_tx_.send(std::move(event)); !sent) {
    log::debug(kTarget, "No damage event receivers", {{"error", sent.error().message()}});
  }
}

}  // namespace pulsaran::lol
