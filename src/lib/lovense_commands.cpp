// The page's commands on the Lovense link. The slot's lock is held only to store, take or copy
// the client handle (or, for the two reads, across the client's own brief lock), never across a
// connection attempt or a toy command's spacing wait.

#include <memory>
#include <utility>

#include "lib/commands.hpp"
#include "lib/forwarders.hpp"
#include "platform/http/url.hpp"
#include "platform/log/log.hpp"

namespace pulsaran::app {
namespace {

Task<std::shared_ptr<lovense::LovenseClient>> stored_client(const AppState& state) {
  auto slot = co_await state.lovense_client->read();
  co_return *slot;
}

CommandResult done(const std::expected<void, lovense::LovenseError>& outcome) {
  if (!outcome) return std::unexpected(outcome.error().to_string());
  return json_null();
}

}  // namespace

Task<CommandResult> lovense_connect(AppHandle app, const AppState& state) {
  lovense::LovenseConfig config(state.server_url);
  log::debug(log_target, "Lovense config created",
             {{"uid", config.uid}, {"server_url", http::without_credentials(config.server_url)}});
  auto client = std::make_shared<lovense::LovenseClient>(std::move(config));
  // Subscribed before connecting, so the page sees this attempt's "Connecting" too.
  spawn_task(forward_lovense_events(std::move(app), client->subscribe()));

  if (auto connected = co_await client->connect(); !connected) co_return std::unexpected(connected.error().to_string());
  // An earlier client is only let go, not disconnected: its connection ends on its own.
  auto slot = co_await state.lovense_client->write();
  *slot = std::move(client);
  co_return json_null();
}

Task<CommandResult> lovense_disconnect(const AppState& state) {
  std::shared_ptr<lovense::LovenseClient> client;
  {
    auto slot = co_await state.lovense_client->write();
    client = std::exchange(*slot, nullptr);
  }
  if (client) co_await client->disconnect();
  log::info(log_target, "Lovense disconnected");
  co_return json_null();
}

Task<CommandResult> lovense_vibrate(const AppState& state, std::uint8_t intensity, std::uint32_t duration_sec) {
  const auto client = co_await stored_client(state);
  if (!client) co_return std::unexpected(std::string(NOT_CONNECTED));
  const auto sent = co_await client->vibrate(intensity, duration_sec);
  if (sent) log::debug(log_target, "Vibrate command sent", {{"intensity", intensity}, {"duration_sec", duration_sec}});
  co_return done(sent);
}

Task<CommandResult> lovense_stop(const AppState& state) {
  const auto client = co_await stored_client(state);
  if (!client) co_return std::unexpected(std::string(NOT_CONNECTED));
  const auto sent = co_await client->stop();
  if (sent) log::debug(log_target, "Stop command sent");
  co_return done(sent);
}

Task<CommandResult> lovense_get_toys(const AppState& state) {
  std::vector<lovense::Toy> toys;
  {
    auto slot = co_await state.lovense_client->read();
    if (*slot) toys = co_await (*slot)->get_toys();
  }
  co_return json_result(toys);
}

Task<CommandResult> lovense_get_status(const AppState& state) {
  auto status = lovense::ConnectionStatus::Disconnected;
  {
    auto slot = co_await state.lovense_client->read();
    if (*slot) status = co_await (*slot)->get_status();
  }
  co_return json_result(std::string(lovense::to_string(status)));
}

}  // namespace pulsaran::app
