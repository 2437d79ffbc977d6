#pragma once
// Socket.IO framing of the Lovense connection: Socket.IO on Engine.IO protocol 4, one packet per
// WebSocket text message, default namespace only. Pure functions: no state, no log events.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "lovense/models.hpp"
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

// One decoded frame.
struct SocketPacket {
  struct Open {
    OpenPacket packet;
    friend bool operator==(const Open&, const Open&) = default;
  };
  struct Ping {
    friend bool operator==(const Ping&, const Ping&) = default;
  };
  struct Pong {
    friend bool operator==(const Pong&, const Pong&) = default;
  };
  struct Connect {
    friend bool operator==(const Connect&, const Connect&) = default;
  };
  struct Disconnect {
    friend bool operator==(const Disconnect&, const Disconnect&) = default;
  };
  struct Event {
    std::string name;
    json::JsonValue data;  // null when the event carries no data
    friend bool operator==(const Event&, const Event&) = default;
  };
  struct Ack {
    std::uint64_t id = 0;
    json::JsonValue data;
    friend bool operator==(const Ack&, const Ack&) = default;
  };
  // The service's error packet, or a frame whose payload could not be read.
  struct Error {
    std::string text;
    friend bool operator==(const Error&, const Error&) = default;
  };
  struct Unknown {
    std::string text;
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };

  std::variant<Open, Ping, Pong, Connect, Disconnect, Event, Ack, Error, Unknown> value;

  friend bool operator==(const SocketPacket&, const SocketPacket&) = default;
};

// Decodes one received text frame, as received (not trimmed). Total: a fault becomes Error or
// Unknown.
SocketPacket decode_packet(std::string_view frame);

// The frame of one outgoing event: "42[<name>,<data>]", compact. Our writer has no failing case
// for these data types, so the frame is always built.
std::string encode_event(std::string_view name, const json::JsonValue& data);
std::string encode_event(std::string_view name, const ToyCommand& data);

}  // namespace pulsaran::lovense
