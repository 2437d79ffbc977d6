#pragma once
// LovenseClient: one connection to the Lovense service. It authenticates against the program's
// backend, opens the Socket.IO WebSocket the backend names, hands the reading side to its reader
// task, holds the status and the toy list, publishes every change as a LovenseEvent, and sends
// toy commands, at least 100 ms apart, while the toys are connected.
//
//   auto client = std::make_shared<LovenseClient>(LovenseConfig(server_url));
//   auto events = client->subscribe();
//   if (auto connected = co_await client->connect(); !connected) show(connected.error().to_string());
//   ... co_await client->vibrate(12, 1);
//   co_await client->disconnect();
//
// Shared by reference count between its users; every operation may run from several tasks at
// once, and none holds two of the client's locks at a time.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lovense/error.hpp"
#include "lovense/event.hpp"
#include "lovense/models.hpp"
#include "lovense/receive_loop.hpp"
#include "platform/runtime/async_runtime.hpp"
#include "platform/runtime/async_rw_lock.hpp"
#include "platform/runtime/broadcast_channel.hpp"
#include "platform/runtime/stop_token.hpp"
#include "platform/util/clock.hpp"

namespace pulsaran::lovense {

// The WebSocket address of the service from the backend's answer: "http(s)://" becomes
// "ws(s)://" wherever it occurs, the path goes before the Engine.IO query, and the answer's own
// query (if any) follows it.
std::string websocket_url(std::string_view socket_io_url, std::string_view socket_io_path);

// Where the command spacing reads the time and waits: the monotonic clock and a real sleep,
// unless a test hands in a clock it moves by hand.
struct CommandClock {
  std::function<util::MonotonicClock::time_point()> now = &util::monotonic_now;
  std::function<Task<void>(util::MonotonicClock::duration)> sleep = &sleep_for;
};

class LovenseClient {
 public:
  explicit LovenseClient(LovenseConfig config, CommandClock clock = {});
  LovenseClient(const LovenseClient&) = delete;
  LovenseClient& operator=(const LovenseClient&) = delete;

  const LovenseConfig& config() const { return config_; }

  // Authenticates, opens the WebSocket and starts the reader task; runs in the log span
  // "connect". On failure the status is back to Disconnected. Call it once per client.
  Task<std::expected<void, LovenseError>> connect();

  // Stores the status and publishes StatusChanged, also when the value did not change.
  Task<void> set_status(ConnectionStatus status);

  // Sends one command as "basicapi_send_toy_command_ts". Refused with NotConnected unless the
  // toys are connected; commands of all callers leave at least 100 ms apart, in arrival order.
  Task<std::expected<void, LovenseError>> send_command(ToyCommand command);
  Task<std::expected<void, LovenseError>> vibrate(std::uint8_t intensity, std::uint32_t duration_sec);
  Task<std::expected<void, LovenseError>> stop();

  Task<ConnectionStatus> get_status() const;
  Task<std::vector<Toy>> get_toys() const;

  // A receiver of the events published from now on.
  BroadcastReceiver<LovenseEvent> subscribe() const { return event_tx_.subscribe(); }

  // Stops the reader and ping tasks, closes the WebSocket and sets Disconnected. Never fails;
  // may come at any time, any number of times.
  Task<void> disconnect();

 private:
  LovenseConfig config_;
  std::shared_ptr<StatusCell> status_;
  std::shared_ptr<ToyList> toys_;
  EventSender event_tx_;
  std::shared_ptr<WriterSlot> ws_writer_;
  StopToken cancel_token_;
  CommandClock clock_;
  // Held across the spacing sleep, so commands pass it one at a time.
  AsyncRwLock<util::MonotonicClock::time_point> last_command_at_;
};

}  // namespace pulsaran::lovense
