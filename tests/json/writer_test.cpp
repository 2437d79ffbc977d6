// The writer beyond the golden vectors: string escapes and the indented form.

#include <gtest/gtest.h>

#include <string>

#include "platform/json/json.hpp"

namespace pulsaran::json {
namespace {

TEST(Writer, StringsEscapeQuotesBackslashesAndControlsOnly) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f \xc3\xa9 \xe2\x80\xa8", "\"\x7f \xc3\xa9 \xe2\x80\xa8\""},  // DEL, é, U+2028 as they are
  };
  for (const auto& c : cases) {
    std::string out;
    write_string(out, c.text);
    EXPECT_EQ(out, c.written);
    // Each escaped form must parse back to the exact input bytes.
    EXPECT_EQ(parse(out)->as_string(), c.text) << "reads back";
  }
}

TEST(Writer, IndentedFormKeepsStringsAndEmptyContainersIntact) {
  const auto tree = parse(R"({"a":[],"b":{},"c":[1,{"d":"{,:}[]"}],"e":"\"x\\"})");
  ASSERT_TRUE(tree.has_value());
  // Brackets and commas inside a string must not start new indentation. Empty containers stay on
  // one line.
  EXPECT_EQ(to_string_pretty(*tree),
            "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": \"{,:}[]\"\n    }\n  ],\n"
            "  \"e\": \"\\\"x\\\\\"\n}");
  EXPECT_EQ(to_string_pretty(JsonValue(5)), "5");
}

TEST(Writer, NonFiniteFloatsAreWrittenAsNull) {
  // Infinities and NaN have no JSON form, so each is written as null.
  EXPECT_EQ(to_string(JsonValue::Array{JsonValue(1.0 / 0.0), JsonValue(-1.0 / 0.0), JsonValue(0.0 / 0.0)}),
            "[null,null,null]");
}

}  // namespace
}  // namespace pulsaran::json
