/*
 * Drives one connection's life and its command path. connect moves the status to Connecting and
 * authenticates with a size-capped HTTP client. It then derives the WebSocket address, splits the
 * socket, stores the writer in the shared slot and hands the reader to run_reader; after that the
 * reader task moves the status as the service speaks. send_command checks the status, waits out
 * the spacing under the last_command_at_ write lock, and writes through the writer slot.
 * disconnect cancels the token, closes and empties the slot, then publishes Disconnected.
 */
#include "lovense/client.hpp"

#include <chrono>
#include <utility>

#include "lovense/auth.hpp"
#include "lovense/socketio.hpp"
#include "platform/http/http_client.hpp"
#include "platform/log/log.hpp"
#include "platform/ws/websocket_connection.hpp"

namespace pulsaran::lovense {
namespace {

constexpr std::string_view kTarget = "pulsaran_lib::lovense::client";
constexpr std::size_t kEventCapacity = 100;
constexpr auto kCommandSpacing = std::chrono::milliseconds(100);
// The backend answers with three short texts; nothing it says may cost more than this.
constexpr std::size_t kMaxAuthBody = std::size_t{1} << 20;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string websocket_url(std::string_view socket_io_url, std::string_view socket_io_path) {
  std::string url(socket_io_url);
  replace_all(url, "https://", "wss://");
  replace_all(url, "http://", "ws://");
  const std::size_t question = url.find('?');
  const std::string_view base = std::string_view(url).substr(0, question);
  const std::string_view query = question == std::string::npos ? std::string_view() : std::string_view(url).substr(question + 1);
  std::string out;
  out.reserve(url.size() + socket_io_path.size() + 32);
  out.append(base).append(socket_io_path).append("/?EIO=4&transport=websocket");
  if (!query.empty()) out.append("&").append(query);
  return out;
}

LovenseClient::LovenseClient(LovenseConfig config, CommandClock clock)
    : config_(std::move(config)),
      status_(std::make_shared<StatusCell>(ConnectionStatus::Disconnected)),
      toys_(std::make_shared<ToyList>()),
      // The first receiver goes at once: only subscribers see events.
      event_tx_(broadcast_channel<LovenseEvent>(kEventCapacity).first),
      ws_writer_(std::make_shared<WriterSlot>()),
      clock_(std::move(clock)),
      last_command_at_(clock_.now()) {}

Task<std::expected<void, LovenseError>> LovenseClient::connect() {
  const log::Span span("connect");
  co_await set_status(ConnectionStatus::Connecting);

  // No time limit: a slow backend holds Connecting until the network gives up.
  auto client = http::HttpClient::create({.max_body_size = kMaxAuthBody});
  // Every failure path resets the status to Disconnected before returning, so a failed connect
  // never leaves Connecting behind.
  if (!client) {
    co_await set_status(ConnectionStatus::Disconnected);
    co_return std::unexpected(LovenseError::Http{std::move(client.error())});
  }
  auto answer = co_await authenticate(*client, config_.server_url, config_.uid, config_.uname, &span);
  if (!answer) {
    co_await set_status(ConnectionStatus::Disconnected);
    co_return std::unexpected(std::move(answer.error()));
  }

  std::string url = websocket_url(answer->socket_io_url, answer->socket_io_path);
  span.info(kTarget, "Connecting to WebSocket");
  // Passed explicitly: g++ 12 mishandles a coroutine's defaulted class-type argument.
  ws::WebSocketOptions options;
  auto connection = co_await ws::WebSocketConnection::connect(std::move(url), std::move(options));
  if (!connection) {
    co_await set_status(ConnectionStatus::Disconnected);
    co_return std::unexpected(LovenseError::WebSocket{std::move(connection.error().description)});
  }
  // The writer goes into the slot before the reader task starts; otherwise the reply "40" to the
  // service's first packet would find an empty slot and be dropped.
  auto [writer, reader] = std::move(*connection).split();
  {
    auto guard = co_await ws_writer_->lock();
    *guard = std::move(writer);
  }
  // The reader task gets its own copies of the shared handles, and this is the token that
  // disconnect cancels.
  spawn_task(run_reader(std::move(reader), ReaderHandles{status_, toys_, event_tx_, ws_writer_}, cancel_token_));
  co_return std::expected<void, LovenseError>();
}

Task<void> LovenseClient::set_status(ConnectionStatus status) { co_await notify_status(*status_, event_tx_, status); }

Task<std::expected<void, LovenseError>> LovenseClient::send_command(ToyCommand command) {
  const ConnectionStatus status = co_await get_status();
  // Connecting and WaitingForQrScan are refused here too, before any spacing wait.
  if (status != ConnectionStatus::Connected) co_return std::unexpected(LovenseError::NotConnected{});
  {
    // Everyone queues here, so commands of all callers leave in arrival order, spaced out.
    auto last = co_await last_command_at_.write();
    // Example: the last command left at t=0 and a new one arrives at t=30 ms, so it sleeps 70 ms
    // and then records t≈100 ms. The write guard is held through the sleep, so the next caller
    // queues behind it.
    const auto elapsed = clock_.now() - *last;
    if (elapsed < kCommandSpacing) co_await clock_.sleep(kCommandSpacing - elapsed);
    *last = clock_.now();
  }
  std::string frame = encode_event("basicapi_send_toy_command_ts", command);
  auto guard = co_await ws_writer_->lock();
  // The status lock was released earlier, so the slot can be empty even though the status read
  // Connected, for example after a disconnect in between.
  if (!*guard) co_return std::unexpected(LovenseError::NotConnected{});
  auto sent = co_await (*guard)->send_text(std::move(frame));
  if (!sent) {
    co_return std::unexpected(LovenseError::WebSocket{std::move(sent.error().description)});
  }
  co_return std::expected<void, LovenseError>();
}

Task<std::expected<void, LovenseError>> LovenseClient::vibrate(std::uint8_t intensity, std::uint32_t duration_sec) {
  auto sent = co_await send_command(ToyCommand::vibrate(intensity, duration_sec));
  co_return sent;
}

Task<std::expected<void, LovenseError>> LovenseClient::stop() {
  auto sent = co_await send_command(ToyCommand::stop());
  co_return sent;
}

Task<ConnectionStatus> LovenseClient::get_status() const {
  auto guard = co_await status_->read();
  co_return *guard;
}

// The caller gets a copy taken under the read lock, so later device updates do not change it.
Task<std::vector<Toy>> LovenseClient::get_toys() const {
  auto guard = co_await toys_->read();
  co_return *guard;
}

Task<void> LovenseClient::disconnect() {
  // The token is cancelled before the close, so the reader and ping tasks racing on it stop
  // instead of reacting to the socket going away.
  cancel_token_.cancel();
  {
    auto guard = co_await ws_writer_->lock();
    if (*guard) {
      auto closed = co_await (*guard)->close();
      (void)closed;  // the connection goes either way
      // Emptying the slot makes later sends from commands, the reader and the ping task find no
      // writer.
      guard->reset();
    }
  }
  // This is published even when no connection was ever made, so each repeated call sends its own
  // StatusChanged.
  co_await set_status(ConnectionStatus::Disconnected);
}

}  // namespace pulsaran::lovense
