#pragma once
// The bodies of the page's commands, each with its arguments already read. A body answers with
// the JSON result (null for an action) or the text the page shows.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "events/damage_vibration_config.hpp"
#include "lib/app_handle.hpp"
#include "lib/app_state.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/async_runtime.hpp"

namespace pulsaran::app {

// The result written as JSON text (record keys in their declared order), or the error text.
using CommandResult = std::expected<std::string, std::string>;

inline CommandResult json_null() { return std::string("null"); }
template <class T>
CommandResult json_result(const T& value) {
  return json::to_string(value);
}

inline constexpr std::string_view NOT_CONNECTED = "Not connected";
inline constexpr std::string_view BRIDGE_NEEDS_LOVENSE = "Lovense not connected. Call lovense_connect first.";

// Lovense link.
Task<CommandResult> lovense_connect(AppHandle app, const AppState& state);
Task<CommandResult> lovense_disconnect(const AppState& state);
Task<CommandResult> lovense_get_toys(const AppState& state);
Task<CommandResult> lovense_vibrate(const AppState& state, std::uint8_t intensity, std::uint32_t duration_sec);
Task<CommandResult> lovense_stop(const AppState& state);
Task<CommandResult> lovense_get_status(const AppState& state);

// Vibration bridge.
Task<CommandResult> bridge_start(AppHandle app, const AppState& state);
Task<CommandResult> bridge_stop(const AppState& state);
Task<CommandResult> bridge_set_config(const AppState& state, events::DamageVibrationConfig config);
Task<CommandResult> bridge_is_running(const AppState& state);
Task<CommandResult> bridge_get_config(const AppState& state);

// Game queries and the development simulation.
CommandResult is_dev_mode(const AppState& state);
Task<CommandResult> lol_get_game_state(const AppState& state);
Task<CommandResult> lol_is_game_running(const AppState& state);
Task<CommandResult> lol_get_active_player(const AppState& state);
Task<CommandResult> lol_mock_game(const AppState& state);

}  // namespace pulsaran::app
