#pragma once
// The UI event forwarders: each drains one internal channel and re-publishes every value to the
// page as a named event. Each is the body of one detached task that owns its receiver and a copy
// of the application handle and shares nothing else.
//
//   spawn_task(forward_damage_events(app, watcher->subscribe_damage()));   // "lol:damage"
//
// A forwarder that falls behind its channel logs how many values it missed and goes on with the
// oldest one still kept; only a closed channel ends it.

#include "events/bridge_event.hpp"
#include "lib/app_handle.hpp"
#include "lol/game_state.hpp"
#include "lovense/event.hpp"
#include "platform/runtime/async_runtime.hpp"
#include "platform/runtime/broadcast_channel.hpp"

#include <string_view>

namespace pulsaran::app {

inline constexpr std::string_view EVENT_GAME_STATE = "lol:gamestate";
inline constexpr std::string_view EVENT_DAMAGE = "lol:damage";
inline constexpr std::string_view EVENT_LOVENSE_STATUS = "lovense:status";
inline constexpr std::string_view EVENT_LOVENSE_QR_CODE = "lovense:qrcode";
inline constexpr std::string_view EVENT_LOVENSE_DEVICES = "lovense:devices";
inline constexpr std::string_view EVENT_LOVENSE_ERROR = "lovense:error";
inline constexpr std::string_view EVENT_BRIDGE = "bridge:event";

Task<void> forward_game_state(AppHandle app, BroadcastReceiver<lol::GameState> rx);
Task<void> forward_damage_events(AppHandle app, BroadcastReceiver<lol::DamageEvent> rx);
Task<void> forward_lovense_events(AppHandle app, BroadcastReceiver<lovense::LovenseEvent> rx);
Task<void> forward_bridge_events(AppHandle app, BroadcastReceiver<events::BridgeEvent> rx);

}  // namespace pulsaran::app
