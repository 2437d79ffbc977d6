#pragma once
// HTTP/1.1 and HTTP/2 client on libcurl, awaited on the AsyncRuntime.
//
//   auto client = http::HttpClient::create({.timeout = std::chrono::seconds(2)});
//   auto response = co_await client->get("https://127.0.0.1:2999/liveclientdata/allgamedata");
//   if (response && response->status() == 200) auto body = co_await response->bytes();
//
// A client keeps its connections alive and reuses them (one TLS handshake for any number of
// requests to one endpoint); copies of a client share them. Requests add an Accept of "*/*" and,
// for a JSON body, its Content-Type; nothing else.

#include "platform/http/http_error.hpp"
#include "platform/http/status_text.hpp"
#include "platform/runtime/async_runtime.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pulsaran::http {

namespace detail {
struct ClientCore;
class Transfer;
}  // namespace detail

enum class RedirectPolicy {
  Follow,      // up to 10 redirects to any http or https URL
  SameOrigin,  // up to 10 redirects, only to the same scheme, host and port; others fail
};

struct HttpClientOptions {
  // Total limit per request, from the start of connecting until the body has been read.
  // None: no limit of any kind.
  std::optional<std::chrono::milliseconds> timeout{};
  // Skips certificate and host name checks. Only for an endpoint that cannot present a valid
  // certificate; pair it with RedirectPolicy::SameOrigin so that no other host is reached so.
  bool accept_invalid_certificates = false;
  RedirectPolicy redirects = RedirectPolicy::Follow;
  // PEM certificates trusted in addition to the system store.
  std::string extra_root_certificates{};
  // The largest response body the client takes, in bytes; none: no limit. A longer body fails
  // as a body that cannot be read, as soon as it is announced or grows past the limit, and no
  // more of it than the limit is ever held.
  std::optional<std::size_t> max_body_size{};
};

class HttpResponse {
 public:
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();  // a body not read to its end is abandoned with its connection

  std::uint16_t status() const;
  // "404 Not Found"; "<unknown status code>" after a code without a standard phrase.
  std::string status_text() const;
  // The URL that answered, after any redirects.
  const std::string& url() const;
  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;

  // The whole body. Fails with a Decode error when it does not arrive whole (time limit
  // included) or is larger than the client's max_body_size. The body can be taken once.
  Task<std::expected<std::string, HttpError>> bytes();
  // The whole body as UTF-8, decoded by the declared charset (see charset.hpp).
  Task<std::expected<std::string, HttpError>> text();

 private:
  friend class HttpClient;
  explicit HttpResponse(std::shared_ptr<detail::Transfer> transfer);
  std::shared_ptr<detail::Transfer> transfer_;
};

class HttpClient {
 public:
  // Fails only when the client cannot be set up (a bad extra certificate, no I/O thread).
  static std::expected<HttpClient, HttpError> create(HttpClientOptions options = {});

  // Completes when the response head has arrived; the body is read by the response.
  Task<std::expected<HttpResponse, HttpError>> get(std::string url) const;
  // POST with `json` as the body and the content type "application/json".
  Task<std::expected<HttpResponse, HttpError>> post_json(std::string url, std::string json) const;

 private:
  explicit HttpClient(std::shared_ptr<detail::ClientCore> core) : core_(std::move(core)) {}
  Task<std::expected<HttpResponse, HttpError>> send(std::string method, std::string url,
                                                    std::optional<std::string> body) const;
  std::shared_ptr<detail::ClientCore> core_;
};

}  // namespace pulsaran::http
