/*
 * Tests base64_encode and base64_decode: published vectors in both directions, a round trip of
 * every prefix of the byte sequence 0..255, and a table of malformed inputs mapped to the
 * Base64Error each must produce.
 */
#include "platform/util/base64.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace pulsaran::util {
namespace {

struct Vector {
  std::string_view plain;
  std::string_view encoded;
};

// RFC 4648 section 10, plus bytes that use "+" and "/".
constexpr Vector kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xfb\xff\xbf", "+/+/"},
    {std::string_view("\0\0\0\0", 4), "AAAAAA=="},
};

TEST(Base64, EncodesAndDecodesStandardVectors) {
  for (const auto& v : kVectors) {
    EXPECT_EQ(base64_encode(v.plain), v.encoded) << v.encoded;
    auto decoded = base64_decode(v.encoded);
    ASSERT_TRUE(decoded.has_value()) << v.encoded;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), v.plain) << v.encoded;
  }
}

// Prefixes of length 0 through 256 cover every byte value and every remainder mod 3. Encoded
// length is always padded: len 4 gives (4 + 2) / 3 * 4 = 8 characters.
TEST(Base64, RoundTripsEveryByteValueAtEveryLength) {
  std::vector<std::uint8_t> all(256);
  std::iota(all.begin(), all.end(), std::uint8_t{0});
  for (std::size_t len = 0; len <= all.size(); ++len) {
    const std::span<const std::uint8_t> part(all.data(), len);
    const auto text = base64_encode(part);
    ASSERT_EQ(text.size(), (len + 2) / 3 * 4);
    auto back = base64_decode(text);
    ASSERT_TRUE(back.has_value()) << len;
    EXPECT_TRUE(std::equal(back->begin(), back->end(), part.begin(), part.end())) << len;
  }
}

// Decoding is strict. "Zm9v\nYmFy" has 9 characters and reports InvalidLength, so length is
// checked before characters. In "Zm9=", three symbols carry 18 bits for two bytes, and the two
// spare bits of "9" are not zero.
TEST(Base64, RejectsMalformedText) {
  const struct {
    std::string_view text;
    Base64Error error;
  } cases[] = {
      {"Zg=", Base64Error::InvalidLength},
      {"Zm9vY", Base64Error::InvalidLength},
      {"Zm9v\nYmFy", Base64Error::InvalidLength},
      {"Zm-v", Base64Error::InvalidCharacter},  // URL-safe alphabet is not standard
      {"Zm_v", Base64Error::InvalidCharacter},
      {"Zm 9", Base64Error::InvalidCharacter},
      {"====", Base64Error::InvalidCharacter},
      {"Z===", Base64Error::InvalidCharacter},
      {"Zg==Zg==", Base64Error::InvalidCharacter},  // padding in the middle
      {"=Zm9", Base64Error::InvalidCharacter},
      {std::string_view("Zm\0v", 4), Base64Error::InvalidCharacter},
      {"Zh==", Base64Error::NonCanonical},  // "Zg==" with a stray low bit
      {"Zm9=", Base64Error::NonCanonical},
  };
  // Each error must also have a non-empty text from to_string.
  for (const auto& c : cases) {
    auto decoded = base64_decode(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
    EXPECT_FALSE(to_string(decoded.error()).empty());
  }
}

}  // namespace
}  // namespace pulsaran::util
