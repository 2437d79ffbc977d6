/*
 * Encodes bytes as base64 text and decodes it back strictly. The encoder packs each three bytes
 * into a 24-bit number and emits four 6-bit indexes into kAlphabet, padding a one- or two-byte
 * tail with '='. The decoder maps each character back through kDecode, a 256-entry table built at
 * compile time from the same alphabet, and rejects a bad length, characters outside the alphabet
 * and nonzero padding bits.
 */
#include "platform/util/base64.hpp"

#include <array>

namespace pulsaran::util {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  // Every byte outside the alphabet, '=' included, stays kInvalid, which is how the decoder
  // rejects an '=' before the padding.
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}
constexpr auto kDecode = make_decode_table();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Four characters per started group of three bytes: 5 bytes give 8 characters.
  out.resize((bytes.size() + 2) / 3 * 4);
  std::size_t o = 0;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out[o++] = kAlphabet[n >> 18];
    out[o++] = kAlphabet[(n >> 12) & 63];
    out[o++] = kAlphabet[(n >> 6) & 63];
    out[o++] = kAlphabet[n & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    // Two leftover bytes fill 16 of the 24 bits: "Ma" (0x4D, 0x61) gives n = 0x4D6100 and the text
    // "TWE=".
    if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
    out[o++] = kAlphabet[n >> 18];
    out[o++] = kAlphabet[(n >> 12) & 63];
    out[o++] = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out[o++] = '=';
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string_view to_string(Base64Error error) {
  switch (error) {
    case Base64Error::InvalidLength: return "invalid base64 length";
    case Base64Error::InvalidCharacter: return "invalid base64 character";
    case Base64Error::NonCanonical: return "non-canonical base64 padding bits";
  }
  return "invalid base64";
}

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(Base64Error::InvalidLength);
  std::size_t padding = 0;
  // The size is a nonzero multiple of four here, so text[size - 2] exists.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 - padding);
  const std::size_t data_len = text.size() - padding;
  std::uint32_t acc = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    const std::uint8_t v = kDecode[static_cast<unsigned char>(text[i])];
    if (v == kInvalid) return std::unexpected(Base64Error::InvalidCharacter);
    acc = acc << 6 | v;
    // Every fourth character completes 24 bits, which leave as three bytes.
    if (i % 4 == 3) {
      out.push_back(static_cast<std::uint8_t>(acc >> 16));
      out.push_back(static_cast<std::uint8_t>(acc >> 8));
      out.push_back(static_cast<std::uint8_t>(acc));
      acc = 0;
    }
  }
  if (padding == 2) {  // "xx==": 12 bits carry one byte, the low 4 must be zero
    if (acc & 0xf) return std::unexpected(Base64Error::NonCanonical);
    out.push_back(static_cast<std::uint8_t>(acc >> 4));
  } else if (padding == 1) {  // "xxx=": 18 bits carry two bytes, the low 2 must be zero
    // For "TWE=", acc = 79236: acc >> 10 is 0x4D and the low byte of acc >> 2 is 0x61.
    if (acc & 0x3) return std::unexpected(Base64Error::NonCanonical);
    out.push_back(static_cast<std::uint8_t>(acc >> 10));
    out.push_back(static_cast<std::uint8_t>(acc >> 2));
  }
  return out;
}

}  // namespace pulsaran::util
