// Socket.IO framing: every frame gives a packet, and outgoing events are compact "42[...]" frames.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "lovense/socketio.hpp"

namespace pulsaran::lovense {

// Readable failures: the variant's name and its payload.
void PrintTo(const SocketPacket& packet, std::ostream* out) {
  // Dispatches on the alternative the packet holds; an alternative without its own branch
  // (Disconnect, Ping, Pong, Connect) prints only its index in the variant.
  std::visit(
      [out, &packet](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, SocketPacket::Open>) {
          *out << "Open " << json::to_string(p.packet);
        } else if constexpr (std::is_same_v<T, SocketPacket::Event>) {
          *out << "Event " << p.name << " " << json::to_string(p.data);
        } else if constexpr (std::is_same_v<T, SocketPacket::Ack>) {
          *out << "Ack " << p.id << " " << json::to_string(p.data);
        } else if constexpr (std::is_same_v<T, SocketPacket::Error>) {
          *out << "Error \"" << p.text << "\"";
        } else if constexpr (std::is_same_v<T, SocketPacket::Unknown>) {
          *out << "Unknown \"" << p.text << "\"";
        } else {
          *out << "variant " << packet.value.index();
        }
      },
      packet.value);
}

namespace {

using json::JsonValue;
using P = SocketPacket;

// Parses the JSON of an expected value. A parse failure is recorded as a test failure that names
// the text, and a default JsonValue is returned so the case table can still be built.
JsonValue parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : JsonValue();
}

