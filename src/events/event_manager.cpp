/*
 * Runs the vibration bridge as start/stop pairs around one spawned damage loop per run. start and
 * stop change the running flag and the run's stop token together under its write lock; start then
 * empties the burst window and publishes Started, stop does so only when the bridge was running,
 * publishing Stopped. The loop gets its own handles to the settings, flag and window locks. The
 * client overload of start wraps the client in a SendVibration and hands on to the function
 * overload.
 */
#include "events/event_manager.hpp"

#include "lovense/client.hpp"
#include "platform/log/log.hpp"

#include <utility>

namespace pulsaran::events {
namespace {

BroadcastSender<BridgeEvent> bridge_event_sender() {
  // The receiver made with the channel is dropped: only subscribers ever receive.
  return broadcast_channel<BridgeEvent>(EventManager::event_capacity).first;
}

// Turns the client's error into its display text, so the damage loop only ever sees a string.
Task<VibrationResult> vibrate_through(std::shared_ptr<lovense::LovenseClient> client, std::uint8_t intensity,
                                      std::uint32_t duration_sec) {
  auto sent = co_await client->vibrate(intensity, duration_sec);
  if (!sent) co_return std::unexpected(sent.error().to_string());
  co_return VibrationResult{};
}

}  // namespace

EventManager::EventManager() : EventManager(BurstDetector::Clock(&util::monotonic_now)) {}

EventManager::EventManager(BurstDetector::Clock clock)
    : config_(std::make_shared<AsyncRwLock<DamageVibrationConfig>>(DamageVibrationConfig::defaults())),
      running_(std::make_shared<AsyncRwLock<RunFlag>>()),
      burst_detector_(std::make_shared<AsyncRwLock<BurstDetector>>(BurstDetector(std::move(clock)))),
      event_tx_(bridge_event_sender()) {}

Task<void> EventManager::start(DamageReceiver damage_rx, std::shared_ptr<lovense::LovenseClient> client) {
  // Each command is its own coroutine holding the client by value, so no call outlives its handle.
  SendVibration send = [client = std::move(client)](std::uint8_t intensity, std::uint32_t duration_sec) {
    return vibrate_through(client, intensity, duration_sec);
  };
  co_await start(std::move(damage_rx), std::move(send));
}

Task<void> EventManager::start(DamageReceiver damage_rx, SendVibration send_vibration) {
  StopToken run_stop;
  {
    auto flag = co_await running_->write();
    if (flag->running) {
      log::debug(manager_log_target, "Event manager already running");
      co_return;  // the receiver and the device link go with this frame
    }
    flag->running = true;
    flag->current_run = run_stop;
  }
  {
    // Hits kept from an earlier run must not count toward this run's first burst.
    auto detector = co_await burst_detector_->write();
    detector->clear();
  }
  // Published before the loop is spawned, so a subscriber sees Started ahead of any event from
  // this run's loop.
  emit(BridgeEvent{BridgeEvent::Started{}});
  log::info(manager_log_target, "Event manager started with burst detection");
  spawn_task(run_damage_loop(running_, std::move(damage_rx), config_, std::move(send_vibration), burst_detector_,
                             event_tx_, std::move(run_stop)));
}

Task<void> EventManager::stop() {
  bool was_running = false;
  {
    auto flag = co_await running_->write();
    was_running = std::exchange(flag->running, false);
    // Cancelled whether or not the flag was set; a loop waiting for a hit returns on it.
    flag->current_run.cancel();
  }
  if (!was_running) co_return;
  {
    auto detector = co_await burst_detector_->write();
    detector->clear();
  }
  emit(BridgeEvent{BridgeEvent::Stopped{}});
  log::info(manager_log_target, "Event manager stopped");
}

Task<bool> EventManager::is_running() const {
  const auto flag = co_await running_->read();
  co_return flag->running;
}

Task<DamageVibrationConfig> EventManager::get_config() const {
  const auto config = co_await config_->read();
  co_return *config;
}

Task<void> EventManager::set_config(DamageVibrationConfig config) {
  // Checked before the write lock is taken, so a config with min_intensity 10 and max_intensity 5
  // stores all six defaults instead.
  if (const auto valid = config.validate(); !valid) {
    log::warn(manager_log_target, "Invalid configuration, using defaults", {{"error", valid.error()}});
    config = DamageVibrationConfig::defaults();
  }
  auto stored = co_await config_->write();
  *stored = config;
}

void EventManager::emit(BridgeEvent event) const {
  if (auto sent = event_tx_.send(std::move(event)); !sent)
    log::debug(manager_log_target, "No bridge event receivers", {{"error", sent.error().message()}});
}

}  // namespace pulsaran::events
