#include "platform/ws/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/error.hpp>

namespace pulsaran::ws::detail {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

namespace {

// A peer may send any number of pings while one message is read; beyond this many unread control
// frames the reader is not told of more (the stream still answers the pings).
constexpr std::size_t max_unread_controls = 64;

const WebSocketError closed_error{"Trying to work with closed connection"};
const WebSocketError cancelled_error{"operation cancelled"};

}  // namespace

WebSocketError describe_failure(const boost::system::error_code& ec) {
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
    return {"WebSocket protocol error: Connection reset without closing handshake"};
  if (ec == websocket::error::closed) return closed_error;
  if (ec.category() == websocket::make_error_code(websocket::error::closed).category())
    return {"WebSocket protocol error: " + ec.message()};
  return {"IO error: " + ec.message()};
}

Connection::Connection(Strand strand) : strand_(strand), arrival_(strand_, 1), write_lock_(strand_, 1) {}

void Connection::push(WebSocketMessage message) {
  arrived_.push_back(std::move(message));
  arrival_.try_send(boost::system::error_code{});
}

void Connection::on_control(websocket::frame_type kind, std::string_view payload) {
  switch (kind) {
    case websocket::frame_type::ping:
      // The stream has queued its pong already; remember it so the application's own answer
      // does not put a second one on the wire.
      answered_ping_ = std::string(payload);
      if (arrived_.size() < max_unread_controls) push({WebSocketMessage::Kind::Ping, std::string(payload)});
      break;
    case websocket::frame_type::pong:
      if (arrived_.size() < max_unread_controls) push({WebSocketMessage::Kind::Pong, std::string(payload)});
      break;
    case websocket::frame_type::close: {
      // Told at once: the rest of the closing handshake may take a while.
      close_seen_ = true;
      auto reason = close_reason();
      push({WebSocketMessage::Kind::Close, std::string(reason.reason.data(), reason.reason.size()),
            static_cast<std::uint16_t>(reason.code)});
      break;
    }
  }
}

Task<void> Connection::pump([[maybe_unused]] std::shared_ptr<Connection> self) {
  boost::beast::flat_buffer buffer;
  bool is_text = false;
  auto ec = co_await read_message(buffer, is_text);
  reading_ = false;
  if (!ec) {
    push({is_text ? WebSocketMessage::Kind::Text : WebSocketMessage::Kind::Binary,
          boost::beast::buffers_to_string(buffer.data())});
    co_return;
  }
  ended_ = true;
  // Once either side closed, whatever ends the read is part of closing, not a failure.
  if (!close_seen_ && !close_sent_) read_failure_ = describe_failure(ec);
  arrival_.try_send(boost::system::error_code{});
}

Task<std::expected<WebSocketMessage, WebSocketError>> Connection::next() {
  auto self = shared_from_this();
  while (true) {
    if (!arrived_.empty()) {
      WebSocketMessage message = std::move(arrived_.front());
      arrived_.pop_front();
      co_return message;
    }
    if (read_failure_) co_return std::unexpected(*std::exchange(read_failure_, std::nullopt));
    if (ended_) co_return WebSocketMessage{WebSocketMessage::Kind::EndOfStream, {}, 0};
    // Reading runs apart from the caller, so that a caller who stops waiting (a lost race)
    // leaves the stream intact for the next read and for closing.
    if (!reading_) {
      reading_ = true;
      asio::co_spawn(strand_, pump(self), asio::detached);
    }
    auto [ec] = co_await arrival_.async_receive(as_result);
    if (ec) co_return std::unexpected(cancelled_error);
  }
}

Task<std::expected<void, WebSocketError>> Connection::write(Write kind, std::string data) {
  auto self = shared_from_this();
  if (kind == Write::Pong && data.size() > 125)
    co_return std::unexpected(WebSocketError{"WebSocket protocol error: Control frame too big (payload must be 125 bytes or less)"});
  if (close_sent_ || close_seen_ || !is_open()) co_return std::unexpected(closed_error);
  auto [lock_ec] = co_await write_lock_.async_send(boost::system::error_code{}, as_result);
  if (lock_ec) co_return std::unexpected(cancelled_error);
  if (close_sent_ || close_seen_ || !is_open()) {
    release_write_lock();
    co_return std::unexpected(closed_error);
  }

  boost::system::error_code ec;
  switch (kind) {
    case Write::Text:
      ec = co_await write_text(data);
      break;
    case Write::Pong:
      if (answered_ping_ == data) {
        answered_ping_.reset();
        break;
      }
      ec = co_await write_pong(data);
      break;
    case Write::Close:
      close_sent_ = true;
      closing_ = true;
      // The handshake finishes in the background and gives the lock back when done.
      asio::co_spawn(strand_, closing(self), asio::detached);
      co_return std::expected<void, WebSocketError>();
  }
  release_write_lock();
  if (ec) co_return std::unexpected(describe_failure(ec));
  co_return std::expected<void, WebSocketError>();
}

Task<void> Connection::closing([[maybe_unused]] std::shared_ptr<Connection> self) {
  auto ec = co_await close_handshake();
  closing_ = false;
  release_write_lock();
  if (abandoned_) close_socket();
  // The peer's answer is consumed by the handshake when no read was waiting for it.
  if (!ec && !close_seen_) {
    close_seen_ = true;
    auto reason = close_reason();
    push({WebSocketMessage::Kind::Close, std::string(reason.reason.data(), reason.reason.size()),
          static_cast<std::uint16_t>(reason.code)});
  }
  ended_ = true;
  arrival_.try_send(boost::system::error_code{});
}

void Connection::release_write_lock() {
  write_lock_.try_receive([](boost::system::error_code) {});
}

void Connection::shut_down() {
  abandoned_ = true;
  // A writer closed and dropped at once (a disconnect) still completes the handshake.
  if (closing_) return;
  close_socket();
  ended_ = true;
}

Owner::~Owner() {
  if (!connection) return;
  Strand strand = connection->strand();
  asio::dispatch(strand, [connection = std::move(connection)] { connection->shut_down(); });
}

}  // namespace pulsaran::ws::detail
