#pragma once
// The parts of a "ws" or "wss" URL that opening a connection needs.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace pulsaran::ws {

struct WebSocketUrl {
  bool secure = false;     // "wss"
  std::string host;        // as written, lower-case; an IPv6 address without brackets
  std::uint16_t port = 0;  // explicit or the scheme's default
  std::string host_header; // host, with the port when it is not the default
  std::string target;      // path and query; "/" for an empty path; no fragment
};

// Errors are the texts users read, e.g. "URL error: URL scheme not supported".
std::expected<WebSocketUrl, std::string> parse_websocket_url(std::string_view url);

}  // namespace pulsaran::ws
