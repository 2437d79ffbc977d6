#pragma once
// Socket.IO framing of the Lovense connection.

#include <cstdint>
#include <string>

#include "platform/json/json.hpp"

namespace pulsaran::lovense {

// The Engine.IO open payload.
struct OpenPacket {
  std::string sid;
  std::uint64_t pingInterval = 0;  // milliseconds
  std::uint64_t pingTimeout = 0;   // milliseconds

  friend bool operator==(const OpenPacket&, const OpenPacket&) = default;
};

constexpr auto json_description(json::tag<OpenPacket>) {
  return json::record<OpenPacket>("OpenPacket",
                                  json::required("sid", &OpenPacket::sid),
                                  json::required("pingInterval", &OpenPacket::pingInterval),
                                  json::required("pingTimeout", &OpenPacket::pingTimeout));
}

}  // namespace pulsaran::lovense
