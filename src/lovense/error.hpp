#pragma once
// LovenseError: the error of every fallible operation of the device link. Callers outside the
// link use only its display text, which the user reads.

#include <cstdint>
#include <string>
#include <variant>

#include "platform/http/http_error.hpp"

namespace pulsaran::lovense {

class LovenseError {
 public:
  // Sending the authentication request failed, or no response came.
  struct Http {
    http::HttpError error;
  };
  // Opening the WebSocket failed, or writing a toy command to it failed.
  struct WebSocket {
    std::string description;
  };
  // The backend refused, or its answer did not read as the expected record.
  struct Auth {
    std::string text;
  };
  // A toy command while the toys are not connected or no connection is held.
  struct NotConnected {};
  // Turning a toy command into JSON failed.
  struct Json {
    std::string text;
  };

  enum class Kind : std::uint8_t { Http, WebSocket, Auth, NotConnected, Json };

  LovenseError(Http e) : value_(std::move(e)) {}
  LovenseError(WebSocket e) : value_(std::move(e)) {}
  LovenseError(Auth e) : value_(std::move(e)) {}
  LovenseError(NotConnected e) : value_(e) {}
  LovenseError(Json e) : value_(std::move(e)) {}

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const std::variant<Http, WebSocket, Auth, NotConnected, Json>& value() const { return value_; }

  // "HTTP request failed: {}", "WebSocket error: {}", "Authentication failed: {}",
  // "Not connected to Lovense", "JSON parse error: {}".
  std::string to_string() const;

 private:
  std::variant<Http, WebSocket, Auth, NotConnected, Json> value_;
};

}  // namespace pulsaran::lovense
