#pragma once
// Character classes that decide how a string is quoted in an error message: characters that do
// not print, and combining marks, are shown as \u{..} escapes.

namespace pulsaran::json::detail {

bool is_printable(char32_t c) noexcept;
bool is_grapheme_extend(char32_t c) noexcept;

}  // namespace pulsaran::json::detail