// Gives depth opening brackets, then depth closing ones; depth 3 gives "[[[]]]". The tests use 127
// and 128 to fall on either side of the event reader's nesting limit: 127 levels are read and 128
// are refused.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each frame is decoded on its own and compared with the whole expected packet. The first
// character picks the Engine.IO type, and text after 1, 2 or 3 is ignored. Leading whitespace is
// not skipped, so " 42..." is Unknown with the full frame as its text.
TEST(DecodePacket, EveryFrameGivesItsPacket) {
  struct Case {
    std::string frame;
    SocketPacket want;
  };
  // After a '4', the next character is the Socket.IO type. For 42, the JSON must be an array whose
  // first element is a string; only the second element is kept (null when absent), and spaces
  // after the type are accepted. For 43, the decimal ack id (0 when absent) comes before optional
  // JSON, and unreadable JSON there becomes null. The digits 18446744073709551617 are 2^64 + 1,
  // and the expected id 1 shows the id wraps modulo 2^64. An unknown type keeps the text after the
  // '4'.
  const std::vector<Case> cases = {
      {"", {P::Unknown{"Empty message"}}},
      {R"(0{"sid":"abc","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000})",
       {P::Open{{"abc", 25000, 20000}}}},
      {R"(0["abc",0,1])", {P::Open{{"abc", 0, 1}}}},
      {"1", {P::Disconnect{}}},
      {"1junk", {P::Disconnect{}}},
      {"2", {P::Ping{}}},
      {"2probe", {P::Ping{}}},
      {"3", {P::Pong{}}},
      {"3probe", {P::Pong{}}},
      {"4", {P::Unknown{"Empty socket message"}}},
      {"40", {P::Connect{}}},
      {R"(40{"sid":"x"})", {P::Connect{}}},
      {"41", {P::Disconnect{}}},
      {"41/chat,", {P::Disconnect{}}},
      {R"(42["basicapi_get_qrcode_tc",{"code":0}])", {P::Event{"basicapi_get_qrcode_tc", parsed(R"({"code":0})")}}},
      {R"(42["only"])", {P::Event{"only", nullptr}}},
      {R"(42["e","{\"a\":1}",3,4])", {P::Event{"e", "{\"a\":1}"}}},
      {" 42[\"e\",1]", {P::Unknown{" 42[\"e\",1]"}}},
      {"42 [\"e\" , 1 ]\n", {P::Event{"e", 1}}},
      {"42[]", {P::Error{"Event is not an array"}}},
      {R"(42{"a":1})", {P::Error{"Event is not an array"}}},
      {R"(42"e")", {P::Error{"Event is not an array"}}},
      {R"(42[1,"x"])", {P::Error{"Event name is not a string"}}},
      {R"(42[null])", {P::Error{"Event name is not a string"}}},
      {"42" + nested_arrays(127), {P::Error{"Event name is not a string"}}},
      {"43", {P::Ack{0, nullptr}}},
      {"4312", {P::Ack{12, nullptr}}},
      {"4312[\"ok\",1]", {P::Ack{12, parsed(R"(["ok",1])")}}},
      {R"(43["ok"])", {P::Ack{0, parsed(R"(["ok"])")}}},
      {"4312{bad", {P::Ack{12, nullptr}}},
      {"4318446744073709551617", {P::Ack{1, nullptr}}},
      {"44", {P::Error{""}}},
      {R"(44{"message":"not authorized"})", {P::Error{R"({"message":"not authorized"})"}}},
      {"45", {P::Unknown{"5"}}},
      {"4x", {P::Unknown{"x"}}},
      {"5", {P::Unknown{"5"}}},
      {"6", {P::Unknown{"6"}}},
      {"9", {P::Unknown{"9"}}},
      {"hello", {P::Unknown{"hello"}}},
      {"\xc3\xa9t\xc3\xa9", {P::Unknown{"\xc3\xa9t\xc3\xa9"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_packet(c.frame), c.want) << c.frame;
}

// A payload the JSON reader rejects becomes an Error packet. Its text starts with what was being
// read, followed by the reader's own message with line and column.
TEST(DecodePacket, UnreadablePayloadsNameTheReadersFault) {
  struct Case {
    std::string frame;
    std::string text;
  };
  // Open needs all three fields whether given as an object or an array: a missing pingTimeout, a
  // negative interval or a two-element array each fails. An event must be a single complete JSON
  // value, so trailing text fails.
  const std::vector<Case> cases = {
      {R"(0{"sid":"abc","pingInterval":25000})",
       "Failed to parse open packet: missing field `pingTimeout` at line 1 column 34"},
      {R"(0{"sid":"a","pingInterval":-1,"pingTimeout":2})",
       "Failed to parse open packet: invalid value: integer `-1`, expected u64 at line 1 column 28"},
      {"0", "Failed to parse open packet: EOF while parsing a value at line 1 column 0"},
      {R"(0["abc",1])", "Failed to parse open packet: invalid length 2, expected struct OpenPacket with 3 elements at line 1 column 9"},
      {"42[\"e\"", "Failed to parse event: EOF while parsing a list at line 1 column 4"},
      {"42not json", "Failed to parse event: expected ident at line 1 column 2"},
      {R"(42["e",1] ["f"])", "Failed to parse event: trailing characters at line 1 column 9"},
      {"42" + nested_arrays(128), "Failed to parse event: recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_packet(c.frame), (SocketPacket{P::Error{c.text}})) << c.frame;
}

// Frames are "42" and then a JSON array of name and data, written with no spaces and with object
// fields in the order shown.
TEST(EncodeEvent, WritesCompactFrames) {
  json::JsonObject request;
  request.insert_or_assign("ackId", "3f2b8c1e-9a4d-4e6f-b1c2-0d9e8f7a6b5c");
  EXPECT_EQ(encode_event("basicapi_get_qrcode_ts", JsonValue(request)),
            R"(42["basicapi_get_qrcode_ts",{"ackId":"3f2b8c1e-9a4d-4e6f-b1c2-0d9e8f7a6b5c"}])");
  // A ToyCommand is passed directly as the data. vibrate(12, 1) gives action "Vibrate:12" with
  // timeSec 1, and stop() gives action "Stop" with timeSec 0; both carry apiVer 1.
  EXPECT_EQ(encode_event("basicapi_send_toy_command_ts", ToyCommand::vibrate(12, 1)),
            R"(42["basicapi_send_toy_command_ts",{"command":"Function","action":"Vibrate:12","timeSec":1,"apiVer":1}])");
  EXPECT_EQ(encode_event("basicapi_send_toy_command_ts", ToyCommand::stop()),
            R"(42["basicapi_send_toy_command_ts",{"command":"Function","action":"Stop","timeSec":0,"apiVer":1}])");
  // The name is written as a JSON string, so a quote inside it is escaped.
  EXPECT_EQ(encode_event("a\"b", JsonValue(nullptr)), R"(42["a\"b",null])");
}

// Round trip: a float, a non-ASCII character, an escaped newline, a boolean and null all survive
// encode_event followed by decode_packet.
TEST(EncodeEvent, DecodesBackToTheSameEvent) {
  const JsonValue data = parsed(R"({"x":[1,2.5,"\u00e9\n",true,null]})");
  EXPECT_EQ(decode_packet(encode_event("name", data)), (SocketPacket{P::Event{"name", data}}));
}

}  // namespace
}  // namespace pulsaran::lovense
