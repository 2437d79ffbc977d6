/*
 * Produces random version-4 UUID bytes and renders any 16 bytes as lower-case text in 8-4-4-4-12
 * digit groups.
 */
#include "platform/util/uuid.hpp"

#include "platform/util/random.hpp"

#include <cstdio>
#include <cstdlib>

namespace pulsaran::util {

std::array<std::uint8_t, 16> uuid_v4_bytes() {
  std::array<std::uint8_t, 16> bytes;
  if (auto ok = fill_random(bytes); !ok) {
    std::fprintf(stderr, "pulsaran: no random source: %s\n", ok.error().message().c_str());
    std::abort();
  }
  // Byte 6's high nibble becomes 4, the version: 0xA7 becomes 0x47.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  // Byte 8's top two bits become 10, the variant: 0xF3 becomes 0xB3.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return bytes;
}

std::string format_uuid(const std::array<std::uint8_t, 16>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0f]);
  }
  return text;
}

}  // namespace pulsaran::util
