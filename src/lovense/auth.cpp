/*
 * Asks the backend for the Lovense service's location and turns each way that can fail into a
 * LovenseError. authenticate builds the endpoint from the server URL and logs only credential-free
 * forms of it. It posts the uid and uname as JSON. No response becomes Http, while a status
 * outside 200–299 or an unreadable answer becomes Auth. read_answer merges a failed body read and
 * a JSON mismatch into one HttpError, so the caller handles both alike.
 */
#include "lovense/auth.hpp"

#include <utility>

#include "platform/http/url.hpp"

namespace pulsaran::lovense {
namespace {

constexpr std::string_view kTarget = "pulsaran_lib::lovense::auth";

// A body that is not the record counts as the client's decoding failure; the reader's own
// description stays in the error's detail, since users see only the summary.
std::expected<LovenseAuthResponse, http::HttpError> read_answer(std::expected<std::string, http::HttpError> body) {
  // A failed body read passes through unchanged, so its own text ends up in the Auth message.
  if (!body) return std::unexpected(std::move(body.error()));
  auto record = json::from_text<LovenseAuthResponse>(*body);
  if (!record) return std::unexpected(http::HttpError::decoding(record.error().to_string()));
  return std::move(*record);
}

}  // namespace

Task<std::expected<LovenseAuthResponse, LovenseError>> authenticate(const http::HttpClient& client,
                                                                    std::string_view server_url, std::string_view uid,
                                                                    std::string_view uname, const log::Span* parent) {
  // The base URL may carry a user name and password: they are sent, never logged.
  const log::Span span("authenticate", {{"server_url", http::without_credentials(server_url)}, {"uname", uname}, {"uid", uid}},
                       parent);

  std::string_view base = server_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string endpoint = std::string(base) + "/api/lovense/auth";
  span.info(kTarget, "Authenticating via server: " + http::without_credentials(endpoint));

  std::string request = json::to_string(AuthRequest{std::string(uid), std::string(uname)});
  auto response = co_await client.post_json(endpoint, std::move(request));
  if (!response) co_return std::unexpected(LovenseError::Http{std::move(response.error())});

  // Any status outside 200–299 counts as a refusal, including redirects and informational codes.
  if (const auto status = response->status(); status < 200 || status > 299) {
    auto body = co_await response->text();
    // The error body is read only for the message; if reading it fails, the message ends with an
    // empty text after the colon.
    const std::string text = body ? std::move(*body) : std::string();
    span.warn(kTarget, "Server auth failed", {{"status", status}, {"error", text}});
    co_return std::unexpected(LovenseError::Auth{"Server auth failed (" + response->status_text() + "): " + text});
  }

  // The body is read only after the status check, so a refused request never reaches the JSON
  // reader.
  auto body = co_await response->bytes();
  auto answer = read_answer(std::move(body));
  if (!answer) {
    span.warn(kTarget, "Failed to parse server auth response", {{"error", answer.error().text()}});
    co_return std::unexpected(LovenseError::Auth{"Failed to parse response: " + answer.error().text()});
  }
  span.info(kTarget, "Authentication successful");
  co_return std::move(*answer);
}

}  // namespace pulsaran::lovense
