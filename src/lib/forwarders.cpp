/*
 * Relays four internal broadcast channels to the page. One generic loop receives each value, warns
 * and carries on when the receiver has lagged, stops when the channel yields any other error, and
 * hands values to a per-channel relay. The relays serialize to JSON and emit named events; Lovense
 * events get one event name per variant alternative, while all bridge events share one name and
 * differ only in how they are logged. A refused emit is logged and the loop goes on.
 */
#include "lib/forwarders.hpp"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "lib/app_state.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"

namespace pulsaran::app {
namespace {

// The loop all four share. A lag is survivable: the page misses values it would have shown only
// for a moment anyway, whereas ending here would leave it without updates until a restart.
template <class T, class Relay>
Task<void> forward(std::string_view forwarder, BroadcastReceiver<T> rx, Relay relay) {
  // Runs for the life of the channel; the only exit is the co_return below.
  for (;;) {
    auto value = co_await rx.recv();
    if (!value) {
      // Any receive error other than lag, such as a closed channel, ends the task for good.
      if (!value.error().is_lagged()) co_return;
      log::warn(log_target, "UI event forwarder lagged",
                {{"forwarder", forwarder}, {"skipped", value.error().skipped}});
      continue;
    }
    // The relay runs inline, so a slow emit delays the next recv, and that delay is what can make
    // this receiver lag.
    relay(*value);
  }
}

// Emits `payload_json` and, when the shell refuses, logs `failure` with its reason; the value is
// not retried.
void emit(const AppHandle& app, std::string_view event, std::string payload_json, std::string_view failure) {
  // The value is dropped after a failed send; later values are still attempted.
  if (auto sent = app.emit_json(event, std::move(payload_json)); !sent)
    log::warn(log_target, failure, {{"error", sent.error()}});
}

void relay_lovense_event(const AppHandle& app, const lovense::LovenseEvent& event) {
  std::visit(
      [&app](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        // The status goes out as a JSON string holding its text name.
        if constexpr (std::is_same_v<E, lovense::LovenseEvent::StatusChanged>) {
          const std::string_view status = lovense::to_string(e.status);
          emit(app, EVENT_LOVENSE_STATUS, json::to_string(std::string(status)), "Failed to emit lovense status");
          log::info(log_target, "Lovense status changed", {{"status", status}});
        } else if constexpr (std::is_same_v<E, lovense::LovenseEvent::QrCode>) {
          emit(app, EVENT_LOVENSE_QR_CODE, json::to_string(e.text), "Failed to emit QR code");
          log::debug(log_target, "QR code received");
        } else if constexpr (std::is_same_v<E, lovense::LovenseEvent::DevicesUpdated>) {
          // The whole toy list is sent each time, not a difference from the previous one.
          emit(app, EVENT_LOVENSE_DEVICES, json::to_string(e.toys), "Failed to emit devices");
          log::info(log_target, "Devices updated", {{"toy_count", e.toys.size()}});
        } else {
          emit(app, EVENT_LOVENSE_ERROR, json::to_string(e.text), "Failed to emit lovense error");
          log::error(log_target, "Lovense error", {{"error", e.text}});
        }
      },
      event.value);
}

// Logs only: the page already receives the bridge event as JSON in forward_bridge_events.
void log_bridge_event(const events::BridgeEvent& event) {
  using events::BridgeEvent;
  std::visit(
      [](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, BridgeEvent::Started>) {
          log::info(log_target, "Bridge started");
        } else if constexpr (std::is_same_v<E, BridgeEvent::Stopped>) {
          log::info(log_target, "Bridge stopped");
        } else if constexpr (std::is_same_v<E, BridgeEvent::DamageProcessed>) {
          // Below the threshold there is no level, so the field is left out rather than empty.
          if (e.intensity) {
            log::debug(log_target, "Damage processed",
                       {{"hit_pct", e.hit_damage_pct},
                        {"accumulated_pct", e.accumulated_damage_pct},
                        {"intensity", *e.intensity}});
          } else {
            log::debug(log_target, "Damage processed",
                       {{"hit_pct", e.hit_damage_pct}, {"accumulated_pct", e.accumulated_damage_pct}});
          }
        } else if constexpr (std::is_same_v<E, BridgeEvent::VibrationSent>) {
          log::debug(log_target, "Vibration sent", {{"intensity", e.intensity}, {"duration_sec", e.duration_sec}});
        } else {
          log::error(log_target, "Bridge error", {{"error", e.message}});
        }
      },
      event.value);
}

}  // namespace

Task<void> forward_game_state(AppHandle app, BroadcastReceiver<lol::GameState> rx) {
  // Capturing app by reference holds because this coroutine awaits forward, so its frame outlives
  // the loop.
  co_await forward("forward_game_state", std::move(rx), [&app](const lol::GameState& state) {
    emit(app, EVENT_GAME_STATE, json::to_string(state), "Failed to emit game state");
  });
}

Task<void> forward_damage_events(AppHandle app, BroadcastReceiver<lol::DamageEvent> rx) {
  co_await forward("forward_damage_events", std::move(rx), [&app](const lol::DamageEvent& damage) {
    emit(app, EVENT_DAMAGE, json::to_string(damage), "Failed to emit damage event");
    // Logged whether or not the emit succeeded.
    log::debug(log_target, "Damage event emitted",
               {{"amount", damage.damageAmount}, {"percentage", damage.damagePercentage}});
  });
}

Task<void> forward_lovense_events(AppHandle app, BroadcastReceiver<lovense::LovenseEvent> rx) {
  co_await forward("forward_lovense_events", std::move(rx),
                   [&app](const lovense::LovenseEvent& event) { relay_lovense_event(app, event); });
}

Task<void> forward_bridge_events(AppHandle app, BroadcastReceiver<events::BridgeEvent> rx) {
  co_await forward("forward_bridge_events", std::move(rx), [&app](const events::BridgeEvent& event) {
    emit(app, EVENT_BRIDGE, event.to_json(), "Failed to emit bridge event");
    // Logged after the emit, so the page is not held up by logging.
    log_bridge_event(event);
  });
}

}  // namespace pulsaran::app
