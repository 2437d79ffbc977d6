/*
 * Reads JSON text through a cursor pos_ that moves over the bytes from begin_ to end_. It offers
 * the steps a typed reader calls in order: seq_next, or map_next_key plus map_colon, before each
 * element; then a value read or ignore_value; then end_seq or end_map at the close. Strings come
 * back as views into the input, or into the shared scratch_ buffer once an escape forces a copy,
 * so a copied view holds only until scratch_ is reused. Only the first failure is kept, as a byte
 * index that take_error turns into a line and column; a failure recorded without a position gets
 * one later from fix_position.
 */
#include "platform/json/text_decoder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/json/messages.hpp"
#include "platform/util/utf8.hpp"

namespace pulsaran::json::detail {

namespace {

// Message text for each syntax code; a value outside the listed enumerators falls through to the
// generic text after the switch.
std::string_view syntax_text(Syntax code) {
  switch (code) {
    case Syntax::EofWhileParsingList: return "EOF while parsing a list";
    case Syntax::EofWhileParsingObject: return "EOF while parsing an object";
    case Syntax::EofWhileParsingString: return "EOF while parsing a string";
    case Syntax::EofWhileParsingValue: return "EOF while parsing a value";
    case Syntax::ExpectedColon: return "expected `:`";
    case Syntax::ExpectedListCommaOrEnd: return "expected `,` or `]`";
    case Syntax::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
    case Syntax::ExpectedSomeIdent: return "expected ident";
    case Syntax::ExpectedSomeValue: return "expected value";
    case Syntax::InvalidEscape: return "invalid escape";
    case Syntax::InvalidNumber: return "invalid number";
    case Syntax::NumberOutOfRange: return "number out of range";
    case Syntax::InvalidUnicodeCodePoint: return "invalid unicode code point";
    case Syntax::ControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Syntax::KeyMustBeAString: return "key must be a string";
    case Syntax::LoneLeadingSurrogateInHexEscape: return "lone leading surrogate in hex escape";
    case Syntax::TrailingComma: return "trailing comma";
    case Syntax::TrailingCharacters: return "trailing characters";
    case Syntax::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    case Syntax::RecursionLimitExceeded: return "recursion limit exceeded";
  }
  return "invalid JSON";
}

constexpr bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

// significand * 10 + digit would not fit 64 bits.
constexpr bool overflows_u64(std::uint64_t significand, unsigned digit) noexcept {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // kMax / 10 is 1844674407370955161 and kMax % 10 is 5. So that significand can still take digits
  // 0 to 5, reaching at most 18446744073709551615, while a digit of 6 or more, or any larger
  // significand, overflows.
  return significand >= kMax / 10 && (significand > kMax / 10 || digit > kMax % 10);
}

constexpr bool overflows_i32(std::int32_t value, int digit) noexcept {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // Same test against 2147483647: a value of 214748364 may still take digits up to 7.
  return value >= kMax / 10 && (value > kMax / 10 || digit > kMax % 10);
}

constexpr std::array<std::int8_t, 256> kHex = [] {
  std::array<std::int8_t, 256> t{};
  // Every byte maps to -1 unless it is a hex digit, so OR-ing four lookups is negative exactly
  // when one of them is invalid.
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
  return t;
}();

// Length of the valid UTF-8 prefix of s (RFC 3629: no overlongs, no surrogates, <= U+10FFFF).
std::size_t valid_utf8_prefix(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: the usual case.
    if (i + 8 <= n) {
      std::uint64_t chunk;
      std::memcpy(&chunk, s + i, 8);
      // The mask keeps the high bit of each of the eight bytes; memcpy reads them without any
      // alignment requirement.
      if ((chunk & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char b0 = s[i];
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    // lo and hi bound the second byte. E0 needs A0..BF and F0 needs 90..BF, which rules out
    // overlong forms; ED needs 80..9F, which excludes surrogates; F4 needs 80..8F, which stays at
    // or below U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      // C0, C1, stray continuation bytes and F5 and above can never start a sequence.
      return i;
    }
    // A sequence cut off by the end of s counts as invalid from its lead byte on.
    if (i + len > n) return i;
    if (s[i + 1] < lo || s[i + 1] > hi) return i;
    // Bytes after the second only need to be continuation bytes, 80..BF.
    for (std::size_t k = 2; k < len; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return i;
    }
    i += len;
  }
  return n;
}

// Powers of ten through 1e22 are all exactly representable as doubles, which the fast path in
// finish_float relies on.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

// --- errors --------------------------------------------------------------------------------

bool TextDecoder::fail_at(std::size_t index, std::string message, std::size_t column_back) {
  // Only the first failure is recorded and later calls leave it in place. Every path returns
  // false, so callers can write return fail_at(...).
  if (!failed_) {
    failed_ = true;
    positioned_ = true;
    error_index_ = index;
    error_column_back_ = column_back;
    error_message_ = std::move(message);
  }
  return false;
}

bool TextDecoder::error(Syntax code) {
  // Points at pos_ itself, i.e. just past a byte the caller already consumed before failing.
  return fail_at(static_cast<std::size_t>(pos_ - begin_), std::string(syntax_text(code)));
}

bool TextDecoder::peek_error(Syntax code) {
  const auto len = static_cast<std::size_t>(end_ - begin_);
  // Points one byte past pos_, clamped to the text length, so the column counts the byte being
  // looked at. Example: a bad byte at index 4 on the first line gives index 5 and column 5.
  return fail_at(std::min(len, static_cast<std::size_t>(pos_ - begin_) + 1), std::string(syntax_text(code)));
}

bool TextDecoder::custom(std::string message) {
  return fail_at(static_cast<std::size_t>(pos_ - begin_), std::move(message));
}

bool TextDecoder::custom_unpositioned(std::string message) {
  // Records the message with no index. fix_position later fills the index in from wherever pos_
  // then is; the record reader first steps past the closing bracket.
  if (!failed_) {
    failed_ = true;
    positioned_ = false;
    error_message_ = std::move(message);
  }
  return false;
}

void TextDecoder::fix_position() noexcept {
  // Has no effect unless the recorded failure lacks a position, so a positioned error is never
  // moved.
  if (failed_ && !positioned_) {
    positioned_ = true;
    error_index_ = static_cast<std::size_t>(pos_ - begin_);
    error_column_back_ = 0;
  }
}

JsonError TextDecoder::take_error() const {
  // Line: 1 + the line breaks before the start of the error's line; column: the bytes of that
  // line up to the error index (0 when nothing of the line was read yet).
  const std::size_t index = error_index_;
  std::size_t line_start = 0;
  std::size_t lines = 1;
  for (std::size_t i = 0; i < index; ++i) {
    if (begin_[i] == '\n') {
      ++lines;
      line_start = i + 1;
    }
  }
  std::size_t column = index - line_start;
  column = column > error_column_back_ ? column - error_column_back_ : 0;
  return JsonError{error_message_, lines, column};
}

// --- whitespace and strings ------------------------------------------------------------------

bool TextDecoder::check_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  // Runs after parse_str has moved past the closing quote, so the index is just after the quote.
  // column_back counts the bytes from the first invalid one to the end of s: for a 5-byte string
  // that is invalid from offset 2, it is 3.
  const std::size_t valid = valid_utf8_prefix(p, s.size());
  if (valid == s.size()) return true;
  // Points at the first bad byte, counted back from the closing quote.
  return fail_at(static_cast<std::size_t>(pos_ - begin_), std::string(syntax_text(Syntax::InvalidUnicodeCodePoint)),
                 s.size() - valid);
}

bool TextDecoder::parse_str(std::string_view& out) {
  // start marks the beginning of the current unescaped run; copied tells whether out will view the
  // input directly or view scratch_.
  const unsigned char* start = pos_;
  bool copied = false;
  bool non_ascii = false;
  for (;;) {
    // skip_to_escape moves pos_ forward, and its results are OR-ed into non_ascii, so the UTF-8
    // check at the close runs only if some call returned true.
    non_ascii |= skip_to_escape();
    if (pos_ == end_) return error(Syntax::EofWhileParsingString);
    const unsigned char c = *pos_;
    if (c == '"') {
      // No escape was met, so out views the input bytes between the quotes with no copy.
      if (!copied) {
        out = std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(pos_ - start));
      } else {
        // After an escape, the last run is appended to scratch_ and out views scratch_, valid
        // until scratch_ is next cleared or appended to.
        scratch_.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(pos_ - start));
        out = scratch_;
      }
      ++pos_;
      return !non_ascii || check_utf8(out);
    }
    if (c == '\\') {
      if (!copied) {
        // scratch_ is cleared only on the first escape of each string, since every later run
        // appends to it.
        scratch_.clear();
        copied = true;
      }
      scratch_.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(pos_ - start));
      ++pos_;
      // The decoded escape is appended right after the run before it, and the next run starts
      // after the escape.
      if (!parse_escape(scratch_)) return false;
      start = pos_;
    } else {
      // Any other byte where the scan stopped is taken as a raw control character; pos_ is
      // advanced first, so the error index lies just past it.
      ++pos_;
      return error(Syntax::ControlCharacterWhileParsingString);
    }
  }
}

