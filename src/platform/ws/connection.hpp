#pragma once
// The shared state behind one WebSocketWriter / WebSocketReader pair. Everything in it runs on
// one strand: Beast allows one read and one write in flight, started from one strand, so the
// public calls hop onto the strand, and writes queue behind a one-slot channel used as a lock.

#include "platform/ws/websocket_connection.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <deque>
#include <optional>

namespace pulsaran::ws::detail {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  enum class Write { Text, Pong, Close };

  explicit Connection(Strand strand);
  virtual ~Connection() = default;

  const Strand& strand() const { return strand_; }

  // Coroutines that must be started on the strand (see WebSocketWriter / WebSocketReader).
  Task<std::expected<void, WebSocketError>> write(Write kind, std::string data);
  Task<std::expected<WebSocketMessage, WebSocketError>> next();
  // For when the last writer and reader are gone: closes the socket at once (pending operations
  // end with errors), or, during our closing handshake, once that handshake is over. On the strand.
  void shut_down();

 protected:
  // Called by the stream's control callback, on the strand, while a read is in progress.
  void on_control(boost::beast::websocket::frame_type kind, std::string_view payload);

  // The stream operations, by transport. On the strand.
  virtual Task<boost::system::error_code> read_message(boost::beast::flat_buffer& buffer, bool& is_text) = 0;
  virtual Task<boost::system::error_code> write_text(const std::string& text) = 0;
  virtual Task<boost::system::error_code> write_pong(const std::string& payload) = 0;
  virtual Task<boost::system::error_code> close_handshake() = 0;
  virtual void close_socket() = 0;
  virtual bool is_open() const = 0;
  virtual boost::beast::websocket::close_reason close_reason() const = 0;

 private:
  // `self` keeps the connection alive while the operation runs in the background.
  Task<void> pump(std::shared_ptr<Connection> self);
  Task<void> closing(std::shared_ptr<Connection> self);
  void push(WebSocketMessage message);
  void release_write_lock();

  Strand strand_;
  std::deque<WebSocketMessage> arrived_;
  std::optional<WebSocketError> read_failure_;
  boost::asio::experimental::channel<void(boost::system::error_code)> arrival_;
  boost::asio::experimental::channel<void(boost::system::error_code)> write_lock_;
  bool reading_ = false;
  bool ended_ = false;        // nothing more will be read
  bool close_seen_ = false;   // the peer's Close frame arrived
  bool close_sent_ = false;   // our Close frame went out (or is going out)
  bool closing_ = false;      // our closing handshake is under way
  bool abandoned_ = false;    // no writer or reader is left
  std::optional<std::string> answered_ping_;  // payload of the latest ping the stream answered
};

// The description of a failed stream operation, as users read it.
WebSocketError describe_failure(const boost::system::error_code& ec);

// Keeps the connection open while a writer or reader exists; closes it when the last one goes.
struct Owner {
  std::shared_ptr<Connection> connection;
  Owner() = default;
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  ~Owner();
};

// Opens the connection: resolve, TCP, TLS for "wss", then the opening handshake.
Task<std::expected<std::shared_ptr<Connection>, WebSocketError>> open(std::string url, WebSocketOptions options);

}  // namespace pulsaran::ws::detail
