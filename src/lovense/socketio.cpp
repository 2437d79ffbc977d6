/*
 * Decodes received Engine.IO text frames into SocketPacket values and builds outgoing Socket.IO
 * event frames. decode_packet dispatches on the first character, the Engine.IO packet type. Type
 * '4' frames go on to socket_packet, which dispatches on the second character, the Socket.IO type;
 * event and ack payloads are read as JSON there. Both encode_event overloads share one template
 * that writes the name and data into a single "42[...]" string.
 */
#include "lovense/socketio.hpp"

#include <utility>

namespace pulsaran::lovense {
namespace {

// The first array element must be a string and becomes the name; a second element becomes the
// data, and any later elements are ignored. For example, ["toy",{"a":1}] gives name "toy" and data
// {"a":1}.
SocketPacket event_packet(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return {SocketPacket::Error{"Failed to parse event: " + parsed.error().to_string()}};
  if (!parsed->is_array() || parsed->as_array().empty()) return {SocketPacket::Error{"Event is not an array"}};
  auto& items = parsed->as_array();
  if (!items[0].is_string()) return {SocketPacket::Error{"Event name is not a string"}};
  SocketPacket::Event event{items[0].as_string(), {}};
  if (items.size() > 1) event.data = std::move(items[1]);
  return {std::move(event)};
}

// The id is the run of leading digits, and whatever follows is read as JSON. A rest that fails to
// parse is dropped silently, so "12[true]" gives id 12 with data [true], while "[1]" with no
// digits gives id 0.
SocketPacket ack_packet(std::string_view text) {
  std::uint64_t id = 0;
  std::size_t digits = 0;
  // Wraps modulo 2^64 like the reference's reading of an over-long id.
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    id = id * 10 + static_cast<std::uint64_t>(text[digits] - '0');
  }
  SocketPacket::Ack ack{id, {}};
  if (const auto rest = text.substr(digits); !rest.empty()) {
    if (auto data = json::parse(rest)) ack.data = std::move(*data);
  }
  return {std::move(ack)};
}

// `frame` still begins with the Engine.IO '4', so a bare "4" is Unknown. The default case keeps
// text from index 1, so the unknown Socket.IO type character stays visible.
SocketPacket socket_packet(std::string_view frame) {
  if (frame.size() < 2) return {SocketPacket::Unknown{"Empty socket message"}};
  switch (frame[1]) {
    case '0': return {SocketPacket::Connect{}};
    case '1': return {SocketPacket::Disconnect{}};
    case '2': return event_packet(frame.substr(2));
    case '3': return ack_packet(frame.substr(2));
    case '4': return {SocketPacket::Error{std::string(frame.substr(2))}};
    default: return {SocketPacket::Unknown{std::string(frame.substr(1))}};
  }
}

template <class Data>
std::string event_frame(std::string_view name, const Data& data) {
  std::string frame = "42[";
  json::write_string(frame, name);
  frame.push_back(',');
  json::write(frame, data);
  frame.push_back(']');
  return frame;
}

}  // namespace

// For '0' the rest must hold every required OpenPacket field, or the result is Error. For '4' the
// whole frame is passed on, because socket_packet indexes from the start.
SocketPacket decode_packet(std::string_view frame) {
  if (frame.empty()) return {SocketPacket::Unknown{"Empty message"}};
  switch (frame[0]) {
    case '0': {
      auto open = json::from_text<OpenPacket>(frame.substr(1));
      if (!open) return {SocketPacket::Error{"Failed to parse open packet: " + open.error().to_string()}};
      return {SocketPacket::Open{std::move(*open)}};
    }
    case '1': return {SocketPacket::Disconnect{}};
    case '2': return {SocketPacket::Ping{}};
    case '3': return {SocketPacket::Pong{}};
    case '4': return socket_packet(frame);
    default: return {SocketPacket::Unknown{std::string(frame)}};
  }
}

std::string encode_event(std::string_view name, const json::JsonValue& data) { return event_frame(name, data); }

std::string encode_event(std::string_view name, const ToyCommand& data) { return event_frame(name, data); }

}  // namespace pulsaran::lovense
