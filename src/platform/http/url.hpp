#pragma once
// HTTP(S) URLs as this client requests and names them: parsed once, in one normalised form
// (lower-case scheme and host, no default port, "/" for an empty path, spaces and non-ASCII
// bytes percent-encoded).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace pulsaran::http {

struct HttpUrl {
  std::string text;    // the normalised URL, what is requested
  std::string scheme;  // "http" or "https"
  std::string host;    // lower-case; an IPv6 address without brackets
  std::uint16_t port = 0;  // explicit or the scheme's default

  // The URL without user name and password, for messages: credentials never reach a log.
  std::string display() const;
  // scheme, host and port: what a redirect must keep to count as the same endpoint.
  std::string origin() const;
};

// `url` without the user name and password of its authority ("https://user:pw@host/" gives
// "https://host/"), for logs and messages. Works on any text: of one the requests refuse,
// whatever could be a user name or password goes, up to its last "@".
std::string without_credentials(std::string_view url);

// Parses an absolute http or https URL; the error says why it was refused.
std::expected<HttpUrl, std::string> parse_http_url(std::string_view text);

// Resolves a Location header value against the URL that answered with it.
std::expected<HttpUrl, std::string> resolve_location(const HttpUrl& base, std::string_view location);

// localhost (and its subdomains), 127.0.0.0/8 and ::1.
bool is_loopback_host(std::string_view host);

}  // namespace pulsaran::http
