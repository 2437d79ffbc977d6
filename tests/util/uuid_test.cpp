/*
 * Tests that format_uuid produces the canonical hyphenated lower-case layout, and that uuid_v4
 * yields distinct, well-formed version 4 identifiers.
 */
#include "platform/util/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace pulsaran::util {
namespace {

TEST(Uuid, FormatsCanonicalLowerCaseText) {
  // The last byte is written upper case in source, but the expected text is lower case.
  const std::array<std::uint8_t, 16> bytes{0x3f, 0x2b, 0x8c, 0x1e, 0x9a, 0x4d, 0x4e, 0x6f,
                                           0xb1, 0xc2, 0x0d, 0x9e, 0x8f, 0x7a, 0x6b, 0xFF};
  EXPECT_EQ(format_uuid(bytes), "3f2b8c1e-9a4d-4e6f-b1c2-0d9e8f7a6bff");
  EXPECT_EQ(format_uuid({}), "00000000-0000-0000-0000-000000000000");
}

TEST(Uuid, RandomVersion4HasVersionAndVariantBitsAndDiffers) {
  // xxxxxxxx-xxxx-4xxx-Vxxx-xxxxxxxxxxxx, x lower-case hexadecimal, V one of 8, 9, a, b
  auto canonical = [](const std::string& t) {
    // Hyphens must be exactly at 8, 13, 18 and 23, with lower-case hex everywhere else. Position
    // 14 then holds the version digit and position 19 the variant digit.
    for (std::size_t i = 0; i < t.size(); ++i) {
      const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
      if (hyphen != (t[i] == '-')) return false;
      if (!hyphen && std::string_view("0123456789abcdef").find(t[i]) == std::string_view::npos) return false;
    }
    return t.size() == 36 && t[14] == '4' && std::string_view("89ab").find(t[19]) != std::string_view::npos;
  };
  std::set<std::string> seen;
  // All 200 outputs must be distinct, which catches a generator that repeats values.
  for (int i = 0; i < 200; ++i) {
    const auto text = uuid_v4();
    ASSERT_TRUE(canonical(text)) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace pulsaran::util
