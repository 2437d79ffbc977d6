/*
 * Parses a ws or wss URL into what the connection needs: whether TLS is used, the lower-cased
 * host, the port (80 or 443 by default), the Host header text and the request target. Each failure
 * returns text beginning "URL error:".
 */
#include "platform/ws/websocket_url.hpp"

#include <algorithm>
#include <charconv>

namespace pulsaran::ws {
namespace {

// Lowers ASCII letters only, so the locale plays no part and other bytes stay as they are.
std::string lowered(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return result;
}

bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

std::expected<WebSocketUrl, std::string> parse_websocket_url(std::string_view url) {
  // A colon-free string such as "/chat" counts as relative; "example.com:80" has a valid scheme
  // and so fails as unsupported.
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || !valid_scheme(url.substr(0, colon)))
    return std::unexpected("URL error: relative URL without a base");
  std::string scheme = lowered(url.substr(0, colon));
  if (scheme != "ws" && scheme != "wss") return std::unexpected("URL error: URL scheme not supported");
  WebSocketUrl result;
  result.secure = scheme == "wss";
  std::uint16_t default_port = result.secure ? 443 : 80;

  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return std::unexpected("URL error: No host name in the URL");
  rest.remove_prefix(2);
  std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::string_view port_text;
  // "[::1]:9000" gives host "::1" and port text "9000"; anything but ':' after the bracket is
  // rejected.
  if (authority.starts_with("[")) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("URL error: invalid IPv6 address");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected("URL error: invalid port number");
      port_text = after.substr(1);
    }
  } else if (auto port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    port_text = authority.substr(port_colon + 1);
  }
  if (host.empty()) return std::unexpected("URL error: No host name in the URL");
  result.host = lowered(host);
  result.port = default_port;
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // The digits must fill the whole text and stay at most 65535: "8a" and "70000" both fail.
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value > 65535)
      return std::unexpected("URL error: invalid port number");
    result.port = static_cast<std::uint16_t>(value);
  }
  // IPv6 hosts regain brackets, and a default port is left out: port 443 on wss gives "h", 8443
  // gives "h:8443".
  std::string bracketed = result.host.find(':') != std::string::npos ? "[" + result.host + "]" : result.host;
  result.host_header = result.port == default_port ? bracketed : bracketed + ":" + std::to_string(result.port);

  // The fragment is dropped and a slash put in front if needed: "?x=1" becomes "/?x=1", nothing
  // becomes "/".
  tail = tail.substr(0, tail.find('#'));
  result.target = tail.starts_with("/") ? std::string(tail) : "/" + std::string(tail);
  return result;
}

}  // namespace pulsaran::ws
