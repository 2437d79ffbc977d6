#include "events/damage_loop.hpp"

#include "events/intensity.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/race.hpp"

#include <optional>
#include <utility>
#include <variant>

namespace pulsaran::events {
namespace {

// One hit, judged and (at or above the threshold) sent, all with one snapshot of the settings:
// the read lock is held across the toy command, so a new configuration waits for this hit.
Task<void> handle_damage_event(const lol::DamageEvent& event, AsyncRwLock<DamageVibrationConfig>& config_lock,
                               AsyncRwLock<BurstDetector>& burst_detector, const SendVibration& send_vibration,
                               const BroadcastSender<BridgeEvent>& event_tx) {
  const auto config = co_await config_lock.read();
  const double hit_pct = event.damagePercentage;

  double sum = 0.0;
  {
    auto detector = co_await burst_detector.write();
    sum = detector->add_damage(hit_pct, burst_window(config->burst_window_ms));
  }

  const std::optional<std::uint8_t> level = vibration_level(sum, *config);
  // Nobody listening is no concern of the loop: these sends are not checked.
  (void)event_tx.send(BridgeEvent{BridgeEvent::DamageProcessed{hit_pct, sum, level}});
  if (!level) {
    log::debug(manager_log_target, "Damage below threshold, skipping vibration",
               {{"hit_pct", hit_pct}, {"accumulated_pct", sum}, {"threshold", config->min_damage_threshold}});
    co_return;
  }

  const std::uint32_t duration = config->vibration_duration_sec;
  const VibrationResult sent = co_await send_vibration(*level, duration);
  if (sent) {
    (void)event_tx.send(BridgeEvent{BridgeEvent::VibrationSent{*level, duration}});
    log::debug(manager_log_target, "Burst damage triggered vibration",
               {{"hit_pct", hit_pct}, {"accumulated_pct", sum}, {"intensity", *level}, {"duration", duration}});
  } else {
    (void)event_tx.send(BridgeEvent{BridgeEvent::Error{sent.error()}});
    log::error(manager_log_target, "Failed to send vibration command", {{"error", sent.error()}});
  }
}

}  // namespace

Task<void> run_damage_loop(std::shared_ptr<AsyncRwLock<RunFlag>> running, DamageReceiver damage_rx,
                           std::shared_ptr<AsyncRwLock<DamageVibrationConfig>> config, SendVibration send_vibration,
                           std::shared_ptr<AsyncRwLock<BurstDetector>> burst_detector,
                           BroadcastSender<BridgeEvent> event_tx, StopToken run_stop) {
  for (;;) {
    {
      const auto flag = co_await running->read();
      if (!flag->running || run_stop.is_cancelled()) co_return;
    }

    auto next = co_await race(run_stop.cancelled(), damage_rx.recv());
    // A hit that came in together with the stop is left alone too: after its stop a run handles
    // nothing, whichever side the race picked.
    if (next.index() == 0 || run_stop.is_cancelled()) co_return;

    auto& received = std::get<1>(next);
    if (!received) {
      if (received.error().is_lagged()) {
        log::warn(manager_log_target, "Lagged behind on damage events", {{"skipped", received.error().skipped}});
        continue;
      }
      log::info(manager_log_target, "Damage event channel closed");
      co_return;
    }
    co_await handle_damage_event(*received, *config, *burst_detector, send_vibration, event_tx);
  }
}

}  // namespace pulsaran::events
