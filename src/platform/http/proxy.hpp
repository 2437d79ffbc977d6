#pragma once
// The user's proxy settings, read from the environment when a client is built: http_proxy,
// https_proxy, all_proxy (lower or upper case) and no_proxy. Loopback is always reached directly.

#include "platform/http/url.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pulsaran::http {

class ProxySettings {
 public:
  using Getenv = std::function<std::optional<std::string>(std::string_view name)>;

  static ProxySettings from_environment();
  static ProxySettings from(const Getenv& getenv);

  // The proxy URL for a request to `url`, or empty for a direct connection.
  std::string proxy_for(const HttpUrl& url) const;

 private:
  bool bypassed(const std::string& host) const;

  std::string http_;
  std::string https_;
  std::vector<std::string> no_proxy_;
  bool bypass_all_ = false;
};

}  // namespace pulsaran::http
