#include "platform/util/uuid.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace pulsaran::util {
namespace {

TEST(Uuid, FormatsCanonicalLowerCaseText) {
  const std::array<std::uint8_t, 16> bytes{0x3f, 0x2b, 0x8c, 0x1e, 0x9a, 0x4d, 0x4e, 0x6f,
                                           0xb1, 0xc2, 0x0d, 0x9e, 0x8f, 0x7a, 0x6b, 0xFF};
  EXPECT_EQ(format_uuid(bytes), "3f2b8c1e-9a4d-4e6f-b1c2-0d9e8f7a6bff");
  EXPECT_EQ(format_uuid({}), "00000000-0000-0000-0000-000000000000");
}

TEST(Uuid, RandomVersion4HasVersionAndVariantBitsAndDiffers) {
  const std::regex canonical("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto text = uuid_v4();
    ASSERT_EQ(text.size(), 36u);
    ASSERT_TRUE(std::regex_match(text, canonical)) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace pulsaran::util
