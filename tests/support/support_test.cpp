#include "support/loopback_http_server.hpp"
#include "support/peer_process.hpp"
#include "support/test_tls.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <filesystem>

namespace pulsaran::testkit {
namespace {

namespace asio = boost::asio;

// Sends raw bytes to the server and reads until it closes the connection.
std::string exchange_raw(std::uint16_t port, const std::string& request) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(socket, asio::buffer(request));
  std::string reply;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(reply), ec);
  return reply;
}

TEST(PeerProcess, ReadsThePortAndLaterLines) {
  auto peer = PeerProcess::start(
      {"node", "-e", "console.log('noise'); console.log('listening 4321'); console.log('got a'); console.log('got b');"});
  ASSERT_TRUE(peer) << peer.error();
  EXPECT_EQ((*peer)->port(), 4321);
  EXPECT_EQ((*peer)->wait_for_line("b"), "got b");
  EXPECT_EQ((*peer)->next_line(std::chrono::milliseconds(2000)), std::nullopt);
}

TEST(PeerProcess, EchoesStdinAndEndsOnStop) {
  auto peer = PeerProcess::start({"node", "-e",
                                  "console.log('listening 1');"
                                  "process.stdin.on('data', d => process.stdout.write('echo ' + d));"});
  ASSERT_TRUE(peer) << peer.error();
  ASSERT_TRUE((*peer)->send_line("hello"));
  EXPECT_EQ((*peer)->next_line(), "echo hello");
  int pid = (*peer)->pid();
  (*peer)->stop();
  EXPECT_NE(::kill(pid, 0), 0) << "the peer was not reaped";
}

TEST(PeerProcess, ReportsAPeerThatEndsWithoutAnnouncing) {
  auto peer = PeerProcess::start({"node", "-e", "console.log('boom')"});
  ASSERT_FALSE(peer);
  EXPECT_NE(peer.error().find("boom"), std::string::npos) << peer.error();
  EXPECT_FALSE(PeerProcess::start({"no-such-program-pulsaran"}));
}

TEST(TestTls, WritesFilesThatMatchThePemText) {
  const auto& tls = TestTls::shared();
  EXPECT_TRUE(tls.ca_cert_pem.starts_with("-----BEGIN CERTIFICATE-----"));
  EXPECT_TRUE(tls.server_key_pem.starts_with("-----BEGIN PRIVATE KEY-----"));
  EXPECT_EQ(std::filesystem::file_size(tls.ca_file), tls.ca_cert_pem.size());
  EXPECT_EQ(std::filesystem::file_size(tls.server_cert_file), tls.server_cert_pem.size());
  EXPECT_EQ(std::filesystem::file_size(tls.server_key_file), tls.server_key_pem.size());
}

TEST(TestTls, OpensslVerifiesTheServerCertificateAgainstTheCa) {
  const auto& tls = TestTls::shared();
  auto verify = PeerProcess::start({"sh", "-c",
                                    "openssl verify -CAfile " + tls.ca_file + " -verify_ip 127.0.0.1 " +
                                        tls.server_cert_file + " && echo 'listening 1'"});
  ASSERT_TRUE(verify) << verify.error();
}

TEST(LoopbackHttpServer, RecordsRequestsAndFramesReplies) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::string expected;
  };
  ScriptedReply chunked = ScriptedReply::text("abcdef", "text/plain");
  chunked.framing = ScriptedReply::Framing::Chunked;
  chunked.piece_size = 4;
  ScriptedReply unknown;
  unknown.status = 299;
  const Case cases[] = {
      {"json", ScriptedReply::json("{}"),
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"},
      {"chunked", chunked,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n2\r\nef\r\n0\r\n\r\n"},
      {"unknown status", unknown, "HTTP/1.1 299 \r\nContent-Length: 0\r\n\r\n"},
      {"redirect", ScriptedReply::redirect(302, "/x"), "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    LoopbackHttpServer server;
    server.reply_always(c.reply);
    std::string raw = exchange_raw(server.port(), "POST /p?q=1 HTTP/1.1\r\nHost: h\r\nX-A: b\r\nContent-Length: 3\r\n"
                                                  "Connection: close\r\n\r\nxyz");
    EXPECT_EQ(raw, c.expected) << c.name;
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/p?q=1");
    EXPECT_EQ(requests[0].header("x-a"), "b");
    EXPECT_EQ(requests[0].body, "xyz");
    EXPECT_EQ(server.accepted_connections(), 1u);
  }
}

TEST(LoopbackHttpServer, ClosesWithoutAnswerWhenScripted) {
  LoopbackHttpServer server;
  ScriptedReply drop;
  drop.close_without_answer = true;
  server.reply_always(drop);
  EXPECT_EQ(exchange_raw(server.port(), "GET / HTTP/1.1\r\nHost: h\r\n\r\n"), "");
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(LoopbackHttpServer, ServesTlsWithACertificateTheTestCaVerifies) {
  LoopbackHttpServer server(LoopbackHttpServer::Tls::On);
  server.reply_always(ScriptedReply::text("secure", "text/plain"));
  asio::io_context io;
  asio::ssl::context context(asio::ssl::context::tls_client);
  context.add_certificate_authority(asio::buffer(TestTls::shared().ca_cert_pem));
  context.set_verify_mode(asio::ssl::verify_peer);
  asio::ssl::stream<asio::ip::tcp::socket> stream(io, context);
  stream.set_verify_callback(asio::ssl::host_name_verification("localhost"));
  stream.lowest_layer().connect({asio::ip::make_address("127.0.0.1"), server.port()});
  stream.handshake(asio::ssl::stream_base::client);
  asio::write(stream, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")));
  std::string reply;
  boost::system::error_code ec;
  asio::read(stream, asio::dynamic_buffer(reply), ec);
  EXPECT_TRUE(reply.ends_with("\r\n\r\nsecure")) << reply;
  EXPECT_EQ(server.tls_handshakes(), 1u);
  EXPECT_EQ(server.base_url(), "https://127.0.0.1:" + std::to_string(server.port()));
}

}  // namespace
}  // namespace pulsaran::testkit
