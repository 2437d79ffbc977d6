#pragma once
// The task of one bridge run: damage events in, burst sums judged, vibrate commands out, every
// step published as a BridgeEvent.

#include "events/bridge_event.hpp"
#include "events/burst_detector.hpp"
#include "events/damage_vibration_config.hpp"
#include "lol/game_state.hpp"
#include "platform/runtime/async_rw_lock.hpp"
#include "platform/runtime/async_runtime.hpp"
#include "platform/runtime/broadcast_channel.hpp"
#include "platform/runtime/stop_token.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pulsaran::events {

inline constexpr std::string_view manager_log_target = "pulsaran_lib::events::manager";

// The bridge's running flag, with the stop signal of the run it belongs to. Both change under one
// lock, so a stop always reaches the run that the flag describes.
struct RunFlag {
  bool running = false;
  // Made by each start, cancelled by the stop that follows: a run ends on its own token, so a
  // later start cannot revive it.
  StopToken current_run;
};

// One vibrate command: success, or the device link's error text.
using VibrationResult = std::expected<void, std::string>;
// The device link as the damage loop sees it: vibrate at a level (0..20) for whole seconds.
using SendVibration = std::function<Task<VibrationResult>(std::uint8_t intensity, std::uint32_t duration_sec)>;

using DamageReceiver = BroadcastReceiver<lol::DamageEvent>;

// Handles damage events one after the other until its run is stopped (at once while it waits for
// an event, else after the hit in hand) or the damage channel closes.
Task<void> run_damage_loop(std::shared_ptr<AsyncRwLock<RunFlag>> running, DamageReceiver damage_rx,
                           std::shared_ptr<AsyncRwLock<DamageVibrationConfig>> config, SendVibration send_vibration,
                           std::shared_ptr<AsyncRwLock<BurstDetector>> burst_detector,
                           BroadcastSender<BridgeEvent> event_tx, StopToken run_stop);

}  // namespace pulsaran::events
