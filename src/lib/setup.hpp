#pragma once
// Start-up pieces that need no window: the development flag from the command line, the setup
// step the shell runs once as its event loop starts, and the start-up task that wires the game
// watcher to the page.
//
//   const bool dev = app::has_dev_flag(argc, argv);
//   builder.setup([dev](app::AppHandle handle) { app::setup(std::move(handle), dev); });

#include <memory>

#include "lib/app_handle.hpp"
#include "lib/app_state.hpp"
#include "lol/watcher.hpp"
#include "platform/runtime/async_runtime.hpp"

namespace pulsaran::app {

// True when one argument, the program path included, is exactly "--dev" (case-sensitive, the
// whole argument). Null entries are skipped.
bool has_dev_flag(int argc, const char* const* argv);

// Builds AppState, registers it with the shell and starts spawn_game_watcher; never fails.
void setup(const AppHandle& app, bool dev_mode);
// The same with a state made by the caller (tests point its endpoints at loopback peers).
void setup(const AppHandle& app, std::shared_ptr<AppState> state);

// The start-up task: the game-state and damage forwarders (subscribed before the watcher polls,
// so they see its first broadcasts), then the watcher's polling task. Runs once to completion.
Task<void> spawn_game_watcher(AppHandle app, std::shared_ptr<lol::LolWatcher> watcher);

}  // namespace pulsaran::app
