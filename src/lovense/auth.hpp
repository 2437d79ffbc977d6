#pragma once
// Authentication through the program's backend: its request and its answer.

#include <string>

#include "platform/json/json.hpp"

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

}  // namespace pulsaran::lovense
