// HttpClient against loopback servers started by the tests: plain and TLS, redirects, time
// limits, refused and dropped connections, status texts, charsets and request bodies.

#include "platform/http/http_client.hpp"
#include "platform/runtime/race.hpp"
#include "support/block_on.hpp"
#include "support/loopback_http_server.hpp"
#include "support/test_tls.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdlib>
#include <set>
#include <strings.h>

namespace pulsaran::http {
namespace {

using namespace std::chrono_literals;
using testkit::block_on;
using testkit::LoopbackHttpServer;
using testkit::RecordedRequest;
using testkit::ScriptedReply;
using Tls = LoopbackHttpServer::Tls;

// Everything one request produced, gathered on the runtime.
struct Outcome {
  // send_error is set when no response arrived; the other fields are then left at their defaults.
  // When a response came, body holds the text or the error of reading it.
  std::optional<HttpError> send_error;
  std::uint16_t status = 0;
  std::string status_text;
  std::string url;
  std::expected<std::string, HttpError> body = std::string();
};

// Bytes returns the body raw, and Text decodes it by its declared charset.
enum class Read { Bytes, Text };

// One co_await per statement: g++ 12 miscompiles co_await inside a conditional expression.
Task<std::expected<HttpResponse, HttpError>> send(HttpClient client, std::string url, std::optional<std::string> json) {
  // By-value parameters live in the coroutine frame, so the client and the strings outlast each
  // suspension.
  if (json) co_return co_await client.post_json(std::move(url), std::move(*json));
  co_return co_await client.get(std::move(url));
}

// The response is held by reference and must outlive this task. run_request keeps it in its own
// frame.
Task<std::expected<std::string, HttpError>> read_body(HttpResponse& response, Read read) {
  if (read == Read::Text) co_return co_await response.text();
  co_return co_await response.bytes();
}

// Reads the body only when a response came. The status, text and URL are copied out before the
// body is awaited.
Task<Outcome> run_request(HttpClient client, std::string url, std::optional<std::string> json, Read read) {
  auto response = co_await send(std::move(client), std::move(url), std::move(json));
  Outcome outcome;
  if (response) {
    outcome.status = response->status();
    outcome.status_text = response->status_text();
    outcome.url = response->url();
    outcome.body = co_await read_body(*response, read);
  } else {
    outcome.send_error = response.error();
  }
  co_return outcome;
}

// Blocks until the request and body read finish, then hands back the gathered outcome.
Outcome get(const HttpClient& client, std::string url, Read read = Read::Bytes) {
  return block_on(run_request(client, std::move(url), std::nullopt, read));
}

Outcome post(const HttpClient& client, std::string url, std::string json) {
  return block_on(run_request(client, std::move(url), std::move(json), Read::Bytes));
}

// Trusts the test CA unless the caller gave other roots or accepts invalid certificates.
HttpClient make_client(HttpClientOptions options = {}) {
  if (options.extra_root_certificates.empty() && !options.accept_invalid_certificates)
    options.extra_root_certificates = testkit::TestTls::shared().ca_cert_pem;
  auto client = HttpClient::create(std::move(options));
  EXPECT_TRUE(client) << client.error().detail();
  return std::move(*client);
}

std::set<std::string> header_names(const RecordedRequest& request) {
  std::set<std::string> names;
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    // Lowercased so that header names compare regardless of the case the client sent them in.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.insert(lower);
  }
  return names;
}

// A port on which nothing listens: bound once, then released.
std::uint16_t closed_port() {
  // Binding to port 0 gets a free port. The acceptor closes on return, so the port has no listener
  // when a test dials it.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

TEST(HttpClient, GetsOverPlainAndTlsWithOnlyTheDefaultHeaders) {
  for (Tls tls : {Tls::Off, Tls::On}) {
    LoopbackHttpServer server(tls);
    server.reply_always(ScriptedReply::json(R"({"ok":true})"));
    auto outcome = get(make_client(), server.url("/liveclientdata/allgamedata?x=1"));
    ASSERT_FALSE(outcome.send_error) << outcome.send_error->detail();
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.body.value(), R"({"ok":true})");
    EXPECT_EQ(outcome.url, server.url("/liveclientdata/allgamedata?x=1"));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/liveclientdata/allgamedata?x=1");
    EXPECT_EQ(requests[0].header("Accept"), "*/*");
    EXPECT_EQ(header_names(requests[0]), (std::set<std::string>{"host", "accept"}));
  }
}

TEST(HttpClient, KeepsOneConnectionAndOneTlsSessionAcrossPolls) {
  LoopbackHttpServer server(Tls::On);
  server.reply_always(ScriptedReply::json("{}"));
  HttpClient client = make_client({.timeout = 2000ms});
  HttpClient copy = client;
  // Twenty polls alternate between the client and its copy yet use one connection and one
  // handshake, so copies share a pool.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(get(i % 2 ? copy : client, server.url("/poll")).status, 200);
  EXPECT_EQ(server.request_count(), 20u);
  EXPECT_EQ(server.accepted_connections(), 1u);
  EXPECT_EQ(server.tls_handshakes(), 1u);

  // Another client has its own pool.
  EXPECT_EQ(get(make_client(), server.url("/poll")).status, 200);
  // A second client opens its own connection.
  EXPECT_EQ(server.accepted_connections(), 2u);
}

TEST(HttpClient, ChecksCertificatesUnlessToldToAcceptInvalidOnes) {
  LoopbackHttpServer server(Tls::On);
  server.reply_always(ScriptedReply::text("hello"));
  struct Case {
    const char* name;
    HttpClientOptions options;
    const char* host;
    bool succeeds;
  };
  const Case cases[] = {
      {"system store only: test CA unknown", {.extra_root_certificates = "-"}, "127.0.0.1", false},
      {"test CA trusted", {}, "127.0.0.1", true},
      {"test CA trusted, by name", {}, "localhost", true},
      {"invalid accepted", {.accept_invalid_certificates = true}, "127.0.0.1", true},
  };
  for (auto c : cases) {
    // The "-" marker picks out the system-store case. make_client would otherwise add the test CA,
    // so that case clears the marker and calls create directly.
    bool system_only = c.options.extra_root_certificates == "-";
    if (system_only) c.options.extra_root_certificates.clear();
    auto client = system_only ? *HttpClient::create(c.options) : make_client(c.options);
    std::string url = "https://" + std::string(c.host) + ":" + std::to_string(server.port()) + "/";
    auto outcome = get(client, url);
    if (c.succeeds) {
      ASSERT_FALSE(outcome.send_error) << c.name << ": " << outcome.send_error->detail();
      EXPECT_EQ(outcome.body.value(), "hello") << c.name;
    } else {
      ASSERT_TRUE(outcome.send_error) << c.name;
      // A certificate the client will not trust counts as a connect error. The message quotes the
      // URL.
      EXPECT_TRUE(outcome.send_error->is_connect()) << c.name;
      EXPECT_EQ(outcome.send_error->text(), "error sending request for url (" + url + ")") << c.name;
    }
  }
}

TEST(HttpClient, RejectsABadExtraCertificate) {
  // A bad PEM string fails at creation, not at the first request.
  auto client = HttpClient::create({.extra_root_certificates = "not a certificate"});
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().text(), "builder error");
}

