/*
 * Checks parse_websocket_url against tables of URLs: accepted ones must yield the secure flag,
 * host, port, Host header value and request target for the opening handshake, and rejected ones
 * must fail with an exact error text. Each failure message names the offending URL.
 */
#include "platform/ws/websocket_url.hpp"

#include <gtest/gtest.h>

namespace pulsaran::ws {
namespace {

TEST(ParseWebSocketUrl, SplitsWhatTheOpeningHandshakeNeeds) {
  struct Case {
    const char* url;
    bool secure;
    const char* host;
    std::uint16_t port;
    const char* host_header;
    const char* target;
  };
  // Expected values show the normalisation: scheme and host lowercased, userinfo and fragment
  // dropped, an empty path becoming "/", and the port left out of host_header when it is the
  // scheme's default, even if written explicitly.
  const Case cases[] = {
      {"wss://c.lovense-api.com/developer/v2/socket.io/?EIO=4&transport=websocket&ntoken=x", true,
       "c.lovense-api.com", 443, "c.lovense-api.com", "/developer/v2/socket.io/?EIO=4&transport=websocket&ntoken=x"},
      {"ws://127.0.0.1:8080", false, "127.0.0.1", 8080, "127.0.0.1:8080", "/"},
      {"WS://Host.Example:80?x=1#frag", false, "host.example", 80, "host.example", "/?x=1"},
      {"wss://user:pw@[::1]:9443/a//b", true, "::1", 9443, "[::1]:9443", "/a//b"},
      {"wss://h:443/p", true, "h", 443, "h", "/p"},
  };
  for (const auto& c : cases) {
    auto url = parse_websocket_url(c.url);
    // ASSERT stops the test here, because the checks below dereference url.
    ASSERT_TRUE(url) << c.url << ": " << url.error();
    EXPECT_EQ(url->secure, c.secure) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
    EXPECT_EQ(url->host_header, c.host_header) << c.url;
    EXPECT_EQ(url->target, c.target) << c.url;
  }
}

TEST(ParseWebSocketUrl, RefusesWhatItCannotOpen) {
  // Messages are compared whole, prefix included; a port must be all digits and fit in 16 bits.
  const std::pair<const char*, const char*> cases[] = {
      {"https://host/socket.io/", "URL error: URL scheme not supported"},
      {"HTTPS://host/", "URL error: URL scheme not supported"},
      {"ftp://host/", "URL error: URL scheme not supported"},
      {"", "URL error: relative URL without a base"},
      {"/socket.io/?EIO=4", "URL error: relative URL without a base"},
      {"ws:host", "URL error: No host name in the URL"},
      {"ws://:80/", "URL error: No host name in the URL"},
      {"ws://host:99999/", "URL error: invalid port number"},
      {"ws://host:8o/", "URL error: invalid port number"},
  };
  for (const auto& [url, error] : cases) {
    auto parsed = parse_websocket_url(url);
    ASSERT_FALSE(parsed) << url;
    EXPECT_EQ(parsed.error(), error) << url;
  }
}

}  // namespace
}  // namespace pulsaran::ws
