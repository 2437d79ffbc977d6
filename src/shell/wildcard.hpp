#pragma once
// Wildcard patterns of the permission table: "*" stands for any run of characters ("/"
// included), every other character for itself, compared case-sensitively over the whole text.
//
//   wildcard_match("https://*", "https://example.com/a")  // true
//   wildcard_match("main", "main2")                       // false

#include <string_view>

namespace pulsaran::shell {

constexpr bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  // Where the last "*" was seen and how much text it has taken so far: on a mismatch it takes one
  // character more. Earlier stars never need to take more, so this stays O(pattern * text).
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace pulsaran::shell
