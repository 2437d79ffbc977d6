#include "ws/loopback_websocket_server.hpp"

#include "support/test_tls.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <thread>

namespace pulsaran::ws::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
// Completion token that returns (error_code, results...) as a tuple instead of throwing, so each
// coroutine checks ec and simply returns when a peer goes away.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

struct LoopbackWebSocketServer::State {
  Tls tls = Tls::Off;
  // Concurrency hint 1 matches the single thread that runs this context.
  asio::io_context io{1};
  asio::ssl::context tls_context{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::string> events;
  std::vector<std::string> targets;
  std::vector<std::vector<std::pair<std::string, std::string>>> headers;

  // Appends under the mutex and notifies every waiter, so wait_for_events re-checks its count.
  void record(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
    changed.notify_all();
  }

  // Ends on the first accept error. Each stream goes into a shared_ptr handed to its own detached
  // coroutine, so the loop returns to accepting at once while the stream lives as long as its
  // coroutine.
  asio::awaitable<void> accept_loop() {
    while (true) {
      auto [ec, socket] = co_await acceptor.async_accept(as_result);
      if (ec) co_return;
      if (tls == Tls::On) {
        auto ws = std::make_shared<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(std::move(socket), tls_context);
        asio::co_spawn(io, serve_tls(ws), asio::detached);
      } else {
        auto ws = std::make_shared<websocket::stream<beast::tcp_stream>>(std::move(socket));
        asio::co_spawn(io, serve(ws), asio::detached);
      }
    }
  }

  // A failed TLS handshake ends the connection before anything is recorded.
  asio::awaitable<void> serve_tls(std::shared_ptr<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> ws) {
    auto [ec] = co_await ws->next_layer().async_handshake(asio::ssl::stream_base::server, as_result);
    if (!ec) co_await serve(ws);
  }

  template <class Ws>
  asio::awaitable<void> serve(std::shared_ptr<Ws> ws) {
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    // Reads the upgrade request itself rather than letting async_accept do it, so the target and
    // headers can be recorded and /refuse can be answered by closing.
    auto [read_ec, read_size] = co_await beast::http::async_read(ws->next_layer(), buffer, request, as_result);
    if (read_ec) co_return;
    {
      std::lock_guard lock(mutex);
      targets.emplace_back(request.target());
      std::vector<std::pair<std::string, std::string>> lines;
      for (const auto& field : request) lines.emplace_back(field.name_string(), field.value());
      headers.push_back(std::move(lines));
    }
    if (request.target() == "/refuse") co_return;  // no upgrade: the client sees the connection end
    auto [accept_ec] = co_await ws->async_accept(request, as_result);
    if (accept_ec) co_return;
    // The callback is stored inside the stream, so it captures a plain pointer rather than ws. For
    // a Close frame, it records the code the stream parsed into reason().
    ws->control_callback([this, raw = ws.get()](websocket::frame_type kind, beast::string_view payload) {
      switch (kind) {
        case websocket::frame_type::ping: record("ping:" + std::string(payload)); break;
        case websocket::frame_type::pong: record("pong:" + std::string(payload)); break;
        case websocket::frame_type::close: record("close:" + std::to_string(raw->reason().code)); break;
      }
    });
    // end keeps the read error that stopped the loop. When a command breaks the loop instead, end
    // stays a default error_code, so the event is "end:" plus that code's message rather than
    // plain "end".
    boost::system::error_code end;
    while (true) {
      // A fresh buffer per message, so one message never carries bytes left over from the previous
      // one.
      beast::flat_buffer message;
      auto [ec, size] = co_await ws->async_read(message, as_result);
      if (ec) {
        end = ec;
        break;
      }
      std::string text = beast::buffers_to_string(message.data());
      record("text:" + text);
      boost::system::error_code write_ec;
      if (text.starts_with("echo ")) {
        // text and binary choose the frame type of the next write, and the command word is
        // stripped: "echo hi" sends "hi".
        ws->text(true);
        std::tie(write_ec, size) = co_await ws->async_write(asio::buffer(text.substr(5)), as_result);
      } else if (text.starts_with("binary ")) {
        ws->binary(true);
        std::tie(write_ec, size) = co_await ws->async_write(asio::buffer(text.substr(7)), as_result);
      } else if (text.starts_with("ping ")) {
        websocket::ping_data payload;
        // Everything after "ping " becomes the payload, so "ping " alone sends an empty Ping.
        payload.assign(text.data() + 5, text.size() - 5);
        std::tie(write_ec) = co_await ws->async_ping(payload, as_result);
      } else if (text == "close") {
        // Close code 1000 with reason "bye" is what the client test sees as "close:bye:1000".
        std::tie(write_ec) = co_await ws->async_close(websocket::close_reason(websocket::close_code::normal, "bye"), as_result);
        break;
      } else if (text == "drop") {
        // Closes the lowest TCP socket beneath any TLS layer, so the client sees the connection
        // end with neither a Close frame nor a TLS shutdown.
        beast::get_lowest_layer(*ws).socket().close();
        break;
      }
      if (write_ec) break;
    }
    // error::closed means the closing handshake completed and is recorded as plain "end". Any
    // other cause adds the error text, e.g. "end:End of file" when the peer just disconnects.
    record(end == websocket::error::closed ? "end" : "end:" + end.message());
  }
};

// Port 0 lets the OS pick a free port, which is read back after bind for url(). The TLS context is
// replaced before accept_loop is spawned, because accepted TLS streams are built from it. The
// thread gets a raw State pointer, and state_ stays alive until the destructor has joined it.
LoopbackWebSocketServer::LoopbackWebSocketServer(Tls tls) : state_(std::make_shared<State>()) {
  state_->tls = tls;
  if (tls == Tls::On) state_->tls_context = testkit::make_server_tls_context();
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  state_->port = state_->acceptor.local_endpoint().port();
  asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
  state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

// Stopping the context makes run() return, and join waits for that before state_ and its sockets
// are destroyed.
LoopbackWebSocketServer::~LoopbackWebSocketServer() {
  state_->io.stop();
  state_->thread.join();
}

std::uint16_t LoopbackWebSocketServer::port() const { return state_->port; }

std::string LoopbackWebSocketServer::url(const std::string& target) const {
  return std::string(state_->tls == Tls::On ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) + target;
}

std::vector<std::string> LoopbackWebSocketServer::events() const {
  std::lock_guard lock(state_->mutex);
  return state_->events;
}

std::vector<std::string> LoopbackWebSocketServer::wait_for_events(std::size_t count) const {
  std::unique_lock lock(state_->mutex);
  // Gives up after 20 s instead of hanging and returns whatever events exist by then, so a
  // caller's ElementsAre check shows what did arrive.
  state_->changed.wait_for(lock, std::chrono::seconds(20), [&] { return state_->events.size() >= count; });
  return state_->events;
}

std::vector<std::string> LoopbackWebSocketServer::handshake_targets() const {
  std::lock_guard lock(state_->mutex);
  return state_->targets;
}

std::vector<std::vector<std::pair<std::string, std::string>>> LoopbackWebSocketServer::handshake_headers() const {
  std::lock_guard lock(state_->mutex);
  return state_->headers;
}

}  // namespace pulsaran::ws::testing
