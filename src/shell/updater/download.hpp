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
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pulsaran::shell::updater {

struct FetchOptions {
  // PEM file of the certificate authorities to trust instead of the system's; tests only.
  std::string ca_file;
  // A longer body is refused: at once when its announced length is longer, otherwise as soon as
  // it grows past this.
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

// Takes each piece of a body as it arrives; an error text ends the transfer with that error.
using BodySink = std::function<std::expected<void, std::string>(std::span<const std::uint8_t> piece)>;

// Streams the body of a 2xx answer to GET `url` into `sink`; an error text otherwise. A body
// that ends before its announced length is an error, not a shorter body.
std::expected<void, std::string> https_stream(const std::string& url, const FetchOptions& options,
                                              const BodySink& sink, const FetchProgress& progress = {});

// The body of a 2xx answer to GET `url`, held in memory; an error text otherwise.
std::expected<std::vector<std::uint8_t>, std::string> https_get(const std::string& url, const FetchOptions& options,
                                                                const FetchProgress& progress = {});

}  // namespace pulsaran::shell::updater
