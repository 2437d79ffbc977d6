// WebSocketConnection against a Beast server started by the test: messages both ways, pings
// and pongs with payloads, closes from either side, a dropped connection and refused opens.

#include "platform/runtime/race.hpp"
#include "platform/ws/websocket_connection.hpp"
#include "support/block_on.hpp"
#include "support/loopback_http_server.hpp"
#include "support/test_tls.hpp"
#include "ws/loopback_websocket_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace pulsaran::ws {
namespace {

using namespace std::chrono_literals;
using testkit::block_on;
using testing::LoopbackWebSocketServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Kind = WebSocketMessage::Kind;

// Adds the shared test CA as a root certificate, so TLS connections to the loopback server can
// verify its certificate.
WebSocketOptions test_ca() { return {.extra_root_certificates = testkit::TestTls::shared().ca_cert_pem}; }

// A connected pair of halves, kept together for the test's sake.
struct Halves {
  std::optional<WebSocketWriter> writer;
  std::optional<WebSocketReader> reader;
};

// Connects synchronously through block_on and splits the connection into writer and reader. On
// failure it records a non-fatal failure and returns empty halves, which is why tests check
// halves.writer with ASSERT_TRUE before use.
Halves open(const std::string& url, WebSocketOptions options = test_ca()) {
  auto connection = block_on(WebSocketConnection::connect(url, std::move(options)));
  EXPECT_TRUE(connection) << connection.error().text();
  if (!connection) return {};
  auto [writer, reader] = std::move(*connection).split();
  return {std::move(writer), std::move(reader)};
}

std::expected<void, WebSocketError> send(WebSocketWriter& writer, std::string text) {
  return block_on(writer.send_text(std::move(text)));
}

std::expected<WebSocketMessage, WebSocketError> next(WebSocketReader& reader) { return block_on(reader.next()); }

// Renders a result as kind:data, plus :code for Close, so one comparison covers kind, payload and
// close code; a Close with reason "bye" and code 1000 becomes "close:bye:1000". names is indexed
// by the numeric Kind, so it depends on Kind's declaration order.
std::string describe(const std::expected<WebSocketMessage, WebSocketError>& message) {
  if (!message) return "error: " + message.error().text();
  static const char* names[] = {"text", "binary", "ping", "pong", "close", "end"};
  std::string text = std::string(names[static_cast<int>(message->kind)]) + ":" + message->data;
  if (message->kind == Kind::Close) text += ":" + std::to_string(message->close_code);
  return text;
}

// Reduces a connect attempt to "connected" or the error text, so each case below is a single
// string check.
std::string connect_error(const std::string& url, WebSocketOptions options = test_ca()) {
  auto connection = block_on(WebSocketConnection::connect(url, std::move(options)));
  return connection ? "connected" : connection.error().text();
}

// Runs the same checks over plain and TLS. The server must see the target with its query and
// percent-encoding intact but without the #frag fragment. The Host header must carry the explicit
// port, and no User-Agent header may be sent.
TEST(WebSocketConnection, ExchangesTextAndBinaryOverPlainAndTls) {
  for (auto tls : {LoopbackWebSocketServer::Tls::Off, LoopbackWebSocketServer::Tls::On}) {
    LoopbackWebSocketServer server(tls);
    auto halves = open(server.url("/socket.io/?EIO=4&transport=websocket&token=a%20b#frag"));
    ASSERT_TRUE(halves.writer);
    ASSERT_TRUE(send(*halves.writer, "echo 42[\"basicapi_get_qrcode_ts\",{}]"));
    ASSERT_TRUE(send(*halves.writer, "binary \x01\x02"));
    // Non-ASCII UTF-8 text must survive the round trip byte for byte.
    ASSERT_TRUE(send(*halves.writer, "echo K\xC3\xA4is'a"));
    EXPECT_EQ(describe(next(*halves.reader)), "text:42[\"basicapi_get_qrcode_ts\",{}]");
    EXPECT_EQ(describe(next(*halves.reader)), "binary:\x01\x02");
    EXPECT_EQ(describe(next(*halves.reader)), "text:K\xC3\xA4is'a");
    EXPECT_THAT(server.handshake_targets(), ElementsAre("/socket.io/?EIO=4&transport=websocket&token=a%20b"));
    auto handshakes = server.handshake_headers();
    ASSERT_EQ(handshakes.size(), 1u);
    for (const auto& [name, value] : handshakes[0]) {
      EXPECT_NE(name, "User-Agent");
      if (name == "Host") {
        EXPECT_EQ(value, "127.0.0.1:" + std::to_string(server.port()));
      }
    }
  }
}

// The reader surfaces the Ping, but the stream has already answered it. The server's events must
// therefore show exactly one pong:abc before the unsolicited pong:heartbeat.
TEST(WebSocketConnection, ReaderSeesPingsAndThePeerGetsOnePongPerPing) {
  LoopbackWebSocketServer server;
  auto halves = open(server.url());
  ASSERT_TRUE(send(*halves.writer, "ping abc"));
  auto ping = next(*halves.reader);
  EXPECT_EQ(describe(ping), "ping:abc");
  // Answering as a receive loop does: the stream already did, so nothing more goes out.
  ASSERT_TRUE(block_on(halves.writer->send_pong(ping->data)));
  // An unsolicited pong does go out.
  ASSERT_TRUE(block_on(halves.writer->send_pong("heartbeat")));
  ASSERT_TRUE(send(*halves.writer, "echo done"));
  EXPECT_EQ(describe(next(*halves.reader)), "text:done");
  EXPECT_THAT(server.wait_for_events(4), ElementsAre("text:ping abc", "pong:abc", "pong:heartbeat", "text:echo done"));

  // An empty Ping payload arrives as "ping:". A 126-byte Pong is one byte over the 125-byte
  // control-frame limit and is refused with an error instead of being sent.
  ASSERT_TRUE(send(*halves.writer, "ping "));
  EXPECT_EQ(describe(next(*halves.reader)), "ping:");
  auto too_big = block_on(halves.writer->send_pong(std::string(126, 'x')));
  ASSERT_FALSE(too_big);
  EXPECT_THAT(too_big.error().text(), HasSubstr("Control frame too big"));
}

// After the peer's Close, every further read returns end and any write fails with the
// closed-connection error.
TEST(WebSocketConnection, CloseFromThePeerEndsTheStream) {
  LoopbackWebSocketServer server;
  auto halves = open(server.url());
  ASSERT_TRUE(send(*halves.writer, "close"));
  EXPECT_EQ(describe(next(*halves.reader)), "close:bye:1000");
  EXPECT_EQ(describe(next(*halves.reader)), "end:");
  EXPECT_EQ(describe(next(*halves.reader)), "end:");
  auto late = send(*halves.writer, "echo late");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "Trying to work with closed connection");
}

