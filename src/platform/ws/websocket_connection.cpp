/*
 * Opens client connections and carries out the public writer and reader calls. open parses the
 * URL, resolves the host on a new strand and connects over TCP; for wss it then builds a verifying
 * TLS context, sets SNI and runs the TLS handshake, before the WebSocket upgrade. Transport adapts
 * Connection's stream hooks to a Beast stream over either transport. connect wraps the result in
 * one Owner that split gives to both halves, and each call runs Connection's coroutine on the
 * connection's strand.
 */
#include "platform/ws/websocket_connection.hpp"

#include "platform/http/status_text.hpp"
#include "platform/ws/connection.hpp"
#include "platform/ws/websocket_url.hpp"
#include "platform/runtime/run_on.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <arpa/inet.h>

namespace pulsaran::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace detail {
namespace {

// Awaited operations hand back their error code in a tuple instead of throwing, so each failure
// can be mapped to a WebSocketError.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// NextLayer is beast::tcp_stream for ws and TlsStream for wss; both constructors build ws_ on the
// connection's strand, so Beast's handlers run there.
template <class NextLayer>
class Transport final : public Connection {
 public:
  explicit Transport(Strand strand) : Connection(strand), ws_(strand) {}
  Transport(Strand strand, std::unique_ptr<asio::ssl::context> tls)
      : Connection(strand), tls_(std::move(tls)), ws_(strand, *tls_) {}

  websocket::stream<NextLayer>& ws() { return ws_; }

  // Called only after a successful opening handshake; from then on each control frame seen during
  // an async_read reaches on_control.
  void opened() {
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      on_control(kind, std::string_view(payload.data(), payload.size()));
    });
    // Bounds only the closing handshake, so that a peer that never answers our Close frame
    // cannot keep the socket open for ever. Nothing else on an open stream has a time limit.
    ws_.set_option(websocket::stream_base::timeout{std::chrono::seconds(5), websocket::stream_base::none(), false});
  }

 private:
  // Reads one complete message, however many frames it spans, into buffer; the byte count is
  // dropped because buffer already holds the data.
  Task<boost::system::error_code> read_message(beast::flat_buffer& buffer, bool& is_text) override {
    auto [ec, size] = co_await ws_.async_read(buffer, as_result);
    is_text = ws_.got_text();
    co_return ec;
  }

  // The stream keeps text mode as a setting, so it is set before every write; the whole string
  // goes out as one message.
  Task<boost::system::error_code> write_text(const std::string& text) override {
    ws_.text(true);
    auto [ec, size] = co_await ws_.async_write(asio::buffer(text), as_result);
    co_return ec;
  }

  // ping_data holds at most 125 bytes; Connection::write turns away longer Pong payloads before
  // this runs.
  Task<boost::system::error_code> write_pong(const std::string& payload) override {
    websocket::ping_data data;
    data.assign(payload.data(), payload.size());
    auto [ec] = co_await ws_.async_pong(data, as_result);
    co_return ec;
  }

  Task<boost::system::error_code> close_handshake() override {
    auto [ec] = co_await ws_.async_close(websocket::close_code::normal, as_result);
    co_return ec;
  }

  // Closes the bottom TCP socket without a TLS or WebSocket goodbye; the error is discarded.
  void close_socket() override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  websocket::close_reason close_reason() const override { return ws_.reason(); }
  bool is_open() const override { return ws_.is_open(); }

  std::unique_ptr<asio::ssl::context> tls_;  // before ws_: the stream refers to it
  websocket::stream<NextLayer> ws_;
};

// True for an IPv4 or IPv6 literal; the URL parser strips IPv6 brackets, so "::1" counts, and 16
// bytes fit either form.
bool is_ip_address(const std::string& host) {
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// The extra PEM roots load only if the system store loaded; either failure yields "TLS error:
// ...", and verify_peer makes an unverifiable certificate fail the TLS handshake.
std::expected<std::unique_ptr<asio::ssl::context>, WebSocketError> make_tls_context(const WebSocketOptions& options) {
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(context->native_handle(), TLS1_3_VERSION);
  boost::system::error_code ec;
  context->set_default_verify_paths(ec);
  if (!ec && !options.extra_root_certificates.empty())
    context->add_certificate_authority(asio::buffer(options.extra_root_certificates), ec);
  if (ec) return std::unexpected(WebSocketError{"TLS error: " + ec.message()});
  context->set_verify_mode(asio::ssl::verify_peer);
  return context;
}

// Runs the HTTP upgrade on a connected (and, for wss, TLS-secured) transport and sorts failures: a
// refused upgrade, a stream ended mid-handshake, then everything else via describe_failure.
template <class NextLayer>
Task<std::expected<std::shared_ptr<Connection>, WebSocketError>> handshake(std::shared_ptr<Transport<NextLayer>> transport,
                                                                        const WebSocketUrl& url) {
  auto& ws = transport->ws();
  // Beast would announce itself in a User-Agent header; the request carries only what the
  // protocol needs.
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
  // Kept so that a refused upgrade can report its status, e.g. 404 as "HTTP error: " plus
  // status_text(404).
  websocket::response_type response;
  auto [ec] = co_await ws.async_handshake(response, url.host_header, url.target, as_result);
  if (ec == websocket::error::upgrade_declined)
    co_return std::unexpected(WebSocketError{"HTTP error: " + http::status_text(static_cast<std::uint16_t>(response.result_int()))});
  if (ec == beast::http::error::end_of_stream)
    co_return std::unexpected(WebSocketError{"WebSocket protocol error: Handshake not finished"});
  if (ec) co_return std::unexpected(describe_failure(ec));
  transport->opened();
  co_return std::shared_ptr<Connection>(std::move(transport));
}

}  // namespace

