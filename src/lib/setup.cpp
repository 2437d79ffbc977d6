/*
 * Registers the application state with the shell and starts a start-up task. That task subscribes
 * the game-state and damage forwarders, then starts the watcher's polling task.
 */
#include "lib/setup.hpp"

#include <string_view>
#include <utility>

#include "lib/forwarders.hpp"
#include "platform/log/log.hpp"

namespace pulsaran::app {
namespace {

Task<void> poll_game(std::shared_ptr<lol::LolWatcher> watcher) {
  // start is awaited to its end; a failure is only logged, and nothing restarts the watcher.
  if (auto ended = co_await watcher->start(); !ended)
    log::error(log_target, "Game watcher error", {{"error", ended.error().message()}});
}

}  // namespace

bool has_dev_flag(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i)
    if (argv[i] != nullptr && std::string_view(argv[i]) == "--dev") return true;
  return false;
}

void setup(const AppHandle& app, bool dev_mode) { setup(app, make_app_state(dev_mode)); }

void setup(const AppHandle& app, std::shared_ptr<AppState> state) {
  // The watcher pointer is copied before the state is moved into the registry, which leaves the
  // local pointer empty.
  auto watcher = state->lol_watcher;
  app.registry->manage(std::move(state));
  spawn_task(spawn_game_watcher(app, std::move(watcher)));
}

Task<void> spawn_game_watcher(AppHandle app, std::shared_ptr<lol::LolWatcher> watcher) {
  spawn_task(forward_game_state(app, watcher->subscribe_game_state()));
  spawn_task(forward_damage_events(app, watcher->subscribe_damage()));
  spawn_task(poll_game(std::move(watcher)));
  log::info(log_target, "Game state watcher started");
  co_return;
}

}  // namespace pulsaran::app