// The server records our Close as close:1000 and then plain "end", because the handshake
// completed. The peer's reply then reaches our reader with an empty reason, and a second close()
// fails.
TEST(WebSocketConnection, CloseFromOurSideSendsACloseFrame) {
  LoopbackWebSocketServer server;
  auto halves = open(server.url());
  ASSERT_TRUE(send(*halves.writer, "echo first"));
  EXPECT_EQ(describe(next(*halves.reader)), "text:first");
  ASSERT_TRUE(block_on(halves.writer->close()));
  EXPECT_THAT(server.wait_for_events(3), ElementsAre("text:echo first", "close:1000", "end"));
  EXPECT_EQ(describe(next(*halves.reader)), "close::1000") << "the peer's answer to our Close";
  EXPECT_EQ(describe(next(*halves.reader)), "end:");

  auto after = send(*halves.writer, "echo after");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().text(), "Trying to work with closed connection");
  EXPECT_FALSE(block_on(halves.writer->close()));
}

// drop cuts TCP after the echo has already gone out, so the reader gets the echo, then exactly one
// protocol error, then end, over both plain and TLS.
TEST(WebSocketConnection, AnAbruptDropIsAReadError) {
  for (auto tls : {LoopbackWebSocketServer::Tls::Off, LoopbackWebSocketServer::Tls::On}) {
    LoopbackWebSocketServer server(tls);
    auto halves = open(server.url());
    ASSERT_TRUE(send(*halves.writer, "echo before"));
    ASSERT_TRUE(send(*halves.writer, "drop"));
    EXPECT_EQ(describe(next(*halves.reader)), "text:before");
    EXPECT_EQ(describe(next(*halves.reader)),
              "error: WebSocket protocol error: Connection reset without closing handshake");
    EXPECT_EQ(describe(next(*halves.reader)), "end:");
  }
}

// Covers each failure class: unsupported or relative URLs, a refused TCP connect, a non-upgrading
// HTTP 404, TLS verification without the test CA ({} options), and a server that closes instead of
// upgrading. Scheme and host match case-insensitively, and the name localhost verifies against the
// certificate's SAN.
TEST(WebSocketConnection, ReportsWhyItCouldNotOpen) {
  LoopbackWebSocketServer plain;
  LoopbackWebSocketServer secure(LoopbackWebSocketServer::Tls::On);
  testkit::LoopbackHttpServer http;
  http.reply_always(testkit::ScriptedReply::text("not here", "text/plain", 404));
  // Binds an ephemeral port and releases it when the acceptor is destroyed at the end of the
  // lambda, so a later connect there is refused.
  std::uint16_t closed_port = [] {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
  }();
  std::string secure_by_name = "wss://localhost:" + std::to_string(secure.port()) + "/";

  EXPECT_EQ(connect_error("https://127.0.0.1/socket.io/"), "URL error: URL scheme not supported");
  EXPECT_EQ(connect_error("HTTP://127.0.0.1/"), "URL error: URL scheme not supported");
  EXPECT_EQ(connect_error("/socket.io/?EIO=4"), "URL error: relative URL without a base");
  EXPECT_EQ(connect_error("ws://127.0.0.1:" + std::to_string(closed_port) + "/"), "IO error: Connection refused");
  EXPECT_EQ(connect_error("ws://127.0.0.1:" + std::to_string(http.port()) + "/"), "HTTP error: 404 Not Found");
  EXPECT_THAT(connect_error(secure.url(), {}), StartsWith("TLS error: "));
  EXPECT_EQ(connect_error(secure.url()), "connected");
  EXPECT_EQ(connect_error(secure_by_name), "connected");
  EXPECT_EQ(connect_error("WSS://LOCALHOST:" + std::to_string(secure.port())), "connected");
  EXPECT_EQ(connect_error(plain.url("/refuse")), "WebSocket protocol error: Handshake not finished");
}

