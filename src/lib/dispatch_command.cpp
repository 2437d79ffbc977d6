/*
 * Routes each page invocation to its command by exact name. "is_dev_mode" is answered inline;
 * every other command is looked up in a fixed table of fifteen entries, and its handler runs as a
 * spawned task. Each handler first takes the shared AppState from the shell's registry, then reads
 * the page's keys in order, and the first failure rejects the call before the body runs.
 * run_command turns a result or a thrown std::exception into one answer on the responder. An
 * unknown name returns false and leaves the responder alone.
 */
#include "lib/dispatch_command.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "lib/app_state.hpp"
#include "lib/commands.hpp"
#include "platform/runtime/async_runtime.hpp"

namespace pulsaran::app {
namespace {

template <class T>
using Read = std::expected<T, std::string>;

// One call's arguments, read the way the shell reads them for a typed command.
struct Call {
  // Copied into each spawned handler, so bodies that spawn tasks of their own can hand it on.
  AppHandle app;
  std::string command;
  // Whatever the page sent; only an object can supply keys.
  json::JsonValue args;

  Read<std::shared_ptr<AppState>> state() const {
    // Succeeds only after setup has called manage with the state; the error text mimics the
    // shell's own wording.
    if (auto registered = app.registry->get<AppState>()) return registered;
    return std::unexpected("state not managed for field `state` on command `" + command +
                           "`. You must call `.manage()` before using this command");
  }

  // The page's key `key` as a T, read with the JSON reader's rules.
  template <class T, class Reader>
  Read<T> page_arg(std::string_view key, Reader reader) const {
    // Non-object arguments, such as null or an array, are treated like an absent key, so they
    // report "missing field".
    const json::JsonValue* value = args.is_object() ? args.find(key) : nullptr;
    if (value == nullptr) return refuse(key, "missing field `" + std::string(key) + "`");
    auto read = reader(*value);
    // Wraps the reader's message, giving for example "invalid args `intensity` for command
    // `lovense_vibrate`: <reader text>".
    if (!read) return refuse(key, read.error().to_string());
    return std::move(*read);
  }
  template <class T>
  Read<T> page_arg(std::string_view key) const {
    // Type and range rules are exactly those of json::from_value<T> for the requested T.
    return page_arg<T>(key, [](const json::JsonValue& v) { return json::from_value<T>(v); });
  }

  std::unexpected<std::string> refuse(std::string_view key, const std::string& error) const {
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" + command + "`: " + error);
  }
};

using Handler = Task<CommandResult> (*)(Call call);

// The body is a template argument, so each instantiation is a plain function pointer that fits the
// Handler table.
template <Task<CommandResult> (*Body)(const AppState&)>
Task<CommandResult> with_state(Call call) {
  auto state = call.state();
  if (!state) co_return std::unexpected(std::move(state.error()));
  // The first * unwraps the expected and the second the shared_ptr; the shared_ptr stays in this
  // coroutine frame across the await, keeping AppState alive while the body holds a reference.
  co_return co_await Body(**state);
}

// For bodies that also need the application handle, such as the ones that spawn forwarders.
template <Task<CommandResult> (*Body)(AppHandle, const AppState&)>
Task<CommandResult> with_app_and_state(Call call) {
  auto state = call.state();
  if (!state) co_return std::unexpected(std::move(state.error()));
  co_return co_await Body(call.app, **state);
}

// Reads state, then intensity, then durationSec, and stops at the first failure; with both keys
// missing, the error names only intensity.
Task<CommandResult> call_lovense_vibrate(Call call) {
  auto state = call.state();
  if (!state) co_return std::unexpected(std::move(state.error()));
  auto intensity = call.page_arg<std::uint8_t>("intensity");
  if (!intensity) co_return std::unexpected(std::move(intensity.error()));
  auto duration = call.page_arg<std::uint32_t>("durationSec");
  if (!duration) co_return std::unexpected(std::move(duration.error()));
  co_return co_await lovense_vibrate(**state, *intensity, *duration);
}

Task<CommandResult> call_bridge_set_config(Call call) {
  auto state = call.state();
  if (!state) co_return std::unexpected(std::move(state.error()));
  // Parsed with the config type's own from_json rather than the generic from_value.
  auto config = call.page_arg<events::DamageVibrationConfig>("config", &events::DamageVibrationConfig::from_json);
  if (!config) co_return std::unexpected(std::move(config.error()));
  co_return co_await bridge_set_config(**state, *config);
}

struct Command {
  std::string_view name;
  Handler handler;
};

// "is_dev_mode" is not here: it is answered on the caller's thread.
constexpr std::array<Command, 15> COMMANDS = {{
    {"lovense_connect", &with_app_and_state<lovense_connect>},
    {"lovense_disconnect", &with_state<lovense_disconnect>},
    {"lovense_get_toys", &with_state<lovense_get_toys>},
    {"lovense_vibrate", &call_lovense_vibrate},
    {"lovense_stop", &with_state<lovense_stop>},
    {"lovense_get_status", &with_state<lovense_get_status>},
    {"bridge_start", &with_app_and_state<bridge_start>},
    {"bridge_stop", &with_state<bridge_stop>},
    {"bridge_is_running", &with_state<bridge_is_running>},
    {"bridge_get_config", &with_state<bridge_get_config>},
    {"bridge_set_config", &call_bridge_set_config},
    {"lol_get_game_state", &with_state<lol_get_game_state>},
    {"lol_is_game_running", &with_state<lol_is_game_running>},
    {"lol_get_active_player", &with_state<lol_get_active_player>},
    {"lol_mock_game", &with_state<lol_mock_game>},
}};

// Success text goes to the page as raw JSON; the error text becomes a rejection.
void answer(Responder& responder, CommandResult result) {
  if (result) responder.resolve_json(std::move(*result));
  else responder.reject(std::move(result.error()));
}

Task<void> run_command(Handler handler, Call call, std::shared_ptr<Responder> responder) {
  // Copied before the call is moved into the handler, so the catch block can still name the
  // command.
  const std::string command = call.command;
  CommandResult result;
  // The page waits for an answer whatever happens; a failure nobody planned for still gets one.
  try {
    result = co_await handler(std::move(call));
  } catch (const std::exception& failure) {
    // Only exceptions derived from std::exception are turned into an answer here.
    result = std::unexpected("command `" + command + "` failed: " + failure.what());
  }
  answer(*responder, std::move(result));
}

}  // namespace

bool dispatch_command(AppHandle app, Invocation invocation) {
  Call call{std::move(app), std::move(invocation.command), std::move(invocation.args)};
  // Answered synchronously with no task, so it works even while other commands are awaiting.
  if (call.command == "is_dev_mode") {
    auto state = call.state();
    answer(*invocation.responder, state ? is_dev_mode(**state) : std::unexpected(std::move(state.error())));
    return true;
  }
  // Linear search over the table with the name projection, an exact byte-for-byte compare.
  const auto* found = std::ranges::find(COMMANDS, call.command, &Command::name);
  if (found == COMMANDS.end()) return false;
  // The responder's shared ownership moves into the task, keeping it alive until run_command
  // answers.
  spawn_task(run_command(found->handler, std::move(call), std::move(invocation.responder)));
  return true;
}

}  // namespace pulsaran::app
