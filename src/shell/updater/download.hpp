#pragma once
// A blocking HTTPS GET for the updater: the feed document and the update file, the latter
// streamed with progress reports. Only https is spoken, redirects included, since the update's
// authenticity rests on the signature but its privacy and freshness on the transport. Proxies
// from the environment (https_proxy, no_proxy) apply.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pulsaran::shell::updater {

struct FetchOptions {
  // PEM file of the certificate authorities to trust instead of the system's; tests only.
  std::string ca_file;
  // A longer body is refused rather than held in memory.
  std::size_t max_bytes = std::size_t{512} << 20;
  // Whole-request limit; none for downloads, which only need to keep moving.
  std::optional<std::chrono::seconds> timeout;
};

struct FetchProgress {
  // Once, when the body starts: its announced length, if any.
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  // For every piece of the body received.
  std::function<void(std::size_t length)> chunk;
};

// The body of a 2xx answer to GET `url`; an error text otherwise.
std::expected<std::vector<std::uint8_t>, std::string> https_get(const std::string& url, const FetchOptions& options,
                                                                const FetchProgress& progress = {});

}  // namespace pulsaran::shell::updater
