#pragma once
// EventManager: the vibration bridge. It owns the settings, the running flag, the burst window
// and the bridge-event channel; each start runs one damage loop until the stop that follows.
//
//   EventManager bridge;
//   auto events = bridge.subscribe();                       // before start, to see Started
//   co_await bridge.start(watcher.subscribe_damage(), client);
//   co_await bridge.set_config(config);                     // applies from the next hit
//   co_await bridge.stop();

#include "events/bridge_event.hpp"
#include "events/burst_detector.hpp"
#include "events/damage_loop.hpp"
#include "events/damage_vibration_config.hpp"
#include "platform/runtime/async_rw_lock.hpp"
#include "platform/runtime/async_runtime.hpp"
#include "platform/runtime/broadcast_channel.hpp"

#include <cstddef>
#include <memory>

namespace pulsaran::lovense {
class LovenseClient;
}

namespace pulsaran::events {

class EventManager {
 public:
  // Bridge events kept for a receiver that falls behind.
  static constexpr std::size_t event_capacity = 32;

  // Default settings, stopped, an empty window and a bridge-event channel with no receiver yet.
  EventManager();
  // As above, with the burst window reading `clock` (tests drive time by hand).
  explicit EventManager(BurstDetector::Clock clock);

  EventManager(const EventManager&) = delete;
  EventManager& operator=(const EventManager&) = delete;

  // Starts a run: sets the flag, empties the window, publishes Started and spawns the damage loop
  // with `damage_rx` and `client`, which the run keeps to its end. On a running bridge it only
  // logs and drops both.
  Task<void> start(DamageReceiver damage_rx, std::shared_ptr<lovense::LovenseClient> client);
  // The same with the device link given as a function (tests put a scripted toy here).
  Task<void> start(DamageReceiver damage_rx, SendVibration send_vibration);

  // Clears the flag and stops the current run; when it was running, also empties the window and
  // publishes Stopped. Waits for nothing: a hit in hand still finishes.
  Task<void> stop();

  Task<bool> is_running() const;
  Task<DamageVibrationConfig> get_config() const;
  // Stores `config`, or the defaults when it fails validation (logged). A hit being handled keeps
  // the settings it started with; this waits for it.
  Task<void> set_config(DamageVibrationConfig config);

  // A receiver of the bridge events sent from now on.
  BroadcastReceiver<BridgeEvent> subscribe() const { return event_tx_.subscribe(); }
  // Publishes `event`; with no receiver it is dropped and logged at DEBUG.
  void emit(BridgeEvent event) const;

 private:
  // Each lock is shared with the damage loop, which keeps its own handles.
  std::shared_ptr<AsyncRwLock<DamageVibrationConfig>> config_;
  std::shared_ptr<AsyncRwLock<RunFlag>> running_;
  std::shared_ptr<AsyncRwLock<BurstDetector>> burst_detector_;
  BroadcastSender<BridgeEvent> event_tx_;
};

}  // namespace pulsaran::events
