// The device link's value types: the connection identity, the toy commands and their JSON, the
// status names, and the reading rules of the service's records.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "lovense/models.hpp"
#include "platform/json/json.hpp"

namespace pulsaran::lovense {
namespace {

// Two configs built from the same URL must get different uids, so the identity is made fresh on
// each construction rather than derived from the URL, and uname repeats uid.
TEST(LovenseConfig, InventsAFreshPulsaranIdentityAndKeepsTheUrl) {
  const LovenseConfig a("https://backend.example/");
  const LovenseConfig b("https://backend.example/");
  EXPECT_EQ(a.server_url, "https://backend.example/");
  EXPECT_NE(a.uid, b.uid);
  for (const auto* config : {&a, &b}) {
    EXPECT_EQ(config->uid, config->uname);
    // Seventeen characters is the 9-character "pulsaran_" prefix plus 8 more; asserting the size
    // first keeps the per-character loop below from running over a malformed id.
    ASSERT_EQ(config->uid.size(), 17u);
    EXPECT_TRUE(config->uid.starts_with("pulsaran_"));
    // substr(9) skips the prefix, and the cast to unsigned char keeps isxdigit and isupper defined
    // for any char value; together they require lowercase hex digits.
    for (const char c : std::string_view(config->uid).substr(9)) {
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(static_cast<unsigned char>(c)))
          << config->uid;
    }
  }
}

// Each builder is checked by exact JSON text, so key order and which keys are left out both count.
TEST(ToyCommand, BuildersAndTheirJson) {
  struct Case {
    ToyCommand command;
    std::string json;
  };
  // vibrate caps the level at 20: 21 and 255 both become Vibrate:20, while 0 and 20 pass
  // unchanged; timeSec is written as given, up to 4294967295, the largest 32-bit unsigned value.
  // toyId appears only in the last case, where it is set.
  const std::vector<Case> cases = {
      {ToyCommand::vibrate(12, 1), R"({"command":"Function","action":"Vibrate:12","timeSec":1,"apiVer":1})"},
      {ToyCommand::vibrate(0, 1), R"({"command":"Function","action":"Vibrate:0","timeSec":1,"apiVer":1})"},
      {ToyCommand::vibrate(20, 1), R"({"command":"Function","action":"Vibrate:20","timeSec":1,"apiVer":1})"},
      {ToyCommand::vibrate(21, 1), R"({"command":"Function","action":"Vibrate:20","timeSec":1,"apiVer":1})"},
      {ToyCommand::vibrate(255, 2), R"({"command":"Function","action":"Vibrate:20","timeSec":2,"apiVer":1})"},
      {ToyCommand::vibrate(5, 0), R"({"command":"Function","action":"Vibrate:5","timeSec":0,"apiVer":1})"},
      {ToyCommand::vibrate(7, 4294967295u),
       R"({"command":"Function","action":"Vibrate:7","timeSec":4294967295,"apiVer":1})"},
      {ToyCommand::stop(), R"({"command":"Function","action":"Stop","timeSec":0,"apiVer":1})"},
      {ToyCommand{"Function", "Stop", 0, 1, "t1"},
       R"({"command":"Function","action":"Stop","timeSec":0,"apiVer":1,"toyId":"t1"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::to_string(c.command), c.json);
}

// Each status must give the same name through to_string and through the JSON writer, which only
// adds quotes.
TEST(ConnectionStatus, DisplayAndJsonAreTheVariantName) {
  const std::vector<std::pair<ConnectionStatus, std::string_view>> cases = {
      {ConnectionStatus::Disconnected, "Disconnected"},
      {ConnectionStatus::Connecting, "Connecting"},
      {ConnectionStatus::WaitingForQrScan, "WaitingForQrScan"},
      {ConnectionStatus::Connected, "Connected"},
  };
  for (const auto& [status, name] : cases) {
    EXPECT_EQ(to_string(status), name);
    EXPECT_EQ(json::to_string(status), "\"" + std::string(name) + "\"");
  }
}

// Unlike the command writer, which leaves out an unset toyId, the toy writer emits all six keys
// and writes unset optionals as null; battery -1 is written as is.
TEST(Toy, WriterKeepsEveryKeyAndWritesAbsentValuesAsNull) {
  EXPECT_EQ(json::to_string(Toy{"t1", "Lush", {}, {}, {}, {}}),
            R"({"id":"t1","name":"Lush","toyType":null,"nickname":null,"connected":null,"battery":null})");
  EXPECT_EQ(json::to_string(Toy{"t1", "Lush", "lush", "Pink", false, -1}),
            R"({"id":"t1","name":"Lush","toyType":"lush","nickname":"Pink","connected":false,"battery":-1})");
  EXPECT_EQ(json::to_string(std::vector<Toy>{{"a", "A", {}, {}, true, 80}, {"b", "B", {}, {}, {}, {}}}),
            R"([{"id":"a","name":"A","toyType":null,"nickname":null,"connected":true,"battery":80},)"
            R"({"id":"b","name":"B","toyType":null,"nickname":null,"connected":null,"battery":null}])");
}

// Reads `text` both ways the receive loop does (JSON text, and a parsed tree) and expects the
// same outcome; an error is compared without its position.
template <class T>
std::expected<T, std::string> read_both(std::string_view text) {
  // from_text reads the text directly, while parse followed by from_value goes through a tree; the
  // two paths are compared.
  auto from_text = json::from_text<T>(text);
  auto tree = json::parse(text);
  // A failed parse is only reported here, so the dereference below still runs on it.
  EXPECT_TRUE(tree) << text;
  auto from_value = json::from_value<T>(*tree);
  if (from_text && from_value) {
    EXPECT_EQ(*from_text, *from_value) << text;
    return *from_text;
  }
  // When just one path succeeds, the mismatch is reported and the failing path's message is
  // returned, so the case's expected error is still compared.
  EXPECT_EQ(from_text.has_value(), from_value.has_value()) << text;
  if (from_value) return std::unexpected(from_text.error().message);
  if (from_text) return std::unexpected(from_value.error().message);
  // Only the messages are compared, not to_string(), because the text path adds a position that
  // the tree path lacks, as the last test shows.
  EXPECT_EQ(from_text.error().message, from_value.error().message) << text;
  return std::unexpected(from_value.error().message);
}

TEST(DeviceInfo, ReadingRules) {
  const Toy a{"a", "A", {}, {}, true, 50};
  const Toy b{"b", "B", "lush", {}, false, {}};
  struct Case {
    std::string_view text;
    std::expected<DeviceInfo, std::string> want;
  };
  // An empty object or array gives defaults, and an array fills fields by position. "toys" and
  // "toyList" both fill the toy list, so giving both is reported as a duplicate. Unknown keys are
  // skipped at any depth. A toy array of two elements is accepted but one element is not. A
  // battery must fit i32, so 3000000000, above 2147483647, and 50.5 are rejected, and null for a
  // plain field is a type error.
  const std::vector<Case> cases = {
      {"{}", DeviceInfo{}},
      {"[]", DeviceInfo{}},
      {R"(["u","d",true])", DeviceInfo{"u", "d", true, "", {}}},
      {R"({"toys":[{"id":"a","name":"A","connected":true,"battery":50},{"id":"b","name":"B","toyType":"lush","connected":false}]})",
       DeviceInfo{"", "", false, "", {a, b}}},
      {R"({"toyList":[{"id":"a","name":"A","connected":true,"battery":50},{"id":"b","name":"B","toyType":"lush","connected":false}]})",
       DeviceInfo{"", "", false, "", {a, b}}},
      {R"({"uid":"u","x":{"deep":[{"toyList":1}]},"toyList":[{"id":"a","name":"A","more":[1,{"k":null}],"connected":true,"battery":50}],"online":true})",
       DeviceInfo{"u", "", true, "", {a}}},
      {R"({"toyList":[["a","A"]]})", DeviceInfo{"", "", false, "", {Toy{"a", "A", {}, {}, {}, {}}}}},
      {R"({"toyList":[{"id":"a","name":"A","battery":-1}]})", DeviceInfo{"", "", false, "", {Toy{"a", "A", {}, {}, {}, -1}}}},
      {R"({"toys":[],"toyList":[]})", std::unexpected("duplicate field `toyList`")},
      {R"({"toyList":null})", std::unexpected("invalid type: null, expected a sequence")},
      {R"({"toyList":{}})", std::unexpected("invalid type: map, expected a sequence")},
      {R"({"uid":null})", std::unexpected("invalid type: null, expected a string")},
      {R"({"online":"true"})", std::unexpected("invalid type: string \"true\", expected a boolean")},
      {R"({"toyList":[{"id":"a","name":"A"},{"id":"b"}]})", std::unexpected("missing field `name`")},
      {R"({"toyList":[{"id":"a","name":"A","battery":3000000000}]})",
       std::unexpected("invalid value: integer `3000000000`, expected i32")},
      {R"({"toyList":[{"id":"a","name":"A","battery":50.5}]})",
       std::unexpected("invalid type: floating point `50.5`, expected i32")},
      {R"({"toyList":[{"id":"a","name":"A","connected":"true"}]})",
       std::unexpected("invalid type: string \"true\", expected a boolean")},
      {R"({"toyList":[["a"]]})", std::unexpected("invalid length 1, expected struct Toy with 6 elements")},
      {R"("{}")", std::unexpected("invalid type: string \"{}\", expected struct DeviceInfo")},
      {"null", std::unexpected("invalid type: null, expected struct DeviceInfo")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_both<DeviceInfo>(c.text), c.want) << c.text;
  }
}

// A missing code is an error. A missing message becomes empty, but a null one is rejected. data
// may be missing or null, and a null qrcodeUrl reads like a missing one.
TEST(QrCodeData, ReadingRules) {
  struct Case {
    std::string_view text;
    std::expected<QrCodeData, std::string> want;
  };
  // In array form, QrCodeData and QrCodeInfo need every element, so [0,"m"] and ["q"] fail, while
  // the shorter DeviceInfo and Toy arrays above were accepted.
  const std::vector<Case> cases = {
      {R"({"code":0,"message":"ok","data":{"qrcode":"q","qrcodeUrl":"http://i/q.jpg"}})",
       QrCodeData{0, "ok", QrCodeInfo{"q", "http://i/q.jpg"}}},
      {R"({"code":0,"data":{"qrcode":"q"}})", QrCodeData{0, "", QrCodeInfo{"q", {}}}},
      {R"({"code":0,"data":{"qrcode":"q","qrcodeUrl":null}})", QrCodeData{0, "", QrCodeInfo{"q", {}}}},
      {R"({"code":1,"data":null})", QrCodeData{1, "", {}}},
      {R"({"code":1})", QrCodeData{1, "", {}}},
      {R"({"code":0,"x":[{"y":{}}],"data":{"qrcode":"q","z":true}})", QrCodeData{0, "", QrCodeInfo{"q", {}}}},
      {R"([0,"m",["q",null]])", QrCodeData{0, "m", QrCodeInfo{"q", {}}}},
      {R"({"message":"ok"})", std::unexpected("missing field `code`")},
      {R"({"code":"0"})", std::unexpected("invalid type: string \"0\", expected i32")},
      {R"({"code":0,"message":null})", std::unexpected("invalid type: null, expected a string")},
      {R"({"code":0,"data":{"qrcodeUrl":"u"}})", std::unexpected("missing field `qrcode`")},
      {R"({"code":0,"data":["q"]})", std::unexpected("invalid length 1, expected struct QrCodeInfo with 2 elements")},
      {R"([0,"m"])", std::unexpected("invalid length 2, expected struct QrCodeData with 3 elements")},
      {"true", std::unexpected("invalid type: boolean `true`, expected struct QrCodeData")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_both<QrCodeData>(c.text), c.want) << c.text;
  }
}

TEST(Records, ErrorsFromTextCarryThePosition) {
  const auto info = json::from_text<DeviceInfo>("{\n  \"toyList\": [{\"id\": \"a\"}]\n}");
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().to_string(), "missing field `name` at line 2 column 25");
  // The object ends with the brace at column 10, and after the space at column 11 the x at column
  // 12 is the first trailing character.
  const auto qr = json::from_text<QrCodeData>(R"({"code":0} x)");
  ASSERT_FALSE(qr);
  EXPECT_EQ(qr.error().to_string(), "trailing characters at line 1 column 12");
}

}  // namespace
}  // namespace pulsaran::lovense