TEST(HttpClient, PostsJsonBodiesByteForByte) {
  LoopbackHttpServer server;
  server.reply_always(ScriptedReply::json(R"({"auth_token":"t"})"));
  // The bodies cover multi-byte UTF-8, an embedded NUL and a body over 300 000 bytes. The NUL body
  // is given its length of 14 bytes explicitly so the string does not end at the NUL.
  const std::string bodies[] = {
      R"({"uid":"abc","uname":"abc"})",
      "{}",
      "{\"name\":\"K\xC3\xA4is\xE2\x80\x99" "a \xF0\x9F\x98\x80\"}",
      std::string("{\"nul\":\"a\0b\"}", 14),
      "{\"big\":\"" + std::string(300'000, 'x') + "\"}",
  };
  HttpClient client = make_client();
  for (const auto& body : bodies) {
    auto outcome = post(client, server.url("/api/lovense/auth"), body);
    ASSERT_FALSE(outcome.send_error) << outcome.send_error->detail();
    EXPECT_EQ(outcome.body.value(), R"({"auth_token":"t"})");
    auto request = server.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/lovense/auth");
    // Compared with == and reported by size, so a failure does not print 300 000 bytes.
    EXPECT_TRUE(request.body == body) << "body of " << body.size() << " bytes arrived as " << request.body.size();
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // Content-Length counts bytes, not characters, which the UTF-8 body checks.
    EXPECT_EQ(request.header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(header_names(request), (std::set<std::string>{"host", "accept", "content-type", "content-length"}));
  }
}

// The status text is the code and its reason phrase. 299 has no registered phrase and gets a
// placeholder. Bodies of error statuses are still read, and an empty body reads as empty text.
TEST(HttpClient, ReportsStatusTextsAndReadsErrorBodies) {
  LoopbackHttpServer server;
  struct Case {
    int status;
    const char* body;
    const char* text;
  };
  const Case cases[] = {
      {200, "fine", "200 OK"},
      {299, "odd", "299 <unknown status code>"},
      {401, "bad token", "401 Unauthorized"},
      {404, "", "404 Not Found"},
      {503, "", "503 Service Unavailable"},
  };
  HttpClient client = make_client();
  for (const auto& c : cases) {
    server.reply_always(ScriptedReply::text(c.body, "text/plain", c.status));
    auto outcome = get(client, server.url("/"), Read::Text);
    ASSERT_FALSE(outcome.send_error);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.status_text, c.text);
    EXPECT_EQ(outcome.body.value(), c.body);
  }
}

TEST(HttpClient, DecodesBodyTextByTheDeclaredCharset) {
  LoopbackHttpServer server;
  struct Case {
    const char* content_type;
    std::string body;
    std::string text;
  };
  // Latin-1 E9 becomes UTF-8 C3 A9. A UTF-8 byte-order mark wins over the declared Latin-1 charset
  // and is removed. Without a charset, invalid UTF-8 becomes the replacement character EF BF BD.
  const Case cases[] = {
      {"text/plain; charset=ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
      {"text/plain; charset=iso-8859-1", "\xEF\xBB\xBF" "caf\xC3\xA9", "caf\xC3\xA9"},
      {"application/json", "{\"a\":\"\xFF\"}", "{\"a\":\"\xEF\xBF\xBD\"}"},
  };
  HttpClient client = make_client();
  for (const auto& c : cases) {
    server.reply_always(ScriptedReply::text(c.body, c.content_type));
    EXPECT_EQ(get(client, server.url("/"), Read::Text).body.value(), c.text) << c.content_type;
  }
}

// "/hops/N" redirects to "/hops/N-1" until "/hops/0" answers.
ScriptedReply redirect_chain(const RecordedRequest& request) {
  // Reads the number after "/hops/". "/hops/3" answers 302 to "/hops/2", and so on down to 0.
  int left = std::atoi(request.target.c_str() + std::string("/hops/").size());
  if (left == 0) return ScriptedReply::text("arrived");
  return ScriptedReply::redirect(302, "/hops/" + std::to_string(left - 1));
}

TEST(HttpClient, FollowsUpToTenRedirects) {
  LoopbackHttpServer server(Tls::Off, redirect_chain);
  HttpClient client = make_client();

  // From /hops/10, ten redirects lead to /hops/0, and the reported URL is the final one.
  auto ten = get(client, server.url("/hops/10"));
  ASSERT_FALSE(ten.send_error) << ten.send_error->detail();
  EXPECT_EQ(ten.body.value(), "arrived");
  EXPECT_EQ(ten.url, server.url("/hops/0"));

  // From /hops/11, ten redirects reach /hops/1, whose eleventh redirect is refused. The error
  // quotes the URL that sent it.
  auto eleven = get(client, server.url("/hops/11"));
  ASSERT_TRUE(eleven.send_error);
  EXPECT_EQ(eleven.send_error->kind(), HttpErrorKind::Other);
  EXPECT_EQ(eleven.send_error->text(), "error following redirect for url (" + server.url("/hops/1") + ")");
  // All hops go to one endpoint, so the whole chain uses a single connection.
  EXPECT_EQ(server.accepted_connections(), 1u) << "redirects on one endpoint reuse the connection";
}

TEST(HttpClient, RedirectsChangeMethodAsBrowsersDo) {
  LoopbackHttpServer server;
  struct Case {
    int status;
    const char* method_after;
    bool body_kept;
  };
  // 301, 302 and 303 turn the POST into a GET without body or Content-Type. 307 and 308 repeat the
  // POST with its body.
  const Case cases[] = {{301, "GET", false}, {302, "GET", false}, {303, "GET", false}, {307, "POST", true}, {308, "POST", true}};
  HttpClient client = make_client();
  for (const auto& c : cases) {
    server.set_handler([status = c.status](const RecordedRequest& request) {
      // The relative target "to" resolves against "/from" to "/to".
      if (request.target == "/from") return ScriptedReply::redirect(status, "to");
      return ScriptedReply::text("landed");
    });
    auto outcome = post(client, server.url("/from"), R"({"k":1})");
    ASSERT_FALSE(outcome.send_error) << c.status;
    EXPECT_EQ(outcome.body.value(), "landed");
    auto landed = server.requests().back();
    EXPECT_EQ(landed.target, "/to") << c.status;
    EXPECT_EQ(landed.method, c.method_after) << c.status;
    EXPECT_EQ(landed.body, c.body_kept ? R"({"k":1})" : "") << c.status;
    EXPECT_EQ(landed.header("Content-Type").has_value(), c.body_kept) << c.status;
  }
}

TEST(HttpClient, SameOriginPolicyRefusesRedirectsToAnotherEndpoint) {
  LoopbackHttpServer elsewhere;
  elsewhere.reply_always(ScriptedReply::text("elsewhere"));
  LoopbackHttpServer origin;
  origin.set_handler([&](const RecordedRequest& request) {
    if (request.target == "/away") return ScriptedReply::redirect(302, elsewhere.url("/x"));
    if (request.target == "/near") return ScriptedReply::redirect(307, "/here");
    return ScriptedReply::text("here");
  });

  // The default policy follows a redirect to another port.
  EXPECT_EQ(get(make_client(), origin.url("/away")).body.value(), "elsewhere");

  HttpClient strict = make_client({.redirects = RedirectPolicy::SameOrigin});
  auto away = get(strict, origin.url("/away"));
  ASSERT_TRUE(away.send_error);
  EXPECT_EQ(away.send_error->text(), "error following redirect for url (" + origin.url("/away") + ")");
  // The one request counted is from the default client above. The strict client refused before
  // connecting.
  EXPECT_EQ(elsewhere.request_count(), 1u) << "the refused target was never contacted";
  // A redirect within the same origin is still followed, even one that keeps the method.
  EXPECT_EQ(get(strict, origin.url("/near")).body.value(), "here");
}

// The 300 ms limit runs from connecting to the last body byte. A head delayed 10 s fails the send
// with a timeout. A 40-byte body in ten 4-byte pieces, 500 ms apart, gets its head in time but
// fails while the body is read.
TEST(HttpClient, TimeLimitCoversConnectToEndOfBody) {
  LoopbackHttpServer server;
  ScriptedReply late_head = ScriptedReply::text("late");
  late_head.delay_before_head = 10s;
  ScriptedReply slow_body = ScriptedReply::text(std::string(40, 'b'));
  slow_body.piece_size = 4;
  slow_body.pause_between_pieces = 500ms;
  server.set_handler([&](const RecordedRequest& request) { return request.target == "/late" ? late_head : slow_body; });

  HttpClient limited = make_client({.timeout = 300ms});
  auto before_head = get(limited, server.url("/late"));
  ASSERT_TRUE(before_head.send_error);
  EXPECT_TRUE(before_head.send_error->is_timeout());
  EXPECT_EQ(before_head.send_error->text(), "error sending request for url (" + server.url("/late") + ")");

  auto during_body = get(limited, server.url("/slow"));
  ASSERT_FALSE(during_body.send_error) << "the head arrives in time";
  EXPECT_EQ(during_body.status, 200);
  ASSERT_FALSE(during_body.body);
  EXPECT_TRUE(during_body.body.error().is_decode());
  EXPECT_EQ(during_body.body.error().text(), "error decoding response body");

  // Without a limit the same slow body arrives whole.
  slow_body.pause_between_pieces = 20ms;
  EXPECT_EQ(get(make_client(), server.url("/slow")).body.value(), std::string(40, 'b'));
}

TEST(HttpClient, RefusesABodyLargerThanTheLimitWhateverItsFraming) {
  // 64 KiB, which is 65536 bytes, as the error text shows.
  constexpr std::size_t kLimit = 64 * 1024;
  using Framing = ScriptedReply::Framing;
  struct Case {
    const char* name;
    std::size_t length;
    Framing framing;
    bool redirect = false;  // the body belongs to a redirect that would be followed
    bool fits;
    std::size_t piece_size = 16 * 1024;
  };
  // Each framing is tried at exactly the limit and at one byte over. The redirect case checks that
  // a body the client skips while following a redirect is still bounded.
  const Case cases[] = {
      {"exactly the limit, announced", kLimit, Framing::ContentLength, false, true},
      {"exactly the limit, chunked", kLimit, Framing::Chunked, false, true},
      {"exactly the limit, until close", kLimit, Framing::UntilClose, false, true},
      // Pieces of odd sizes make the buffer grow by amounts that are no powers of two.
      {"exactly the limit, chunked, odd pieces", kLimit, Framing::Chunked, false, true, 16383},
      {"just under the limit, until close, odd pieces", kLimit - 7, Framing::UntilClose, false, true, 1001},
      {"one byte over, announced", kLimit + 1, Framing::ContentLength, false, false},
      {"one byte over, chunked", kLimit + 1, Framing::Chunked, false, false},
      {"one byte over, until close", kLimit + 1, Framing::UntilClose, false, false},
      {"a redirect's body over the limit", 4 * kLimit, Framing::Chunked, true, false},
  };
  for (const auto& c : cases) {
    LoopbackHttpServer server(Tls::On);
    ScriptedReply reply = c.redirect ? ScriptedReply::redirect(302, "/next") : ScriptedReply::text("");
    reply.body.assign(c.length, 'b');
    reply.framing = c.framing;
    reply.piece_size = c.piece_size;
    server.set_handler([&](const RecordedRequest& request) {
      return request.target == "/next" ? ScriptedReply::text("next") : reply;
    });
    auto outcome = get(make_client({.max_body_size = kLimit}), server.url("/body"));
    if (c.fits) {
      ASSERT_FALSE(outcome.send_error) << c.name;
      EXPECT_EQ(outcome.body.value().size(), c.length) << c.name;
      // The buffer never grows past the limit, even with odd piece sizes.
      EXPECT_LE(outcome.body.value().capacity(), kLimit) << c.name << ": no more than the limit is ever held";
      continue;
    }
    // An oversized body may fail the send or the later body read; either way the error must be the
    // same.
    const HttpError error = outcome.send_error ? *outcome.send_error : outcome.body.error();
    EXPECT_TRUE(error.is_decode()) << c.name;
    EXPECT_EQ(error.text(), "error decoding response body") << c.name;
    EXPECT_EQ(error.detail(), "response body larger than 65536 bytes") << c.name;
    if (!c.redirect) {
      EXPECT_EQ(outcome.status, 200) << c.name << ": the head itself is sound";
    }
  }
}

// The head announces 10 000 000 000 bytes against a limit of 8<<20, which is 8388608. The read
// fails on the announcement alone, without waiting for a body that never comes.
TEST(HttpClient, RefusesAnAnnouncedOversizedBodyBeforeItArrives) {
  // The head announces far more than the limit and the body never comes: only the head can fail
  // the request, at once rather than when the time limit (or, here, none) runs out.
  LoopbackHttpServer server;
  ScriptedReply huge = ScriptedReply::text("x");
  huge.headers.emplace_back("Content-Length", "10000000000");
  server.reply_always(huge);
  auto outcome = get(make_client({.max_body_size = 8 << 20}), server.url("/huge"));
  // The send still succeeds; the failure shows up on the body read.
  ASSERT_FALSE(outcome.send_error);
  ASSERT_FALSE(outcome.body);
  EXPECT_EQ(outcome.body.error().detail(), "response body larger than 8388608 bytes");
}

TEST(HttpClient, TellsConnectFailuresFromLaterOnes) {
  std::uint16_t port = closed_port();
  LoopbackHttpServer server;
  ScriptedReply drop;
  drop.close_without_answer = true;
  ScriptedReply truncated = ScriptedReply::text("short");
  truncated.headers.emplace_back("Content-Length", "100");
  truncated.close_after = true;
  server.set_handler([&](const RecordedRequest& request) { return request.target == "/drop" ? drop : truncated; });

  struct Case {
    const char* name;
    std::string url;
    std::string shown_url;
    HttpErrorKind kind;
  };
  std::string refused = "127.0.0.1:" + std::to_string(port);
  // Refused, unreachable, unresolvable and failed TLS handshakes are all Connect. A server that
  // drops the connection after the request is Other. The quoted URL is normalised to a lower-case
  // scheme and host with a trailing slash.
  const Case cases[] = {
      {"refused", "http://" + refused + "/liveclientdata/activeplayer",
       "http://" + refused + "/liveclientdata/activeplayer", HttpErrorKind::Connect},
      {"refused, URL normalised", "HTTPS://LOCALHOST:" + std::to_string(port), "https://localhost:" + std::to_string(port) + "/",
       HttpErrorKind::Connect},
      {"dropped after the request", server.url("/drop"), server.url("/drop"), HttpErrorKind::Other},
      {"TLS handshake with a plain server", "https://127.0.0.1:" + std::to_string(server.port()) + "/",
       "https://127.0.0.1:" + std::to_string(server.port()) + "/", HttpErrorKind::Connect},
      {"unresolvable host", "http://no-such-host.invalid/", "http://no-such-host.invalid/", HttpErrorKind::Connect},
  };
  HttpClient client = make_client();
  for (const auto& c : cases) {
    auto outcome = get(client, c.url);
    ASSERT_TRUE(outcome.send_error) << c.name;
    EXPECT_EQ(outcome.send_error->kind(), c.kind) << c.name << ": " << outcome.send_error->detail();
    EXPECT_EQ(outcome.send_error->text(), "error sending request for url (" + c.shown_url + ")") << c.name;
  }

  // The head promises 100 bytes but the server closes after five. The response still arrives, and
  // the body read fails as a decode error.
  auto cut_short = get(client, server.url("/truncated"));
  ASSERT_FALSE(cut_short.send_error);
  ASSERT_FALSE(cut_short.body);
  EXPECT_EQ(cut_short.body.error().text(), "error decoding response body");
}

TEST(HttpClient, RefusesUrlsItCannotRequest) {
  // Empty, relative, FTP and WebSocket URLs all fail at send with a builder error.
  for (const char* url : {"", "/api/lovense/auth", "ftp://127.0.0.1/x", "wss://127.0.0.1/"}) {
    auto outcome = get(make_client(), url);
    ASSERT_TRUE(outcome.send_error) << url;
    EXPECT_EQ(outcome.send_error->kind(), HttpErrorKind::Other) << url;
    EXPECT_EQ(outcome.send_error->text(), "builder error: invalid URL") << url;
  }
}

TEST(HttpClient, UsesTheEnvironmentsProxyExceptForLoopback) {
  LoopbackHttpServer proxy;
  proxy.reply_always(ScriptedReply::text("via proxy"));
  LoopbackHttpServer direct;
  direct.reply_always(ScriptedReply::text("direct"));
  ::setenv("http_proxy", proxy.base_url().c_str(), 1);
  ::setenv("no_proxy", "bypassed.invalid", 1);
  // The proxy settings are read when the client is created. Changing the environment afterwards
  // has no effect on it.
  HttpClient client = make_client();
  ::unsetenv("http_proxy");
  ::unsetenv("no_proxy");

  // The client keeps the rules it was made with: a no_proxy set later must not reach curl.
  ::setenv("no_proxy", "game.invalid", 1);
  auto proxied = get(client, "http://game.invalid/x?y=1");
  ::unsetenv("no_proxy");
  ASSERT_FALSE(proxied.send_error) << proxied.send_error->detail();
  EXPECT_EQ(proxied.body.value(), "via proxy");
  ASSERT_EQ(proxy.request_count(), 1u);
  // The proxy receives the absolute URL as the request target.
  EXPECT_EQ(proxy.requests()[0].target, "http://game.invalid/x?y=1");

  // Loopback addresses, by IP or as localhost, bypass the proxy.
  EXPECT_EQ(get(client, direct.url("/")).body.value(), "direct");
  EXPECT_EQ(get(client, "http://localhost:" + std::to_string(direct.port()) + "/").body.value(), "direct");
  // The host named in the old no_proxy goes direct. Since it cannot be resolved, it fails to
  // connect instead of reaching the proxy.
  EXPECT_TRUE(get(client, "http://bypassed.invalid/").send_error->is_connect()) << "no_proxy goes direct";
  EXPECT_EQ(proxy.request_count(), 1u);
}

TEST(HttpClient, AbandonsABodyThatIsNotRead) {
  LoopbackHttpServer server;
  // 1000 bytes in 10-byte pieces 200 ms apart would take about 20 s. Only the status is read
  // before the response is dropped.
  ScriptedReply endless = ScriptedReply::text(std::string(1000, 'e'));
  endless.piece_size = 10;
  endless.pause_between_pieces = 200ms;
  server.set_handler([&](const RecordedRequest& request) {
    return request.target == "/endless" ? endless : ScriptedReply::text("next");
  });
  HttpClient client = make_client();
  auto status = block_on([](HttpClient c, std::string url) -> Task<std::uint16_t> {
    auto response = co_await c.get(std::move(url));
    co_return response ? response->status() : 0;
  }(client, server.url("/endless")));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(get(client, server.url("/next")).body.value(), "next");
  // The next request must open a new connection, since the old one still has unread body bytes.
  EXPECT_EQ(server.accepted_connections(), 2u) << "the half-read connection is not reused";
}

TEST(HttpClient, ARequestThatLosesARaceIsCancelled) {
  LoopbackHttpServer server;
  ScriptedReply never = ScriptedReply::text("never");
  never.delay_before_head = 60s;
  server.reply_always(never);
  HttpClient client = make_client();
  auto winner = block_on([](HttpClient c, std::string url) -> Task<std::size_t> {
    // Index 0 is the 50 ms sleep, which must win against a head delayed 60 s.
    auto won = co_await race(sleep_for(50ms), c.get(std::move(url)));
    co_return won.index();
  }(client, server.url("/")));
  EXPECT_EQ(winner, 0u);
}

}  // namespace
}  // namespace pulsaran::http
