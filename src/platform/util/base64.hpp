#pragma once
// Standard base64 (RFC 4648 section 4: "+/" alphabet, "=" padding, no line breaks).
//
//   std::string url = "data:image/png;base64," + util::base64_encode(body);
//   auto bytes = util::base64_decode(text);  // std::expected<std::vector<std::uint8_t>, Base64Error>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pulsaran::util {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

enum class Base64Error : std::uint8_t {
  InvalidLength,     // not a multiple of four characters
  InvalidCharacter,  // outside the alphabet, or "=" anywhere but the end
  NonCanonical,      // padding bits not zero: no encoder writes this text
};

std::string_view to_string(Base64Error error);

// Strict: accepts exactly what base64_encode writes, so one byte string has one text.
std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text);

}  // namespace pulsaran::util
