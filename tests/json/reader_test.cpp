// The reader beyond the golden vectors: hostile depth, malformed UTF-8, numbers at the edges of
// the double range, and the tree's object semantics.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "platform/json/json.hpp"

namespace pulsaran::json {
namespace {

struct Outer {
  std::string name;
};

constexpr auto json_description(tag<Outer>) { return record<Outer>("Outer", required("name", &Outer::name)); }

// Gives "ok " plus the written tree, or the error text with its position.
std::string error_of(std::string_view text) {
  const auto r = parse(text);
  return r ? "ok " + to_string(*r) : r.error().to_string();
}

TEST(ReaderDepth, VeryDeepNestingIsRefusedAtTheLimitWithoutExhaustingTheStack) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The 128th '[' is the first one refused, and its column is 128.
  EXPECT_EQ(error_of(deep), "recursion limit exceeded at line 1 column 128");
  const std::string objects = [] {
    std::string s;
    for (int i = 0; i < 50000; ++i) s += "{\"a\":";
    return s + "1" + std::string(50000, '}');
  }();
  // Each level "{"a": is 5 bytes, so the 128th '{' sits at column 127 * 5 + 1 = 636.
  EXPECT_EQ(error_of(objects), "recursion limit exceeded at line 1 column 636");
}

TEST(ReaderDepth, SkippedValuesOfARecordHaveNoDepthLimit) {
  // The reference skips unknown keys without counting depth; so does this reader, iteratively.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const auto r = from_text<Outer>("{\"skipped\":" + deep + ",\"name\":\"n\"}");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->name, "n");
  // Unclosed, it still ends in an error rather than a crash.
  EXPECT_EQ(from_text<Outer>("{\"skipped\":" + std::string(100000, '[')).error().to_string(),
            "EOF while parsing a list at line 1 column 100011");
}

TEST(ReaderUtf8, MalformedUtf8InAStringIsRefusedAtItsFirstBadByte) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Each error points at the first byte that cannot start or continue a valid sequence. The last
  // case is well-formed multi-byte text, read back unchanged.
  const Case cases[] = {
      {"\"a\xff" "b\"", "invalid unicode code point at line 1 column 3"},
      {"\"ab\xc3\"", "invalid unicode code point at line 1 column 4"},        // truncated sequence
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},      // overlong '/'
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},  // encoded surrogate
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},  // above U+10FFFF
      {"{\"k\xff\":1}", "invalid unicode code point at line 1 column 4"},        // in a key
      {"[\"\xe2\x82\xac\xf0\x9f\x98\x80\"]", "ok [\"\xe2\x82\xac\xf0\x9f\x98\x80\"]"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(ReaderUtf8, ARecordSkipsUnknownValuesWithoutDecodingThem) {
  // As the reference: a skipped string is checked for escapes and controls only.
  const auto r = from_text<Outer>("{\"x\":\"\xff\\udc00\",\"name\":\"n\"}");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  // The same byte in a field that is read fails at its own column, 10.
  EXPECT_EQ(from_text<Outer>("{\"name\":\"\xff\"}").error().to_string(),
            "invalid unicode code point at line 1 column 10");
}

TEST(ReaderNumbers, EdgesOfTheDoubleRangeReadCorrectlyRounded) {
  struct Case {
    std::string text;
    std::string written;
  };
  // 2e-324 lies below half of the smallest subnormal (5e-324), so it rounds to 0.
  // 1.7976931348623159e308 rounds past the largest finite double and is refused. 9007199254740993
  // stays exact because an integer literal is not read as a double.
  const Case cases[] = {
      {"1e99999999999", "number out of range at line 1 column 12"},  // exponent beyond 32 bits
      {"0e99999999999", "ok 0.0"},
      {"0.000e99999999999", "ok 0.0"},
      {"1e-99999999999", "ok 0.0"},
      {"-1e-99999999999", "ok -0.0"},
      {"123456789012345678901234567890", "ok 1.2345678901234568e29"},
      {"0.1000000000000000055511151231257827021181583404541015625", "ok 0.1"},
      {"2.2250738585072011e-308", "ok 2.225073858507201e-308"},
      {"4.9406564584124654e-324", "ok 5e-324"},
      {"2e-324", "ok 0.0"},
      {"1.7976931348623159e308", "number out of range at line 1 column 22"},
      {"9007199254740993", "ok 9007199254740993"},
      {"-9223372036854775808", "ok -9223372036854775808"},
      {"1E+2", "ok 100.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.written) << c.text;
}

TEST(ReaderNumbers, WrittenDoublesReadBackToTheSameBits) {
  // The list includes a subnormal (1e-310) and the neighbours 1e22 and 1e23.
  for (const double d : {0.1, 1.0 / 3.0, 601.2000122070312, 1e-310, 123456.789e200, -2.5e-7, 1e22, 1e23}) {
    const auto back = parse(to_string(d));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back->as_number().as_f64()), std::bit_cast<std::uint64_t>(d)) << d;
  }
}

TEST(JsonTree, ObjectsKeepTheLastValueOfAKeyAndIterateInByteOrder) {
  // The duplicate key "a" keeps its last value, 4. Keys are ordered by byte, so 'B' (0x42) sorts
  // before the lowercase keys, and the two-byte UTF-8 of é sorts after all ASCII.
  const auto tree = parse(R"({"b":1,"a":2,"B":3,"a":4,"é":5,"aa":6})");
  ASSERT_TRUE(tree.has_value());
  std::string keys;
  for (const auto& [key, value] : tree->as_object()) keys += key + "=" + to_string(value) + " ";
  EXPECT_EQ(keys, "B=3 a=4 aa=6 b=1 \xc3\xa9=5 ");
  ASSERT_NE(tree->find("a"), nullptr);
  EXPECT_EQ(tree->find("a")->as_number().u64(), 4u);
  EXPECT_EQ(tree->find("c"), nullptr);
  // find on a value that is not an object gives nullptr instead of failing.
  EXPECT_EQ(JsonValue(1).find("a"), nullptr);

  JsonObject o{{"z", 1}, {"y", "text"}};
  // insert_or_assign replaces an existing value. Writing then follows key order, not insertion
  // order.
  o.insert_or_assign("z", nullptr);
  o.insert_or_assign("m", true);
  EXPECT_EQ(to_string(JsonValue(o)), R"({"m":true,"y":"text","z":null})");
  // erase returns whether a key was removed, so a second erase of "m" gives false.
  EXPECT_TRUE(o.erase("m"));
  EXPECT_FALSE(o.erase("m"));
  EXPECT_EQ(o.size(), 2u);
}

TEST(JsonTree, NumbersRememberTheKindOfTheirLiteral) {
  // The literal's form picks the kind: unsigned, negative integer, or f64 when there is a
  // fraction. "-0" becomes f64 so the sign survives, and 2^64 is past u64, so it also becomes f64.
  const auto tree = parse("[5, -5, 5.0, -0, 18446744073709551616]");
  ASSERT_TRUE(tree.has_value());
  const auto& a = tree->as_array();
  EXPECT_TRUE(a[0].as_number().is_u64());
  EXPECT_TRUE(a[1].as_number().is_i64());
  EXPECT_TRUE(a[2].as_number().is_f64());
  EXPECT_TRUE(a[3].as_number().is_f64());
  EXPECT_TRUE(std::signbit(a[3].as_number().f64()));
  EXPECT_TRUE(a[4].as_number().is_f64());
  EXPECT_EQ(to_string(*tree), "[5,-5,5.0,-0.0,1.8446744073709552e19]");
}

TEST(JsonError, DisplayTextCarriesThePositionOnlyWhenThereIsOne) {
  EXPECT_EQ((JsonError{"missing field `sid`", 0, 0}).to_string(), "missing field `sid`");
  EXPECT_EQ((JsonError{"trailing comma", 3, 0}).to_string(), "trailing comma at line 3 column 0");
}

}  // namespace
}  // namespace pulsaran::json
