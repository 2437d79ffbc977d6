#pragma once
// Authentication through the program's backend: its request and its answer.

#include <expected>
#include <string>
#include <string_view>

#include "lovense/error.hpp"
#include "platform/http/http_client.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/async_runtime.hpp"

namespace pulsaran::lovense {

// The JSON body of the authentication request.
struct AuthRequest {
  std::string uid;
  std::string uname;

  friend bool operator==(const AuthRequest&, const AuthRequest&) = default;
};

constexpr auto json_description(json::tag<AuthRequest>) {
  return json::record<AuthRequest>("AuthRequest",
                                   json::required("uid", &AuthRequest::uid),
                                   json::required("uname", &AuthRequest::uname));
}

// The backend's answer: where the Lovense Socket.IO service is.
struct LovenseAuthResponse {
  std::string auth_token;
  std::string socket_io_url;
  std::string socket_io_path;

  friend bool operator==(const LovenseAuthResponse&, const LovenseAuthResponse&) = default;
};

constexpr auto json_description(json::tag<LovenseAuthResponse>) {
  return json::record<LovenseAuthResponse>("LovenseAuthResponse",
                                           json::required("auth_token", &LovenseAuthResponse::auth_token),
                                           json::required("socket_io_url", &LovenseAuthResponse::socket_io_url),
                                           json::required("socket_io_path", &LovenseAuthResponse::socket_io_path));
}

// Asks the backend at `server_url` (trailing "/" allowed) where the Lovense service is: one POST
// of {"uid","uname"} to <server_url>/api/lovense/auth through `client`, no timeout and no retry.
// Runs in the log span "authenticate", inside `parent` when one is given. Fails with
// LovenseError::Http when the request gets no response, LovenseError::Auth when the backend
// refuses or its answer does not read.
Task<std::expected<LovenseAuthResponse, LovenseError>> authenticate(const http::HttpClient& client,
                                                                    std::string_view server_url, std::string_view uid,
                                                                    std::string_view uname,
                                                                    const log::Span* parent = nullptr);

}  // namespace pulsaran::lovense
