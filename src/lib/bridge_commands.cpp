// The page's commands on the vibration bridge.

#include <atomic>
#include <memory>
#include <utility>

#include "lib/commands.hpp"
#include "lib/forwarders.hpp"
#include "platform/log/log.hpp"

namespace pulsaran::app {
namespace {

// The forwarder's run, marking it as running until it ends, so the next start knows to spawn
// another one.
Task<void> forward_bridge_events_marked(AppHandle app, BroadcastReceiver<events::BridgeEvent> rx,
                                        std::shared_ptr<std::atomic<bool>> running) {
  struct Unmark {
    std::shared_ptr<std::atomic<bool>> running;
    ~Unmark() { running->store(false); }
  } unmark{std::move(running)};
  co_await forward_bridge_events(std::move(app), std::move(rx));
}

}  // namespace

Task<CommandResult> bridge_start(AppHandle app, const AppState& state) {
  auto& bridge = *state.event_manager;
  if (co_await bridge.is_running()) co_return json_null();

  auto damage_rx = state.lol_watcher->subscribe_damage();
  std::shared_ptr<lovense::LovenseClient> client;
  {
    auto slot = co_await state.lovense_client->read();
    client = *slot;
  }
  if (!client) co_return std::unexpected(std::string(BRIDGE_NEEDS_LOVENSE));

  // Claimed and spawned in one step, so overlapping starts make one forwarder between them; it
  // subscribes before the start below so that the page sees Started.
  if (bool idle = false; state.bridge_forwarder_running->compare_exchange_strong(idle, true))
    spawn_task(forward_bridge_events_marked(std::move(app), bridge.subscribe(), state.bridge_forwarder_running));

  co_await bridge.start(std::move(damage_rx), std::move(client));
  log::info(log_target, "LoL -> Lovense bridge started");
  co_return json_null();
}

Task<CommandResult> bridge_stop(const AppState& state) {
  co_await state.event_manager->stop();
  log::info(log_target, "LoL -> Lovense bridge stopped");
  co_return json_null();
}

Task<CommandResult> bridge_set_config(const AppState& state, events::DamageVibrationConfig config) {
  co_await state.event_manager->set_config(config);
  log::debug(log_target, "Bridge configuration updated");
  co_return json_null();
}

Task<CommandResult> bridge_is_running(const AppState& state) {
  co_return json_result(co_await state.event_manager->is_running());
}

Task<CommandResult> bridge_get_config(const AppState& state) {
  const auto config = co_await state.event_manager->get_config();
  co_return config.to_json();
}

}  // namespace pulsaran::app