Task<std::expected<std::shared_ptr<Connection>, WebSocketError>> open(std::string text, WebSocketOptions options) {
  auto url = parse_websocket_url(text);
  if (!url) co_return std::unexpected(WebSocketError{url.error()});
  // A fresh strand on the caller's executor; the resolver, socket and stream are all built on it.
  Strand strand = asio::make_strand(co_await asio::this_coro::executor);

  tcp::resolver resolver(strand);
  auto [resolve_ec, endpoints] = co_await resolver.async_resolve(url->host, std::to_string(url->port), as_result);
  if (resolve_ec) co_return std::unexpected(WebSocketError{"IO error: " + resolve_ec.message()});

  if (!url->secure) {
    auto transport = std::make_shared<Transport<beast::tcp_stream>>(strand);
    auto [ec, endpoint] = co_await beast::get_lowest_layer(transport->ws()).async_connect(endpoints, as_result);
    if (ec) co_return std::unexpected(WebSocketError{"IO error: " + ec.message()});
    co_return co_await handshake(std::move(transport), *url);
  }

  auto context = make_tls_context(options);
  if (!context) co_return std::unexpected(context.error());
  auto transport = std::make_shared<Transport<TlsStream>>(strand, std::move(*context));
  auto [ec, endpoint] = co_await beast::get_lowest_layer(transport->ws()).async_connect(endpoints, as_result);
  if (ec) co_return std::unexpected(WebSocketError{"IO error: " + ec.message()});
  auto& tls = transport->ws().next_layer();
  // SNI carries names only; an address is checked against the certificate all the same.
  if (!is_ip_address(url->host)) SSL_set_tlsext_host_name(tls.native_handle(), url->host.c_str());
  tls.set_verify_callback(asio::ssl::host_name_verification(url->host));
  auto [tls_ec] = co_await tls.async_handshake(asio::ssl::stream_base::client, as_result);
  if (tls_ec) co_return std::unexpected(WebSocketError{"TLS error: " + tls_ec.message()});
  co_return co_await handshake(std::move(transport), *url);
}

}  // namespace detail

Task<std::expected<WebSocketConnection, WebSocketError>> WebSocketConnection::connect(std::string url,
                                                                                   WebSocketOptions options) {
  auto connection = co_await detail::open(std::move(url), std::move(options));
  if (!connection) co_return std::unexpected(connection.error());
  // One Owner shared by both halves: its destructor runs once, when the last half is gone, and
  // shuts the connection down.
  auto owner = std::make_shared<detail::Owner>();
  owner->connection = std::move(*connection);
  co_return WebSocketConnection(std::move(owner));
}

// Rvalue-only: owner_ moves out, leaving this object a placeholder; a placeholder's halves get a
// null Owner and fail every call.
std::pair<WebSocketWriter, WebSocketReader> WebSocketConnection::split() && {
  auto owner = std::move(owner_);
  return {WebSocketWriter(owner), WebSocketReader(owner)};
}

namespace {

const WebSocketError no_connection{"Trying to work with closed connection"};

// owner arrives by value, so the Owner and Connection outlive the writer for as long as this write
// runs.
Task<std::expected<void, WebSocketError>> write_on_strand(std::shared_ptr<detail::Owner> owner,
                                                          detail::Connection::Write kind, std::string data) {
  if (!owner) co_return std::unexpected(no_connection);
  auto& connection = *owner->connection;
  co_return co_await run_on(connection.strand(), connection.write(kind, std::move(data)));
}

}  // namespace

WebSocketWriter::~WebSocketWriter() = default;
WebSocketReader::~WebSocketReader() = default;

Task<std::expected<void, WebSocketError>> WebSocketWriter::send_text(std::string text) {
  return write_on_strand(owner_, detail::Connection::Write::Text, std::move(text));
}

Task<std::expected<void, WebSocketError>> WebSocketWriter::send_pong(std::string payload) {
  return write_on_strand(owner_, detail::Connection::Write::Pong, std::move(payload));
}

Task<std::expected<void, WebSocketError>> WebSocketWriter::close() {
  return write_on_strand(owner_, detail::Connection::Write::Close, {});
}

// The copy keeps the connection alive while waiting, even if this reader is destroyed or moved
// from meanwhile.
Task<std::expected<WebSocketMessage, WebSocketError>> WebSocketReader::next() {
  auto owner = owner_;
  if (!owner) co_return std::unexpected(no_connection);
  auto& connection = *owner->connection;
  // run_on starts Connection::next on the strand, as Connection requires, and returns its result.
  co_return co_await run_on(connection.strand(), connection.next());
}

}  // namespace pulsaran::ws
