#include "support/loopback_http_server.hpp"

#include "support/test_tls.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <strings.h>
#include <thread>
#include <time.h>

namespace pulsaran::testkit {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool has_header(const ScriptedReply& reply, std::string_view name) {
  for (const auto& [n, v] : reply.headers)
    if (iequals(n, name)) return true;
  return false;
}

std::string head_of(const ScriptedReply& reply) {
  std::string reason = reply.reason;
  if (reason.empty()) {
    auto standard = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(reply.status)));
    if (standard != "<unknown-status>") reason = std::string(standard);
  }
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason + "\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  switch (reply.framing) {
    case ScriptedReply::Framing::ContentLength:
      if (!has_header(reply, "Content-Length")) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      break;
    case ScriptedReply::Framing::Chunked:
      head += "Transfer-Encoding: chunked\r\n";
      break;
    case ScriptedReply::Framing::UntilClose:
      head += "Connection: close\r\n";
      break;
  }
  return head + "\r\n";
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

ScriptedReply ScriptedReply::json(std::string body, int status) {
  ScriptedReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = std::move(body);
  return reply;
}

ScriptedReply ScriptedReply::text(std::string body, std::string content_type, int status) {
  ScriptedReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", std::move(content_type)}};
  reply.body = std::move(body);
  return reply;
}

ScriptedReply ScriptedReply::redirect(int status, std::string location) {
  ScriptedReply reply;
  reply.status = status;
  reply.headers = {{"Location", std::move(location)}};
  return reply;
}

struct LoopbackHttpServer::State {
  Tls tls;
  std::uint16_t port = 0;
  asio::io_context io{1};
  asio::ssl::context tls_context{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread thread;

  mutable std::mutex mutex;
  Handler handler;
  std::vector<RecordedRequest> requests;
  std::atomic<std::size_t> connections{0};
  std::atomic<std::size_t> handshakes{0};
  // Only touched on the server thread.
  std::map<std::size_t, std::function<void()>> closers;

  ScriptedReply answer(const RecordedRequest& request) {
    Handler current;
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
      current = handler;
    }
    return current ? current(request) : ScriptedReply{};
  }

  asio::awaitable<void> accept_loop() {
    while (true) {
      auto [ec, socket] = co_await acceptor.async_accept(tuple_awaitable);
      if (ec) co_return;
      std::size_t number = ++connections;
      // Heads and bodies go out in separate writes; Nagle would hold the second one back.
      boost::system::error_code option_error;
      socket.set_option(tcp::no_delay(true), option_error);
      if (tls == Tls::On) {
        auto stream = std::make_shared<asio::ssl::stream<tcp::socket>>(std::move(socket), tls_context);
        closers[number] = [stream] {
          boost::system::error_code ignored;
          stream->lowest_layer().close(ignored);
        };
        asio::co_spawn(io, serve_tls(stream, number), asio::detached);
      } else {
        auto stream = std::make_shared<tcp::socket>(std::move(socket));
        closers[number] = [stream] {
          boost::system::error_code ignored;
          stream->close(ignored);
        };
        asio::co_spawn(io, serve(stream, number), asio::detached);
      }
    }
  }

  asio::awaitable<void> serve_tls(std::shared_ptr<asio::ssl::stream<tcp::socket>> stream, std::size_t number) {
    auto [ec] = co_await stream->async_handshake(asio::ssl::stream_base::server, tuple_awaitable);
    if (!ec) {
      ++handshakes;
      co_await serve(stream, number);
    }
    closers.erase(number);
  }

