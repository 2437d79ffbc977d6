/*
 * Builds the user-facing text of each LovenseError kind by putting a fixed prefix before the
 * stored detail; NotConnected has a fixed text of its own.
 */
#include "lovense/error.hpp"

namespace pulsaran::lovense {

std::string LovenseError::to_string() const {
  switch (kind()) {
    case Kind::Http: return "HTTP request failed: " + std::get<Http>(value_).error.text();
    case Kind::WebSocket: return "WebSocket error: " + std::get<WebSocket>(value_).description;
    case Kind::Auth: return "Authentication failed: " + std::get<Auth>(value_).text;
    case Kind::NotConnected: return "Not connected to Lovense";
    case Kind::Json: return "JSON parse error: " + std::get<Json>(value_).text;
  }
  // Reached only if kind() yields a value outside the listed enumerators, which gives an empty
  // text.
  return {};
}

}  // namespace pulsaran::lovense
