#pragma once
// The game watcher: one polling task reads the game client's "allgamedata" over and over (every
// 100 ms while a match runs, every 2 s otherwise), derives the active player's GameState, turns
// every drop of the champion's health into a DamageEvent, notices entering and leaving a match,
// broadcasts states and damage to whoever subscribed, and keeps the latest state for queries.
//
//   lol::LolWatcher watcher;
//   auto damage = watcher.subscribe_damage();            // before start: sees every hit
//   spawn_task(watcher.start());                         // runs for the life of the process
//   GameState now = co_await watcher.get_state();

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "lol/champion_icons.hpp"
#include "lol/client.hpp"
#include "lol/game_state.hpp"
#include "lol/lol_error.hpp"
#include "platform/runtime/async_runtime.hpp"
#include "platform/runtime/async_rw_lock.hpp"
#include "platform/runtime/broadcast_channel.hpp"

namespace pulsaran::lol {

inline constexpr std::size_t GAME_STATE_CHANNEL_CAPACITY = 16;
inline constexpr std::size_t DAMAGE_CHANNEL_CAPACITY = 100;

struct WatcherSettings {
  std::string live_client_base_url = std::string(LIVE_CLIENT_BASE_URL);
  std::chrono::milliseconds pause_after_success{100};
  std::chrono::milliseconds pause_after_failure{2000};
  // Where champion icons come from; the process-wide cache when null.
  std::shared_ptr<ChampionIcons> icons{};
};

namespace detail {
// The watcher's shared parts. The polling task holds its own copy of these handles, so that it
// can go on while the application keeps the watcher.
struct WatcherParts {
  std::shared_ptr<AsyncRwLock<bool>> running;
  std::shared_ptr<AsyncRwLock<GameState>> current_state;
  std::shared_ptr<AsyncRwLock<std::optional<HealthSnapshot>>> last_health;
  BroadcastSender<GameState> state_tx;
  BroadcastSender<DamageEvent> damage_tx;
};
}  // namespace detail

class LolWatcher {
 public:
  // Both channels start without receivers, so sends fail until somebody subscribes.
  explicit LolWatcher(WatcherSettings settings = {});

  // The polling task's body. It keeps its own handles on the watcher's locks and channels, so
  // it may outlive this object. Returns at once with success when a polling task already runs,
  // with LolError::ClientBuild when its client cannot be made, and otherwise only after stop().
  Task<std::expected<void, LolError>> start() const;

  // Ends the polling task at the top of its next cycle. The program never calls it (its task
  // lives as long as the process); tests do, to leave no task behind.
  Task<void> stop() const;

  // The latest game state; the default one before the first match and after each.
  Task<GameState> get_state() const;

  // Broadcast without storing anything (the simulated match uses these).
  void send_game_state(GameState state) const;
  void send_damage_event(DamageEvent event) const;

  // A receiver of what is sent from now on.
  BroadcastReceiver<GameState> subscribe_game_state() const { return parts_.state_tx.subscribe(); }
  BroadcastReceiver<DamageEvent> subscribe_damage() const { return parts_.damage_tx.subscribe(); }

 private:
  detail::WatcherParts parts_;
  WatcherSettings settings_;
};

}  // namespace pulsaran::lol
