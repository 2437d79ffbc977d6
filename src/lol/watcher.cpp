/*
 * Runs the game watcher: a polling coroutine asks the game client for its match document, turns
 * each answer into a GameState and damage events, and broadcasts them. LolWatcher and every task
 * it starts share a running flag, the stored state, the last health reading and the two senders
 * through shared pointers, each behind its own async lock. Polling happens only while the task
 * returned by start() is awaited. stop() only clears the flag, which the loop reads once per
 * round.
 */
#include "lol/watcher.hpp"

#include <utility>

#include "platform/log/log.hpp"
#include "platform/util/clock.hpp"

namespace pulsaran::lol {

namespace {

constexpr std::string_view kTarget = "pulsaran_lib::lol::watcher";

// Sending never waits; a value nobody listens for is dropped with a DEBUG event.
template <class T>
void broadcast(const BroadcastSender<T>& tx, T value, std::string_view no_receivers) {
  if (auto sent = tx.send(std::move(value)); !sent) log::debug(kTarget, no_receivers, {{"error", sent.error().message()}});
}

// The polling task: its own copies of the watcher's shared parts, plus what it alone keeps.
class PollingTask {
 public:
  PollingTask(detail::WatcherParts parts, WatcherSettings settings)
      : parts_(std::move(parts)), settings_(std::move(settings)) {
    // A task given no cache of its own uses the process-wide one.
    if (!settings_.icons) settings_.icons = ChampionIcons::process_wide();
  }

  Task<std::expected<void, LolError>> run() {
    {
      // The flag is checked and set under one write lock, so a second start, even one overlapping
      // the first, returns at once with success instead of polling twice.
      auto running = co_await parts_.running->write();
      if (*running) {
        log::debug(kTarget, "Watcher already running");
        co_return std::expected<void, LolError>();
      }
      *running = true;
    }
    log::info(kTarget, "Game state watcher started");

    auto client = LolClient::create(settings_.live_client_base_url);
    if (!client) co_return std::unexpected(std::move(client.error()));

    // Each round rereads the flag, so stop takes effect only after the current request and pause
    // have finished.
    for (;;) {
      bool running = false;
      {
        auto flag = co_await parts_.running->read();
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
      // Only a refused connection ends the match. Time-outs, bad statuses and parse failures keep
      // the last state and are tried again after the failure pause.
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
    const std::string& champion = find_champion_name(data);

    // One icon request per champion and match, answered or not.
    if (!current_champion_ || *current_champion_ != champion) {
      // This runs only when the champion differs from the last one asked for. A failed fetch is
      // therefore not retried until the champion changes or the match ends.
      champion_icon_ = co_await settings_.icons->get_champion_icon(champion);
      current_champion_ = champion;
    }

    GameState state = GameState::from_game_data(data, champion);
    state.championIconUrl = champion_icon_;

    const ChampionStats& stats = data.activePlayer.championStats;
    // Health is checked before the state is sent, so a damage event is broadcast ahead of the
    // state that carries the same reading.
    co_await check_damage(HealthSnapshot{stats.currentHealth, stats.maxHealth, util::unix_time_ms()});

    if (!in_game_) {
      log::info(kTarget, "Entered game",
                {{"summoner", data.activePlayer.summonerName}, {"champion", champion}, {"mode", data.gameData.gameMode}});
      in_game_ = true;
    }

    broadcast(parts_.state_tx, state, "No state receivers");
    // The state is stored after it is broadcast, so get_state can briefly return the previous
    // state while receivers already hold the new one.
    auto stored = co_await parts_.current_state->write();
    *stored = std::move(state);
  }

  Task<void> check_damage(HealthSnapshot reading) {
    auto last = co_await parts_.last_health->write();
    // The first reading of a match has nothing to compare with, so it only becomes the baseline.
    if (*last) {
      if (auto event = damage_between(**last, reading)) {
        log::debug(kTarget, "Damage detected", {{"damage", event->damageAmount}, {"pct", event->damagePercentage}});
        broadcast(parts_.damage_tx, *event, "No damage receivers");
      }
    }
    *last = reading;
  }

  Task<void> handle_game_exit() {
    log::info(kTarget, "Left game");
    {
      auto stored = co_await parts_.current_state->write();
      *stored = GameState{};
    }
    {
      // Clearing the stored reading keeps the next match's first health from being compared with
      // this match's last one.
      auto last = co_await parts_.last_health->write();
      last->reset();
    }
    champion_icon_.reset();
    current_champion_.reset();
    broadcast(parts_.state_tx, GameState{}, "No state receivers for game exit");
    in_game_ = false;
  }

  detail::WatcherParts parts_;
  WatcherSettings settings_;

  bool in_game_ = false;
  std::optional<std::string> current_champion_;  // whose icon was last asked for in this match
  std::optional<std::string> champion_icon_;     // its data URL, or nothing when that failed
};

// The task is taken by value, so the coroutine frame owns it for as long as the run lasts.
Task<std::expected<void, LolError>> run_polling_task(PollingTask task) { co_return co_await task.run(); }

}  // namespace

LolWatcher::LolWatcher(WatcherSettings settings)
    : parts_{
          .running = std::make_shared<AsyncRwLock<bool>>(false),
          .current_state = std::make_shared<AsyncRwLock<GameState>>(),
          .last_health = std::make_shared<AsyncRwLock<std::optional<HealthSnapshot>>>(),
          .state_tx = broadcast_channel<GameState>(GAME_STATE_CHANNEL_CAPACITY).first,
          .damage_tx = broadcast_channel<DamageEvent>(DAMAGE_CHANNEL_CAPACITY).first,
      },
      settings_(std::move(settings)) {}

Task<std::expected<void, LolError>> LolWatcher::start() const {
  // The task's frame owns the copies, so nothing in it refers back to this object.
  return run_polling_task(PollingTask(parts_, settings_));
}

Task<void> LolWatcher::stop() const {
  auto running = co_await parts_.running->write();
  *running = false;
}

// Returns a copy taken under the read lock. Outside a match this is the default GameState, with
// inGame false.
Task<GameState> LolWatcher::get_state() const {
  auto state = co_await parts_.current_state->read();
  co_return *state;
}

void LolWatcher::send_game_state(GameState state) const {
  broadcast(parts_.state_tx, std::move(state), "No state receivers");
}

void LolWatcher::send_damage_event(DamageEvent event) const {
  broadcast(parts_.damage_tx, event, "No damage event receivers");
}

}  // namespace pulsaran::lol
