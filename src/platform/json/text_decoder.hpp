#pragma once
// The streaming tokenizer under every read from JSON text: the JsonValue parser and the typed
// record readers drive it directly, so a record is read without building a tree first.
//
// Its steps follow the reference reader's steps exactly, because the position in an error text
// depends on how far the reader had got: an error "at" a byte already consumed points at it
// (error), one about the next byte points one further (peek_error), and a fault found by a
// typed reader (wrong type, missing field) takes the position where the reader stood when the
// enclosing value ended (fix_position). Positions are computed only when an error is taken.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/json/error.hpp"
#include "platform/json/number.hpp"

namespace pulsaran::json::detail {

enum class Syntax : std::uint8_t {
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  EofWhileParsingValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedSomeIdent,
  ExpectedSomeValue,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicodeCodePoint,
  ControlCharacterWhileParsingString,
  KeyMustBeAString,
  LoneLeadingSurrogateInHexEscape,
  TrailingComma,
  TrailingCharacters,
  UnexpectedEndOfHexEscape,
  RecursionLimitExceeded,
};

// Arrays and objects may nest 127 deep; the 128th opening bracket is refused.
inline constexpr int kMaxDepth = 128;

class TextDecoder {
 public:
  explicit TextDecoder(std::string_view text) noexcept
      : begin_(reinterpret_cast<const unsigned char*>(text.data())), pos_(begin_), end_(begin_ + text.size()) {}
  TextDecoder(const TextDecoder&) = delete;
  TextDecoder& operator=(const TextDecoder&) = delete;

  // --- bytes -----------------------------------------------------------------------------
  int peek() const noexcept { return pos_ < end_ ? *pos_ : -1; }
  void bump() noexcept { ++pos_; }
  // Skips JSON whitespace and returns the next byte without taking it, or -1 at the end.
  int skip_ws() noexcept {
    while (pos_ < end_) {
      const unsigned char c = *pos_;
      if (c > ' ') return c;
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return c;
      ++pos_;
      if (c == '\n') skip_spaces();
    }
    return -1;
  }

  // --- errors (always return false, so that `return d.error(...)` ends a step) -----------
  bool error(Syntax code);       // at the last byte taken
  bool peek_error(Syntax code);  // at the next byte
  // A fault found by a typed reader; positioned where the reader stands now.
  bool custom(std::string message);
  // The same, positioned later by fix_position (the fault of a whole array or object).
  bool custom_unpositioned(std::string message);
  bool failed() const noexcept { return failed_; }
  bool positioned() const noexcept { return positioned_; }
  void fix_position() noexcept;
  JsonError take_error() const;

  // --- values -----------------------------------------------------------------------------
  // After the opening quote: the string's text, a view of the input or of scratch space that the
  // next string reuses. Checks escapes and UTF-8.
  bool parse_str(std::string_view& out);
  // After the opening quote: checks the string's escapes and drops it.
  bool ignore_str();
  // After an optional '-' (taken, positive false): one number.
  bool parse_number(bool positive, JsonNumber& out);
  // Takes the rest of "null", "true" or "false" after its first byte.
  bool parse_ident(std::string_view rest);
  // Checks and skips one value of any kind and depth.
  bool ignore_value();
  // At a value that the reader cannot take: reads it for the error text and fails with
  // "invalid type: <found>, expected <expecting>".
  bool invalid_type_here(std::string_view expecting);

  // --- arrays and objects -----------------------------------------------------------------
  // Before '[' or '{': counts one nesting level (refusing the 128th) and takes the bracket.
  bool enter() noexcept {
    if (--depth_left_ == 0) return peek_error(Syntax::RecursionLimitExceeded);
    ++pos_;
    return true;
  }
  void leave() noexcept { ++depth_left_; }
  // Next element: 1 when one follows (the reader stands at it), 0 at the ']', -1 on error.
  int seq_next(bool& first);
  // Next key: 1 with the key in `key`, 0 at the '}', -1 on error.
  int map_next_key(bool& first, std::string_view& key);
  bool map_colon();
  bool end_seq();
  bool end_map();
  // After a failed array or object: take its end as the reference does before it reports.
  void end_seq_after_error() noexcept;
  void end_map_after_error() noexcept;
  // After the one top-level value: only whitespace may follow.
  bool end();

 private:
  void skip_spaces() noexcept;
  bool skip_to_escape() noexcept;
  bool parse_escape(std::string& out);
  bool parse_unicode_escape(std::string& out);
  bool decode_hex_escape(std::uint16_t& out);
  bool ignore_escape();
  bool ignore_integer();
  bool finish_float(bool positive, const unsigned char* digits_begin, std::uint64_t significand, int exponent,
                    bool truncated, JsonNumber& out);
  bool check_utf8(std::string_view s);
  bool fail_at(std::size_t index, std::string message, std::size_t column_back = 0);

  const unsigned char* begin_;
  const unsigned char* pos_;
  const unsigned char* end_;
  int depth_left_ = kMaxDepth;
  std::string scratch_;
  std::vector<unsigned char> frames_;  // open brackets of ignore_value

  bool failed_ = false;
  bool positioned_ = false;
  std::size_t error_index_ = 0;
  std::size_t error_column_back_ = 0;
  std::string error_message_;
};

// The two scanning loops that dominate reading, inline for the callers' sake.

inline void TextDecoder::skip_spaces() noexcept {
  // Indentation after a line break: runs of spaces, skipped 16 at a time.
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  while (end_ - pos_ >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pos_));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, space)));
    if (mask != 0xFFFF) {
      pos_ += std::countr_one(mask);
      return;
    }
    pos_ += 16;
  }
#endif
  while (pos_ < end_ && *pos_ == ' ') ++pos_;
}

inline bool TextDecoder::skip_to_escape() noexcept {
  // Advances to the next '"', '\\' or control character (or the end); tells whether it passed a
  // byte above 0x7F, so that pure ASCII strings need no UTF-8 check.
  unsigned high = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  while (end_ - pos_ >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pos_));
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
        _mm_cmpeq_epi8(_mm_min_epu8(chunk, control_max), chunk));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    const unsigned top = static_cast<unsigned>(_mm_movemask_epi8(chunk));
    if (mask != 0) {
      high |= top & (mask ^ (mask - 1));
      pos_ += std::countr_zero(mask);
      return high != 0;
    }
    high |= top;
    pos_ += 16;
  }
#endif
  while (pos_ < end_) {
    const unsigned char c = *pos_;
    if (c == '"' || c == '\\' || c < 0x20) break;
    high |= c & 0x80U;
    ++pos_;
  }
  return high != 0;
}

}  // namespace pulsaran::json::detail
