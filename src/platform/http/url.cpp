#include "platform/http/url.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <memory>

namespace pulsaran::http {
namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

constexpr unsigned set_flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;

std::string part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(handle, which, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string result(value);
  curl_free(value);
  return result;
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

bool is_scheme(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !other) return false;
  }
  return true;
}

std::expected<HttpUrl, std::string> from_handle(CURLU* handle) {
  HttpUrl url;
  url.scheme = lowered(part(handle, CURLUPART_SCHEME));
  if (url.scheme != "http" && url.scheme != "https") return std::unexpected("URL scheme is not allowed");
  std::string host = part(handle, CURLUPART_HOST, CURLU_PUNYCODE);
  if (host.empty()) host = part(handle, CURLUPART_HOST);
  if (host.empty()) return std::unexpected("empty host");
  host = lowered(std::move(host));
  std::string bracketed = host;
  if (host.front() == '[') {
    host = host.substr(1, host.find(']') - 1);
  } else if (host.find(':') != std::string::npos) {
    bracketed = "[" + host + "]";
  }
  url.host = host;

  std::string explicit_port = part(handle, CURLUPART_PORT);
  std::uint16_t default_port = url.scheme == "https" ? 443 : 80;
  url.port = explicit_port.empty() ? default_port : static_cast<std::uint16_t>(std::stoul(explicit_port));

  std::string userinfo = part(handle, CURLUPART_USER);
  if (!userinfo.empty()) {
    std::string password = part(handle, CURLUPART_PASSWORD);
    if (!password.empty()) userinfo += ":" + password;
    userinfo += "@";
  }
  std::string path = part(handle, CURLUPART_PATH);
  if (path.empty()) path = "/";
  std::string query = part(handle, CURLUPART_QUERY);
  std::string fragment = part(handle, CURLUPART_FRAGMENT);

  url.text = url.scheme + "://" + userinfo + bracketed;
  if (url.port != default_port) url.text += ":" + std::to_string(url.port);
  url.text += path;
  if (!query.empty()) url.text += "?" + query;
  if (!fragment.empty()) url.text += "#" + fragment;
  return url;
}

// The URL as the requests read it; null when they would refuse it.
UrlHandle read_url(std::string_view text) {
  UrlHandle handle(curl_url());
  if (handle && curl_url_set(handle.get(), CURLUPART_URL, std::string(text).c_str(), set_flags) != CURLUE_OK)
    handle.reset();
  return handle;
}

bool has_credentials(CURLU* handle) {
  char* value = nullptr;
  for (const CURLUPart which : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
    if (curl_url_get(handle, which, &value, 0) == CURLUE_OK) {
      curl_free(value);
      return true;
    }
  }
  return false;
}

// Whatever stands before the last "@" of the authority. Without a scheme the text is taken as
// starting with its authority, so that nothing that looks like "user:password@host" is shown even
// then.
std::string without_userinfo(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  const std::size_t authority_start =
      scheme_end != std::string_view::npos && is_scheme(url.substr(0, scheme_end)) ? scheme_end + 3 : 0;
  const std::size_t authority_end = std::min(url.find_first_of("/?#", authority_start), url.size());
  // The last "@": a password may hold an unescaped one of its own.
  const std::size_t at = url.substr(authority_start, authority_end - authority_start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority_start)).append(url.substr(authority_start + at + 1));
}

// For text the requests refuse, where no parser tells where a password ends: everything from
// where its authority could start up to its last "@", since a mistyped password may hold a "/",
// "?", "#" or "@" of its own ("http://user:pa/ss@host"). The host after it stays, so that the log
// still helps: an "@" that no host follows ("host/#@") ends no user information while an earlier
// one has a host after it. A URL nested in the path or query ("host/next?url=https://a@b") keeps
// its own, as in text the requests take.
std::string without_anything_like_userinfo(std::string_view url) {
  const auto slash_at = [url](std::size_t i) { return i < url.size() && (url[i] == '/' || url[i] == '\\'); };
  std::size_t start = 0;
  while (start < url.size() && static_cast<unsigned char>(url[start]) <= ' ') ++start;
  // Whatever stands before the first ":" counts as a scheme, however mistyped, when a slash
  // follows the ":" and none of "/?#@" comes before it; otherwise the authority may start the text.
  const std::size_t colon = url.find(':', start);
  if (colon < url.find_first_of("/?#@", start) && slash_at(colon + 1)) start = colon + 1;
  while (slash_at(start)) ++start;

  const std::size_t nested = std::min(url.find("://", url.find_first_of("/?#", start)), url.size());
  std::size_t last = std::string_view::npos;
  std::size_t last_with_host = std::string_view::npos;
  for (std::size_t i = start; i < nested; ++i) {
    if (url[i] != '@') continue;
    last = i;
    if (i + 1 < url.size() && !std::string_view("/?#").contains(url[i + 1])) last_with_host = i;
  }
  const std::size_t at = last_with_host != std::string_view::npos ? last_with_host : last;
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)).append(url.substr(at + 1));
}

}  // namespace

std::string without_credentials(std::string_view url) {
  if (!read_url(url)) return without_anything_like_userinfo(url);
  std::string shown = without_userinfo(url);
  // The requests' own parser also finds credentials where the text above sees no authority
  // ("http:/user:pw@host", "http:///user:pw@host"): what it would send goes too, in its form.
  if (UrlHandle handle = read_url(shown); handle && has_credentials(handle.get())) {
    for (const CURLUPart which : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS})
      curl_url_set(handle.get(), which, nullptr, 0);
    shown = part(handle.get(), CURLUPART_URL);
  }
  return shown;
}

// The text is in the parser's own form, whose authority always follows "://".
std::string HttpUrl::display() const { return without_userinfo(text); }

std::string HttpUrl::origin() const { return scheme + "://" + host + ":" + std::to_string(port); }

std::expected<HttpUrl, std::string> parse_http_url(std::string_view text) {
  UrlHandle handle(curl_url());
  if (!handle) return std::unexpected("out of memory");
  std::string input(text);
  CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), set_flags);
  if (rc != CURLUE_OK) return std::unexpected(curl_url_strerror(rc));
  return from_handle(handle.get());
}

std::expected<HttpUrl, std::string> resolve_location(const HttpUrl& base, std::string_view location) {
  UrlHandle handle(curl_url());
  if (!handle) return std::unexpected("out of memory");
  CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, base.text.c_str(), set_flags);
  if (rc == CURLUE_OK) {
    std::string input(location);
    rc = curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), set_flags);
  }
  if (rc != CURLUE_OK) return std::unexpected(curl_url_strerror(rc));
  return from_handle(handle.get());
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace pulsaran::http
