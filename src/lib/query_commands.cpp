// The page's read-only commands: answers from the watcher, the bridge and the game client.

#include <utility>

#include "lib/commands.hpp"
#include "lol/client.hpp"

namespace pulsaran::app {

CommandResult is_dev_mode(const AppState& state) { return json_result(state.dev_mode); }

Task<CommandResult> lol_get_game_state(const AppState& state) {
  co_return json_result(co_await state.lol_watcher->get_state());
}

Task<CommandResult> lol_is_game_running(const AppState& state) {
  const auto current = co_await state.lol_watcher->get_state();
  co_return json_result(current.inGame);
}

Task<CommandResult> lol_get_active_player(const AppState& state) {
  // A client of its own per call: nothing is cached between calls.
  auto client = lol::LolClient::create(state.game.live_client_base_url);
  if (!client) co_return std::unexpected(client.error().message());
  auto player = co_await client->get_active_player();
  if (!player) co_return std::unexpected(player.error().message());
  co_return json_result(*player);
}

}  // namespace pulsaran::app