  template <class Stream>
  asio::awaitable<void> serve(std::shared_ptr<Stream> stream, std::size_t number) {
    boost::beast::flat_buffer buffer;
    while (true) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      auto [read_error, read_size] = co_await http::async_read(*stream, buffer, parser, tuple_awaitable);
      if (read_error) break;
      const auto& message = parser.get();
      RecordedRequest request{std::string(message.method_string()), std::string(message.target()), {}, message.body(),
                              number};
      for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
      bool keep_alive = message.keep_alive();

      ScriptedReply reply = answer(request);
      if (reply.close_without_answer) break;
      if (reply.delay_before_head.count() > 0) co_await pause(reply.delay_before_head);
      if (!co_await send(*stream, head_of(reply))) break;
      if (!co_await send_body(*stream, reply)) break;
      if (reply.close_after || !keep_alive || reply.framing == ScriptedReply::Framing::UntilClose) break;
    }
    boost::system::error_code ignored;
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
      stream->shutdown(tcp::socket::shutdown_send, ignored);
      stream->close(ignored);
      closers.erase(number);
    } else {
      stream->lowest_layer().shutdown(tcp::socket::shutdown_send, ignored);
      stream->lowest_layer().close(ignored);
    }
  }

  template <class Stream>
  asio::awaitable<bool> send_body(Stream& stream, const ScriptedReply& reply) {
    std::string_view rest = reply.body;
    std::size_t piece = reply.piece_size > 0 ? reply.piece_size : std::max<std::size_t>(rest.size(), 1);
    bool first = true;
    bool chunked = reply.framing == ScriptedReply::Framing::Chunked;
    while (!rest.empty()) {
      if (!first && reply.pause_between_pieces.count() > 0) co_await pause(reply.pause_between_pieces);
      first = false;
      std::string_view part = rest.substr(0, piece);
      rest.remove_prefix(part.size());
      std::string data(part);
      if (chunked) {
        char size_line[24];
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", part.size());
        data = size_line + data + "\r\n";
      }
      if (!co_await send(stream, data)) co_return false;
    }
    if (chunked && !co_await send(stream, "0\r\n\r\n")) co_return false;
    co_return true;
  }

  template <class Stream>
  asio::awaitable<bool> send(Stream& stream, std::string data) {
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(data), tuple_awaitable);
    co_return !ec;
  }

  asio::awaitable<void> pause(std::chrono::milliseconds duration) {
    asio::steady_timer timer(io, duration);
    co_await timer.async_wait(tuple_awaitable);
  }
};

LoopbackHttpServer::LoopbackHttpServer(Tls tls, Handler handler) : state_(std::make_unique<State>()) {
  state_->tls = tls;
  state_->handler = std::move(handler);
  if (tls == Tls::On) state_->tls_context = make_server_tls_context();
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  state_->port = state_->acceptor.local_endpoint().port();
  asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
  state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  state_->io.stop();
  state_->thread.join();
}

void LoopbackHttpServer::set_handler(Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->handler = std::move(handler);
}

void LoopbackHttpServer::reply_always(ScriptedReply reply) {
  set_handler([reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

std::uint16_t LoopbackHttpServer::port() const { return state_->port; }

std::string LoopbackHttpServer::base_url() const {
  return std::string(state_->tls == Tls::On ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::string LoopbackHttpServer::url(std::string_view target) const { return base_url() + std::string(target); }

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t LoopbackHttpServer::request_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests.size();
}

std::size_t LoopbackHttpServer::accepted_connections() const { return state_->connections.load(); }
std::size_t LoopbackHttpServer::tls_handshakes() const { return state_->handshakes.load(); }

std::chrono::nanoseconds LoopbackHttpServer::thread_cpu_time() const {
  clockid_t clock;
  timespec spent{};
  if (::pthread_getcpuclockid(state_->thread.native_handle(), &clock) != 0 || ::clock_gettime(clock, &spent) != 0)
    return {};
  return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
}

void LoopbackHttpServer::close_all_connections() {
  auto done = asio::post(state_->io, asio::use_future([state = state_.get()] {
    auto closers = std::move(state->closers);
    state->closers.clear();
    for (auto& [number, close] : closers) close();
  }));
  done.get();
}

}  // namespace pulsaran::testkit
