/*
 * Builds the loopback-only HTTPS client for the game's Live Client Data API. It turns each request
 * outcome into a LolError, giving connection failures, time-outs, non-2xx statuses and unreadable
 * bodies each their own kind.
 */
#include "lol/client.hpp"

#include <utility>

#include "platform/http/url.hpp"

namespace pulsaran::lol {

LolError map_request_error(std::string_view endpoint, const http::HttpError& error) {
  // Only this kind makes the watcher treat the game as closed. Every other failure is logged and
  // polled again.
  if (error.is_connect()) return LolError::GameNotRunning{};
  // The time-out carries the configured limit in milliseconds, so its message reads "Request
  // timeout after 2000ms".
  if (error.is_timeout()) return LolError::Timeout{static_cast<std::uint64_t>(LIVE_CLIENT_TIMEOUT.count())};
  return request_error(endpoint, error);
}

LolError request_error(std::string_view endpoint, const http::HttpError& error) {
  return LolError::Request{std::string(endpoint), error.text()};
}

LolError parse_error(std::string_view endpoint, const http::HttpError& error) {
  return LolError::Parse{std::string(endpoint), error.text()};
}

std::expected<LolClient, LolError> LolClient::create(std::string base_url) {
  // Certificates go unchecked here, which is only acceptable on this machine's loopback address.
  const auto url = http::parse_http_url(base_url);
  if (!url || url->scheme != "https" || url->host != "127.0.0.1") {
    return std::unexpected(LolError::ClientBuild{"not an https address on 127.0.0.1: " + base_url});
  }
  auto http = http::HttpClient::create({
      .timeout = LIVE_CLIENT_TIMEOUT,
      .accept_invalid_certificates = true,
      .redirects = http::RedirectPolicy::SameOrigin,
      .max_body_size = LIVE_CLIENT_MAX_BODY,
  });
  if (!http) return std::unexpected(LolError::ClientBuild{http.error().text()});
  return LolClient(std::move(*http), std::move(base_url));
}

Task<std::expected<std::string, LolError>> LolClient::fetch(std::string_view endpoint) const {
  std::string url;
  url.reserve(base_url_.size() + 1 + endpoint.size());
  url.append(base_url_).append("/").append(endpoint);
  auto response = co_await http_.get(std::move(url));
  if (!response) co_return std::unexpected(map_request_error(endpoint, response.error()));
  const std::uint16_t status = response->status();
  // A non-2xx answer is reported with its code, for example Status{404, "allgamedata"}, and its
  // body is never read.
  if (status < 200 || status > 299) co_return std::unexpected(LolError::Status{status, std::string(endpoint)});
  auto body = co_await response->bytes();
  // A body that cannot be read is reported as a Parse error, not a Request error, because the
  // request itself succeeded.
  if (!body) co_return std::unexpected(parse_error(endpoint, body.error()));
  co_return std::move(*body);
}

}  // namespace pulsaran::lol