// Same scan as parse_str, but it keeps no text and skips the UTF-8 check, for values that are
// being discarded.
bool TextDecoder::ignore_str() {
  for (;;) {
    skip_to_escape();
    if (pos_ == end_) return error(Syntax::EofWhileParsingString);
    const unsigned char c = *pos_;
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c == '\\') {
      ++pos_;
      if (!ignore_escape()) return false;
    } else {
      return error(Syntax::ControlCharacterWhileParsingString);
    }
  }
}

bool TextDecoder::decode_hex_escape(std::uint16_t& out) {
  // With fewer than four bytes left, the cursor jumps to the end and the string is reported as
  // unterminated.
  if (end_ - pos_ < 4) {
    pos_ = end_;
    return error(Syntax::EofWhileParsingString);
  }
  const int a = kHex[pos_[0]], b = kHex[pos_[1]], c = kHex[pos_[2]], d = kHex[pos_[3]];
  // All four bytes are consumed before the check, so an invalid digit is reported after them.
  // Example: "00e9" gives 0x00E9.
  pos_ += 4;
  if ((a | b | c | d) < 0) return error(Syntax::InvalidEscape);
  out = static_cast<std::uint16_t>((a << 12) | (b << 8) | (c << 4) | d);
  return true;
}

bool TextDecoder::parse_escape(std::string& out) {
  if (pos_ == end_) return error(Syntax::EofWhileParsingString);
  switch (*pos_++) {
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
    case '/': out.push_back('/'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'u': return parse_unicode_escape(out);
    default: return error(Syntax::InvalidEscape);
  }
}

bool TextDecoder::parse_unicode_escape(std::string& out) {
  std::uint16_t n = 0;
  if (!decode_hex_escape(n)) return false;
  // A value in DC00..DFFF with no leading surrogate before it is rejected here.
  if (n >= 0xDC00 && n <= 0xDFFF) return error(Syntax::LoneLeadingSurrogateInHexEscape);
  // Any non-surrogate value is a complete code point below U+10000 and is written as UTF-8 at
  // once.
  if (n < 0xD800 || n > 0xDBFF) {
    util::append_utf8(out, n);
    return true;
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  if (pos_ == end_) return error(Syntax::EofWhileParsingString);
  if (*pos_++ != '\\') return error(Syntax::UnexpectedEndOfHexEscape);
  if (pos_ == end_) return error(Syntax::EofWhileParsingString);
  if (*pos_++ != 'u') return error(Syntax::UnexpectedEndOfHexEscape);
  std::uint16_t n2 = 0;
  if (!decode_hex_escape(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return error(Syntax::LoneLeadingSurrogateInHexEscape);
  util::append_utf8(out, ((static_cast<std::uint32_t>(n - 0xD800) << 10) | static_cast<std::uint32_t>(n2 - 0xDC00)) + 0x10000);
  return true;
}

bool TextDecoder::ignore_escape() {
  if (pos_ == end_) return error(Syntax::EofWhileParsingString);
  // Accepts the same escape letters as parse_escape, without producing any output.
  switch (*pos_++) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't': return true;
    case 'u': {
      // Lone surrogates pass here: a skipped string is not decoded.
      std::uint16_t n = 0;
      return decode_hex_escape(n);
    }
    default: return error(Syntax::InvalidEscape);
  }
}

bool TextDecoder::parse_ident(std::string_view rest) {
  // Matches the rest of a literal whose first byte the caller already consumed, e.g. "ull" after
  // 'n'. Running out of input and meeting a wrong byte give different errors.
  for (const char expected : rest) {
    if (pos_ == end_) return error(Syntax::EofWhileParsingValue);
    if (*pos_++ != static_cast<unsigned char>(expected)) return error(Syntax::ExpectedSomeIdent);
  }
  return true;
}

// --- numbers ---------------------------------------------------------------------------------

bool TextDecoder::parse_number(bool positive, JsonNumber& out) {
  // The caller has already consumed any '-' and passes the sign as positive; digits_begin keeps
  // the unsigned text for from_chars in finish_float.
  const unsigned char* digits_begin = pos_;
  if (pos_ == end_) return error(Syntax::EofWhileParsingValue);
  const unsigned char first = *pos_++;
  std::uint64_t significand = 0;
  bool truncated = false;  // more integer digits than fit 64 bits: the value is a float
  int exponent = 0;        // decimal exponent of the significand's last digit
  if (first == '0') {
    // A leading zero may not be followed by another digit, so "01" fails while "0", "0.5" and
    // "0e1" go on.
    if (pos_ < end_ && is_digit(*pos_)) return peek_error(Syntax::InvalidNumber);
  } else if (first >= '1' && first <= '9') {
    significand = first - '0';
    while (pos_ < end_ && is_digit(*pos_)) {
      const unsigned digit = *pos_ - '0';
      // Once significand * 10 + digit would exceed 64 bits, the remaining integer digits only
      // raise the exponent. Example: 18446744073709551616 keeps 1844674407370955161, sets
      // truncated at the final 6 and ends with exponent 1.
      if (!truncated && overflows_u64(significand, digit)) truncated = true;
      if (truncated) {
        ++exponent;
      } else {
        significand = significand * 10 + digit;
      }
      ++pos_;
    }
  } else {
    return error(Syntax::InvalidNumber);
  }

  const int next = peek();
  // A fraction, an exponent or a truncated integer makes the value a float; otherwise it stays an
  // integer below.
  if (next == '.' || next == 'e' || next == 'E' || truncated) {
    if (next == '.') {
      ++pos_;
      const unsigned char* fraction_begin = pos_;
      while (pos_ < end_ && is_digit(*pos_)) {
        const unsigned digit = *pos_ - '0';
        if (!truncated && overflows_u64(significand, digit)) truncated = true;
        if (!truncated) {
          significand = significand * 10 + digit;
          // Each kept fraction digit moves the exponent down, so "1.25" gives significand 125 and
          // exponent -2. After truncation, further fraction digits are dropped.
          --exponent;
        }
        ++pos_;
      }
      // A "1." with no fraction digit fails: as an invalid number if more input follows, or as end
      // of input otherwise.
      if (pos_ == fraction_begin) {
        return pos_ < end_ ? peek_error(Syntax::InvalidNumber) : peek_error(Syntax::EofWhileParsingValue);
      }
    }
    if (pos_ < end_ && (*pos_ == 'e' || *pos_ == 'E')) {
      ++pos_;
      bool positive_exp = true;
      if (pos_ < end_ && (*pos_ == '+' || *pos_ == '-')) {
        positive_exp = *pos_ == '+';
        ++pos_;
      }
      if (pos_ == end_) return error(Syntax::EofWhileParsingValue);
      const unsigned char c = *pos_++;
      // The exponent needs at least one digit after the optional sign, so "1e" and "1e+" fail.
      if (!is_digit(c)) return error(Syntax::InvalidNumber);
      std::int32_t exp = c - '0';
      while (pos_ < end_ && is_digit(*pos_)) {
        const int digit = *pos_++ - '0';
        if (overflows_i32(exp, digit)) {
          // An exponent beyond 32 bits: infinite unless the digits are all zero, or zero.
          if (significand != 0 && positive_exp) return error(Syntax::NumberOutOfRange);
          while (pos_ < end_ && is_digit(*pos_)) ++pos_;
          out = JsonNumber::from_f64(positive ? 0.0 : -0.0);
          return true;
        }
        exp = exp * 10 + digit;
      }
      // The exponent from truncation or fraction digits is added to the written one. Clamping to
      // half the int range keeps the later digit-count adjustment in finish_float from
      // overflowing.
      const std::int64_t total = static_cast<std::int64_t>(exponent) + (positive_exp ? exp : -static_cast<std::int64_t>(exp));
      exponent = static_cast<int>(std::clamp<std::int64_t>(total, std::numeric_limits<int>::min() / 2,
                                                           std::numeric_limits<int>::max() / 2));
    }
    return finish_float(positive, digits_begin, significand, exponent, truncated, out);
  }

  // Integer results: any non-negative value is Unsigned, and "-0" becomes float -0.0. A negative
  // magnitude up to 2^63 becomes Signed, with 0 - significand wrapping so that 9223372036854775808
  // maps to INT64_MIN; larger negative magnitudes become a float.
  if (positive) {
    out = JsonNumber::from_u64(significand);
  } else if (significand == 0) {
    out = JsonNumber::from_f64(-0.0);  // "-0" is no integer to the reference
  } else if (significand <= (std::uint64_t{1} << 63)) {
    out = JsonNumber::from_i64(static_cast<std::int64_t>(0 - significand));
  } else {
    out = JsonNumber::from_f64(-static_cast<double>(significand));
  }
  return true;
}

bool TextDecoder::finish_float(bool positive, const unsigned char* digits_begin, std::uint64_t significand,
                               int exponent, bool truncated, JsonNumber& out) {
  double value;
  // Fast path: a significand up to 2^53 and a power of ten up to 1e22 are both exact doubles, so
  // "1.25" is 125 / 100 with a single rounding.
  if (!truncated && significand <= (std::uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
    // Both operands exact: one rounding, so the result is the correctly rounded value.
    value = static_cast<double>(significand);
    value = exponent < 0 ? value / kPow10[-exponent] : value * kPow10[exponent];
  } else if (significand == 0) {
    value = 0.0;
  } else {
    // Otherwise the full original digit text, without its sign, is parsed, which also brings back
    // any digits dropped by truncation.
    const auto r = std::from_chars(reinterpret_cast<const char*>(digits_begin), reinterpret_cast<const char*>(pos_),
                                   value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
      // Out of range either way; the magnitude of the leading digit tells which way.
      int leading = exponent;
      // When from_chars reports the range error, leading becomes the decimal exponent of the first
      // digit. "1e400" gives 400 and fails as out of range, while "1e-400" gives -400 and reads as
      // zero.
      for (std::uint64_t s = significand; s >= 10; s /= 10) ++leading;
      if (leading > 0) return error(Syntax::NumberOutOfRange);
      value = 0.0;
    }
  }
  // Rejects an infinite result from either path.
  if (std::isinf(value)) return error(Syntax::NumberOutOfRange);
  // The sign is applied last, so "-0.0" keeps a negative zero.
  out = JsonNumber::from_f64(positive ? value : -value);
  return true;
}

// --- skipping --------------------------------------------------------------------------------

bool TextDecoder::ignore_integer() {
  // Validates and skips a whole number, fraction and exponent included, without computing its
  // value; with no byte left, first is 0 and the number is reported as invalid.
  const int first = pos_ < end_ ? *pos_++ : 0;
  if (first == '0') {
    if (pos_ < end_ && is_digit(*pos_)) return peek_error(Syntax::InvalidNumber);
  } else if (first >= '1' && first <= '9') {
    while (pos_ < end_ && is_digit(*pos_)) ++pos_;
  } else {
    return error(Syntax::InvalidNumber);
  }
  if (pos_ < end_ && *pos_ == '.') {
    ++pos_;
    const unsigned char* fraction_begin = pos_;
    while (pos_ < end_ && is_digit(*pos_)) ++pos_;
    // A '.' must be followed by at least one digit.
    if (pos_ == fraction_begin) return peek_error(Syntax::InvalidNumber);
  }
  if (pos_ < end_ && (*pos_ == 'e' || *pos_ == 'E')) {
    ++pos_;
    if (pos_ < end_ && (*pos_ == '+' || *pos_ == '-')) ++pos_;
    if (pos_ == end_ || !is_digit(*pos_)) {
      // The offending byte is consumed first, so the error index lies just past it.
      if (pos_ < end_) ++pos_;
      return error(Syntax::InvalidNumber);
    }
    while (pos_ < end_ && is_digit(*pos_)) ++pos_;
  }
  return true;
}

bool TextDecoder::ignore_value() {
  // Iterative, with its own stack of open brackets: skipped values have no depth limit, and deep
  // input must not exhaust the call stack.
  frames_.clear();
  // enclosing is the container ('[' or '{') whose element was just read or is about to be read,
  // and 0 before anything is open; frames_ holds the containers around it, innermost last. Example
  // "[[1],2]": the inner '[' pushes the outer one, its ']' pops it back, then ',' and 2 are read,
  // and the final ']' closes with frames_ empty.
  int enclosing = 0;
  for (;;) {
    const int peek_byte = skip_ws();
    if (peek_byte < 0) return peek_error(Syntax::EofWhileParsingValue);
    int frame = 0;
    // Consumes one value token: a scalar whole, a bracket only as its opening byte.
    switch (peek_byte) {
      case 'n':
        ++pos_;
        if (!parse_ident("ull")) return false;
        break;
      case 't':
        ++pos_;
        if (!parse_ident("rue")) return false;
        break;
      case 'f':
        ++pos_;
        if (!parse_ident("alse")) return false;
        break;
      case '-':
        ++pos_;
        if (!ignore_integer()) return false;
        break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        if (!ignore_integer()) return false;
        break;
      case '"':
        ++pos_;
        if (!ignore_str()) return false;
        break;
      case '[':
      case '{':
        // Opening a container saves the current one on the stack; the new bracket becomes frame.
        if (enclosing != 0) frames_.push_back(static_cast<unsigned char>(enclosing));
        enclosing = 0;
        ++pos_;
        frame = peek_byte;
        break;
      default: return peek_error(Syntax::ExpectedSomeValue);
    }

    bool accept_comma;
    // A freshly opened container may close at once or begin its first element, but it cannot start
    // with a comma.
    if (frame != 0) {
      accept_comma = false;
    } else if (enclosing != 0) {
      frame = enclosing;
      enclosing = 0;
      accept_comma = true;
    } else if (!frames_.empty()) {
      frame = frames_.back();
      frames_.pop_back();
      accept_comma = true;
    } else {
      // A scalar with nothing open around it is the whole value.
      return true;
    }

    for (;;) {
      const int c = skip_ws();
      // A comma means another element follows, which the next outer iteration reads.
      if (c == ',' && accept_comma) {
        ++pos_;
        break;
      }
      // Closing the current container resumes the one outside it, which then expects a comma or
      // its own close; closing the outermost one ends the skip.
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        ++pos_;
        if (frames_.empty()) return true;
        frame = frames_.back();
        frames_.pop_back();
        accept_comma = true;
        continue;
      }
      if (c < 0) {
        return peek_error(frame == '[' ? Syntax::EofWhileParsingList : Syntax::EofWhileParsingObject);
      }
      // After an element, anything but a comma or the matching bracket is an error.
      if (accept_comma) {
        return peek_error(frame == '[' ? Syntax::ExpectedListCommaOrEnd : Syntax::ExpectedObjectCommaOrEnd);
      }
      // A freshly opened container whose next byte is not its close has its first element next.
      break;
    }

    // Each object member needs a string key and a colon before the value that the next iteration
    // skips.
    if (frame == '{') {
      const int q = skip_ws();
      if (q == '"') {
        ++pos_;
      } else if (q < 0) {
        return peek_error(Syntax::EofWhileParsingObject);
      } else {
        return peek_error(Syntax::KeyMustBeAString);
      }
      if (!ignore_str()) return false;
      const int colon = skip_ws();
      if (colon == ':') {
        ++pos_;
      } else if (colon < 0) {
        return peek_error(Syntax::EofWhileParsingObject);
      } else {
        return peek_error(Syntax::ExpectedColon);
      }
    }
    // The value the next iteration reads belongs to frame.
    enclosing = frame;
  }
}

// Builds an invalid-type error for the value at the cursor. Scalars are parsed and consumed so the
// message can show them, e.g. integer `5` or string "x", and the error index lands after them;
// brackets are named but not consumed. A syntax error inside the scalar is reported in place of
// the type error.
bool TextDecoder::invalid_type_here(std::string_view expecting) {
  std::string found;
  switch (peek()) {
    case 'n':
      ++pos_;
      if (!parse_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      ++pos_;
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '-':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      // For a number, the sign is consumed here, because parse_number takes the sign as a separate
      // argument.
      const bool positive = peek() != '-';
      if (!positive) ++pos_;
      JsonNumber n;
      if (!parse_number(positive, n)) return false;
      append_found(found, n);
      break;
    }
    case '"': {
      ++pos_;
      std::string_view s;
      if (!parse_str(s)) return false;
      append_found_string(found, s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: return peek_error(Syntax::ExpectedSomeValue);
  }
  return custom(invalid_type_described(found, expecting));
}

// --- arrays and objects ----------------------------------------------------------------------

int TextDecoder::seq_next(bool& first) {
  // Returns 1 with the cursor at the next element, 0 at a ']' that is left for end_seq to consume,
  // and -1 after recording an error. first turns false at the first element, so each later element
  // needs a comma.
  int c = skip_ws();
  if (c == ']') return 0;
  if (c == ',' && !first) {
    ++pos_;
    c = skip_ws();
  } else if (c < 0) {
    peek_error(Syntax::EofWhileParsingList);
    return -1;
  } else if (first) {
    first = false;
  } else {
    peek_error(Syntax::ExpectedListCommaOrEnd);
    return -1;
  }
  // A comma directly followed by ']' is a trailing comma.
  if (c == ']') {
    peek_error(Syntax::TrailingComma);
    return -1;
  }
  if (c < 0) {
    peek_error(Syntax::EofWhileParsingValue);
    return -1;
  }
  return 1;
}

int TextDecoder::map_next_key(bool& first, std::string_view& key) {
  // Same contract as seq_next, but with the key parsed into key. The key may view scratch_, so it
  // is valid only until the next string with an escape is parsed.
  int c = skip_ws();
  if (c == '}') return 0;
  if (c == ',' && !first) {
    ++pos_;
    c = skip_ws();
  } else if (c < 0) {
    peek_error(Syntax::EofWhileParsingObject);
    return -1;
  } else if (first) {
    first = false;
  } else {
    peek_error(Syntax::ExpectedObjectCommaOrEnd);
    return -1;
  }
  if (c == '"') {
    ++pos_;
    return parse_str(key) ? 1 : -1;
  }
  // Something other than a string sits where a key should be: a '}' right after a comma, the end
  // of input, or any other byte.
  if (c == '}') {
    peek_error(Syntax::TrailingComma);
  } else if (c < 0) {
    peek_error(Syntax::EofWhileParsingValue);
  } else {
    peek_error(Syntax::KeyMustBeAString);
  }
  return -1;
}

bool TextDecoder::map_colon() {
  const int c = skip_ws();
  if (c == ':') {
    ++pos_;
    return true;
  }
  // End of input and a wrong byte get different errors.
  return c < 0 ? peek_error(Syntax::EofWhileParsingObject) : peek_error(Syntax::ExpectedColon);
}

// After a record's last element, a further element is reported as trailing characters, and a ','
// followed by ']' as a trailing comma.
bool TextDecoder::end_seq() {
  const int c = skip_ws();
  if (c == ']') {
    ++pos_;
    return true;
  }
  if (c == ',') {
    ++pos_;
    return skip_ws() == ']' ? peek_error(Syntax::TrailingComma) : peek_error(Syntax::TrailingCharacters);
  }
  return c < 0 ? peek_error(Syntax::EofWhileParsingList) : peek_error(Syntax::TrailingCharacters);
}

// Any ',' here is reported as a trailing comma, without looking at what follows it.
bool TextDecoder::end_map() {
  const int c = skip_ws();
  if (c == '}') {
    ++pos_;
    return true;
  }
  if (c == ',') return peek_error(Syntax::TrailingComma);
  return c < 0 ? peek_error(Syntax::EofWhileParsingObject) : peek_error(Syntax::TrailingCharacters);
}

// Used after a failed record read: steps past a ']', or past a ',' and its whitespace, without
// reporting anything, so that fix_position records the spot after it.
void TextDecoder::end_seq_after_error() noexcept {
  const int c = skip_ws();
  if (c == ']') {
    ++pos_;
  } else if (c == ',') {
    ++pos_;
    skip_ws();
  }
}

// Likewise steps past a '}' if it is next, reporting nothing.
void TextDecoder::end_map_after_error() noexcept {
  if (skip_ws() == '}') ++pos_;
}

// Only whitespace may follow the single top-level value.
bool TextDecoder::end() {
  return skip_ws() < 0 ? true : peek_error(Syntax::TrailingCharacters);
}

}  // namespace pulsaran::json::detail