// Two tasks share one writer with no lock of their own while a third reads. Each prefix's counter
// must rise by one, proving that each writer's order is kept however the two interleave.
TEST(WebSocketConnection, WriterAndReaderWorkFromTwoTasksAtOnce) {
  LoopbackWebSocketServer server;
  auto halves = open(server.url());
  constexpr int count = 200;
  // count is constexpr, so the coroutine lambdas can use it without capturing it.
  auto received = block_on([](WebSocketWriter& writer, WebSocketReader& reader) -> Task<std::vector<std::string>> {
    // Two writers without a lock of their own, and a reader, all at once.
    auto write_all = [](WebSocketWriter& w, std::string prefix) -> Task<void> {
      for (int i = 0; i < count / 2; ++i) co_await w.send_text("echo " + prefix + std::to_string(i));
    };
    spawn_task(write_all(writer, "a"));
    spawn_task(write_all(writer, "b"));
    std::vector<std::string> texts;
    while (texts.size() < count) {
      auto message = co_await reader.next();
      if (!message || message->kind != Kind::Text) break;
      texts.push_back(message->data);
    }
    co_return texts;
  }(*halves.writer, *halves.reader));
  ASSERT_EQ(received.size(), std::size_t{count});
  // Each writer's messages keep their order.
  int next_a = 0;
  int next_b = 0;
  for (const auto& text : received) {
    if (text[0] == 'a') EXPECT_EQ(text, "a" + std::to_string(next_a++));
    else EXPECT_EQ(text, "b" + std::to_string(next_b++));
  }
}

// Nothing is sent, so the 50 ms timer wins as index 0. The cancelled next() must not swallow data,
// and the echo sent afterwards must still reach the following read.
TEST(WebSocketConnection, AReadThatLosesARaceLosesNoMessage) {
  LoopbackWebSocketServer server;
  auto halves = open(server.url());
  auto winner = block_on([](WebSocketReader& reader) -> Task<std::size_t> {
    auto won = co_await race(sleep_for(50ms), reader.next());
    co_return won.index();
  }(*halves.reader));
  EXPECT_EQ(winner, 0u);
  ASSERT_TRUE(send(*halves.writer, "echo still here"));
  EXPECT_EQ(describe(next(*halves.reader)), "text:still here");
  ASSERT_TRUE(block_on(halves.writer->close()));
  EXPECT_THAT(server.wait_for_events(3), ElementsAre("text:echo still here", "close:1000", "end"));
}

// Destroying both halves while a read is still pending closes the socket without a Close frame,
// which the server records as end of file.
TEST(WebSocketConnection, DroppingBothHalvesClosesTheSocket) {
  LoopbackWebSocketServer server;
  {
    auto halves = open(server.url());
    ASSERT_TRUE(send(*halves.writer, "echo x"));
    EXPECT_EQ(describe(next(*halves.reader)), "text:x");
    // Leaves a read pending inside the connection, as a cancelled receive loop does.
    block_on([](WebSocketReader& reader) -> Task<void> { co_await race(sleep_for(10ms), reader.next()); }(*halves.reader));
  }
  EXPECT_THAT(server.wait_for_events(2), ElementsAre("text:echo x", "end:End of file"));
}

// Even with the reader dropped while its read was pending, close() from the writer completes the
// handshake, and the server records close:1000 then plain "end".
TEST(WebSocketConnection, ClosingAndDroppingAtOnceStillCompletesTheHandshake) {
  LoopbackWebSocketServer server;
  {
    auto halves = open(server.url());
    block_on([](WebSocketReader& reader) -> Task<void> { co_await race(sleep_for(10ms), reader.next()); }(*halves.reader));
    halves.reader.reset();
    ASSERT_TRUE(block_on(halves.writer->close()));
  }
  EXPECT_THAT(server.wait_for_events(2), ElementsAre("close:1000", "end"));
}

}  // namespace
}  // namespace pulsaran::ws
