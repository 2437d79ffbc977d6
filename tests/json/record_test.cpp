// Record descriptions beyond the golden vectors: writer options, aliases on the way out, trees
// built from records, free-form fields, and how a string is quoted in an error.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.hpp"

namespace pulsaran::json {
namespace {

struct Command {
  std::string action;
  std::uint32_t timeSec = 0;
  std::optional<std::string> toyId;

  friend bool operator==(const Command&, const Command&) = default;
};

// omit_if_empty leaves the key out when toyId holds nothing. A missing toyId reads as empty, while
// action and timeSec must be present.
constexpr auto json_description(tag<Command>) {
  return record<Command>("Command",
                         required("action", &Command::action),
                         required("timeSec", &Command::timeSec),
                         defaulted("toyId", &Command::toyId).omit_if_empty());
}

struct Listing {
  std::vector<std::string> items;
  std::int8_t level = -1;
  JsonValue extra;

  friend bool operator==(const Listing&, const Listing&) = default;
};

constexpr auto json_description(tag<Listing>) {
  // The aliases "list" and "entries" fill items when reading. Absent fields keep the values the
  // struct starts with: level -1 and extra null.
  return record_with_defaults<Listing>("Listing",
                                       defaulted("items", &Listing::items).alias("list", "entries"),
                                       defaulted("level", &Listing::level),
                                       defaulted("extra", &Listing::extra));
}

struct Single {
  std::uint16_t port = 0;
};

constexpr auto json_description(tag<Single>) { return record<Single>("Single", required("port", &Single::port)); }

TEST(RecordWriter, AnEmptyOmittedOptionalLeavesItsKeyOut) {
  EXPECT_EQ(to_string(Command{"Vibrate:12", 1, std::nullopt}), R"({"action":"Vibrate:12","timeSec":1})");
  EXPECT_EQ(to_string(Command{"Stop", 0, "t1"}), R"({"action":"Stop","timeSec":0,"toyId":"t1"})");
}

TEST(RecordWriter, AliasesAreReadButTheDeclaredKeyIsWritten) {
  const auto r = from_text<Listing>(R"({"entries":["a","b"]})");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(to_string(*r), R"({"items":["a","b"],"level":-1,"extra":null})");
  // "list" and "items" both fill the same field, so the second key counts as a duplicate. Column
  // 18 is that key's closing quote.
  EXPECT_EQ(from_text<Listing>(R"({"list":[],"items":[]})").error().to_string(),
            "duplicate field `items` at line 1 column 18");
}

TEST(RecordWriter, ARecordBecomesATreeWithSortedKeysAndReadsBackFromIt) {
  const Command command{"Vibrate:3", 2, "toy"};
  // to_value builds a tree, and the written tree matches the record written directly.
  const JsonValue tree = to_value(command);
  EXPECT_EQ(to_string(tree), R"({"action":"Vibrate:3","timeSec":2,"toyId":"toy"})");
  EXPECT_EQ(from_value<Command>(tree), command);
  EXPECT_EQ(to_string_pretty(command), "{\n  \"action\": \"Vibrate:3\",\n  \"timeSec\": 2,\n  \"toyId\": \"toy\"\n}");
}

TEST(RecordReader, AFreeFormFieldKeepsAnyValueAndCountsItsDepth) {
  const auto r = from_text<Listing>(R"({"extra":{"b":[1,{"c":null}],"a":"x"},"level":-7})");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->level, -7);
  EXPECT_EQ(to_string(r->extra), R"({"a":"x","b":[1,{"c":null}]})");
  // The record itself is one level, so 126 more fit and the 127th bracket inside is the 128th.
  const std::string fits = "{\"extra\":" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_TRUE(from_text<Listing>(fits).has_value());
  const std::string too_deep = "{\"extra\":" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(from_text<Listing>(too_deep).error().to_string(), "recursion limit exceeded at line 1 column 136");
}

TEST(RecordReader, ArrayFormOfAOneFieldRecordNamesOneElement) {
  // A record may also be read from an array whose elements follow the field order; the array's
  // length must match the field count.
  EXPECT_EQ(from_text<Single>("[]").error().to_string(),
            "invalid length 0, expected struct Single with 1 element at line 1 column 2");
  EXPECT_EQ(from_text<Single>("[8080]")->port, 8080);
  // 70000 exceeds the u16 maximum of 65535. Column 6 is the number's last digit.
  EXPECT_EQ(from_text<Single>("[70000]").error().to_string(),
            "invalid value: integer `70000`, expected u16 at line 1 column 6");
}

TEST(RecordReader, StringsInErrorsAreQuotedWithEscapesForWhatDoesNotPrint) {
  struct Case {
    std::string json_string;
    std::string quoted;
  };
  const Case cases[] = {
      {R"("tab\there")", R"("tab\there")"},
      {R"("q\"b\\")", R"("q\"b\\")"},
      {R"("\u0000\u0007\u007f")", R"("\0\u{7}\u{7f}")"},
      {R"("soft\u00adhyphen")", R"("soft\u{ad}hyphen")"},
      {R"("e\u0301")", R"("e\u{301}")"},              // combining mark
      {R"("\u2028\ue000")", R"("\u{2028}\u{e000}")"},  // line separator, private use
      {R"("caf\u00e9 \ud83d\ude00")", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {R"("it's")", R"("it's")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_value<Single>(*parse(R"({"port":)" + c.json_string + "}")).error().to_string(),
              "invalid type: string " + c.quoted + ", expected u16")
        << c.json_string;
  }
}

TEST(RecordReader, PlainTypesReadAsCommandArguments) {
  EXPECT_EQ(from_value<std::vector<std::int16_t>>(*parse("[1,-2,3]")), (std::vector<std::int16_t>{1, -2, 3}));
  // The range is checked for each element; 40000 exceeds i16's maximum of 32767.
  EXPECT_EQ(from_value<std::vector<std::int16_t>>(*parse("[1,40000]")).error().to_string(),
            "invalid value: integer `40000`, expected i16");
  EXPECT_EQ(from_value<bool>(*parse("\"true\"")).error().to_string(),
            "invalid type: string \"true\", expected a boolean");
  // 2^63 is one past the i64 maximum.
  EXPECT_EQ(from_value<std::int64_t>(*parse("9223372036854775808")).error().to_string(),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(from_text<std::string>("  \"x\"  ").value(), "x");
  // Whitespace around a value is accepted. Whitespace alone fails at column 2, the last byte.
  EXPECT_EQ(from_text<std::string>("  ").error().to_string(), "EOF while parsing a value at line 1 column 2");
}

}  // namespace
}  // namespace pulsaran::json
