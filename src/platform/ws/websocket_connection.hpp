#pragma once
// A WebSocket client connection on Boost.Beast, split into a writer and a reader that two tasks
// may use at the same time.
//
//   auto connection = co_await ws::WebSocketConnection::connect("wss://host/path/?EIO=4");
//   if (!connection) log("WebSocket error: " + connection.error().text());
//   auto [writer, reader] = std::move(*connection).split();
//   co_await writer.send_text("40");
//   auto message = co_await reader.next();   // Text, Binary, Ping, Pong, Close, EndOfStream
//
// There are no time limits: connecting, reading and writing wait as long as the network does.
// Pings are answered by the connection at once, and the reader still sees each of them; a
// send_pong() with the payload of the latest ping so answered is absorbed, so the peer gets one
// pong per ping whether or not the application answers as well.

#include "platform/runtime/async_runtime.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace pulsaran::ws {

namespace detail {
class Connection;
struct Owner;
}  // namespace detail

struct WebSocketError {
  std::string description;  // e.g. "URL error: URL scheme not supported"
  const std::string& text() const { return description; }
};

struct WebSocketMessage {
  enum class Kind {
    Text,         // data: the text (valid UTF-8)
    Binary,       // data: the bytes
    Ping,         // data: the payload
    Pong,         // data: the payload
    Close,        // data: the reason; close_code: the code, 0 when the frame carried none
    EndOfStream,  // nothing more will come: the connection was closed
  };
  Kind kind = Kind::EndOfStream;
  std::string data;
  std::uint16_t close_code = 0;
};

struct WebSocketOptions {
  // PEM certificates trusted for "wss" in addition to the system store.
  std::string extra_root_certificates{};
};

class WebSocketWriter {
 public:
  WebSocketWriter(WebSocketWriter&&) noexcept = default;
  WebSocketWriter& operator=(WebSocketWriter&&) noexcept = default;
  ~WebSocketWriter();

  // One text message, written out before the task resumes.
  Task<std::expected<void, WebSocketError>> send_text(std::string text);
  // A Pong frame; the payload is at most 125 bytes.
  Task<std::expected<void, WebSocketError>> send_pong(std::string payload);
  // Sends a Close frame (code 1000) and returns; the closing handshake ends in the background.
  // Later sends fail.
  Task<std::expected<void, WebSocketError>> close();

 private:
  friend class WebSocketConnection;
  explicit WebSocketWriter(std::shared_ptr<detail::Owner> owner) : owner_(std::move(owner)) {}
  std::shared_ptr<detail::Owner> owner_;
};

class WebSocketReader {
 public:
  WebSocketReader(WebSocketReader&&) noexcept = default;
  WebSocketReader& operator=(WebSocketReader&&) noexcept = default;
  ~WebSocketReader();

  // The next message in arrival order. An error describes why reading failed (for instance
  // "WebSocket protocol error: Connection reset without closing handshake"); after a Close or
  // an error only EndOfStream follows. A task that is cancelled while waiting loses nothing.
  Task<std::expected<WebSocketMessage, WebSocketError>> next();

 private:
  friend class WebSocketConnection;
  explicit WebSocketReader(std::shared_ptr<detail::Owner> owner) : owner_(std::move(owner)) {}
  std::shared_ptr<detail::Owner> owner_;
};

class WebSocketConnection {
 public:
  // Opens a "ws" or "wss" URL: TCP, then TLS 1.2 or 1.3 for "wss" (certificates checked against
  // the system store, SNI set), then the opening handshake.
  static Task<std::expected<WebSocketConnection, WebSocketError>> connect(std::string url,
                                                                         WebSocketOptions options);
  // g++ 12 miscompiles a coroutine whose class-type parameter takes its default argument, so the
  // short form is a plain function that passes the default explicitly.
  static Task<std::expected<WebSocketConnection, WebSocketError>> connect(std::string url) {
    return connect(std::move(url), WebSocketOptions{});
  }

  // A placeholder without a connection (for containers and task results); its halves fail
  // every operation with "Trying to work with closed connection".
  WebSocketConnection() = default;

  // The connection is closed (without a Close frame) once both halves are gone.
  std::pair<WebSocketWriter, WebSocketReader> split() &&;

 private:
  explicit WebSocketConnection(std::shared_ptr<detail::Owner> owner) : owner_(std::move(owner)) {}
  std::shared_ptr<detail::Owner> owner_;
};

}  // namespace pulsaran::ws
