/*
 * Classifies code points for error-message quoting with fixed ranges rather than full Unicode
 * tables.
 */
#include "platform/json/unicode_tables.hpp"

namespace pulsaran::json::detail {

bool is_printable(char32_t c) noexcept {
  if (c < 0x20 || c == 0x7F) return false;
  if (c < 0x7F) return true;
  if (c < 0xA0 || c == 0xAD) return false;
  if ((c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F)) return false;
  // The mask test catches code points ending in FFFE or FFFF in any plane, for example 0x1FFFF.
  if (c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || (c & 0xFFFE) == 0xFFFE) return false;
  if (c >= 0xE000 && c <= 0xF8FF) return false;
  if (c >= 0xF0000) return false;
  return true;
}

bool is_grapheme_extend(char32_t c) noexcept { return c >= 0x300 && c <= 0x36F; }

}  // namespace pulsaran::json::detail
