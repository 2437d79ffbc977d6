/*
 * Reads the proxy URLs and the no_proxy list through a lookup function, which is either the
 * process environment or any other source. The choice for a URL is made by its scheme, and the
 * result is empty when no proxy is set or the host is bypassed. A host is bypassed when it is
 * loopback, when "*" appears in the list, when it is an address inside a listed address or
 * network, or when it is a listed domain or a subdomain of one.
 */
#include "platform/http/proxy.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>

namespace pulsaran::http {
namespace {

// Names are tried in order, and a variable set to empty text counts as unset, so the next name is
// consulted.
std::optional<std::string> first_set(const ProxySettings::Getenv& getenv, std::initializer_list<std::string_view> names) {
  for (auto name : names) {
    auto value = getenv(name);
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

// An address in binary form with its family, to compare with no_proxy entries.
struct Address {
  // A family of 0 means nothing was parsed. IPv4 fills only the first four bytes.
  int family = 0;
  unsigned char bytes[16] = {};
};

std::optional<Address> parse_address(const std::string& text) {
  Address address;
  if (::inet_pton(AF_INET, text.c_str(), address.bytes) == 1) {
    address.family = AF_INET;
    return address;
  }
  // Brackets are stripped only for the IPv6 attempt, so "[::1]" parses to the same address as
  // "::1".
  std::string bare = text.size() > 2 && text.front() == '[' && text.back() == ']' ? text.substr(1, text.size() - 2) : text;
  if (::inet_pton(AF_INET6, bare.c_str(), address.bytes) == 1) {
    address.family = AF_INET6;
    return address;
  }
  return std::nullopt;
}

bool in_network(const Address& host, const Address& network, int prefix_bits) {
  if (host.family != network.family) return false;
  int total = host.family == AF_INET ? 32 : 128;
  prefix_bits = std::clamp(prefix_bits, 0, total);
  int whole = prefix_bits / 8;
  if (std::memcmp(host.bytes, network.bytes, static_cast<std::size_t>(whole)) != 0) return false;
  int rest = prefix_bits % 8;
  if (rest == 0) return true;
  auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (host.bytes[whole] & mask) == (network.bytes[whole] & mask);
}

}  // namespace

ProxySettings ProxySettings::from_environment() {
  return from([](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
  });
}

ProxySettings ProxySettings::from(const Getenv& getenv) {
  ProxySettings settings;
  auto all = first_set(getenv, {"all_proxy", "ALL_PROXY"});
  // Under CGI, HTTP_PROXY may come from a request's "Proxy:" header, so it is not trusted there.
  bool cgi = getenv("REQUEST_METHOD").has_value();
  auto http = cgi ? first_set(getenv, {"http_proxy"}) : first_set(getenv, {"http_proxy", "HTTP_PROXY"});
  auto https = first_set(getenv, {"https_proxy", "HTTPS_PROXY"});
  // A scheme's own variable wins over all_proxy, and an empty result means a direct connection.
  settings.http_ = http ? *http : all.value_or("");
  settings.https_ = https ? *https : all.value_or("");

  std::string list = first_set(getenv, {"no_proxy", "NO_PROXY"}).value_or("");
  std::size_t start = 0;
  // The <= bound also visits the text after the last comma. For "a, ,b" the entries are "a", ""
  // and "b", and the empty one is dropped.
  while (start <= list.size()) {
    std::size_t comma = std::min(list.find(',', start), list.size());
    std::string entry = list.substr(start, comma - start);
    entry.erase(0, entry.find_first_not_of(" \t"));
    entry.erase(entry.find_last_not_of(" \t") + 1);
    std::transform(entry.begin(), entry.end(), entry.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    // A "*" entry anywhere in the list bypasses every host.
    if (entry == "*") settings.bypass_all_ = true;
    else if (!entry.empty()) settings.no_proxy_.push_back(entry);
    start = comma + 1;
  }
  return settings;
}

bool ProxySettings::bypassed(const std::string& host) const {
  if (bypass_all_ || is_loopback_host(host)) return true;
  auto host_address = parse_address(host);
  for (const auto& entry : no_proxy_) {
    std::size_t slash = entry.find('/');
    if (auto network = parse_address(entry.substr(0, slash))) {
      // An address or network entry never matches a host given as a name.
      if (!host_address) continue;
      // An entry with no prefix matches a single address: 32 bits for IPv4, 128 for IPv6.
      int bits = slash == std::string::npos ? (network->family == AF_INET ? 32 : 128) : std::atoi(entry.c_str() + slash + 1);
      if (in_network(*host_address, *network, bits)) return true;
      continue;
    }
    std::string_view domain = entry;
    // "example.com" and ".example.com" both match example.com and api.example.com; the dot check
    // keeps them from matching badexample.com.
    if (domain.starts_with(".")) domain.remove_prefix(1);
    if (host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                           host[host.size() - domain.size() - 1] == '.'))
      return true;
  }
  return false;
}

std::string ProxySettings::proxy_for(const HttpUrl& url) const {
  // Any scheme other than "https" takes the http proxy.
  const std::string& proxy = url.scheme == "https" ? https_ : http_;
  if (proxy.empty() || bypassed(url.host)) return {};
  return proxy;
}

}  // namespace pulsaran::http
