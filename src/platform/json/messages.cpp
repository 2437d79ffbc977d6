/*
 * Builds the text of typed-reading error messages. The append_found overloads describe a found
 * value: booleans and numbers as a kind word plus the literal in backticks, strings quoted,
 * containers by kind only. append_quoted escapes string contents one code point at a time. The
 * invalid_*, missing_field and duplicate_field functions wrap such a description and the caller's
 * expectation into a complete message. No function keeps state; each only appends to a caller's
 * string or returns a new one.
 */
#include "platform/json/messages.hpp"

#include "platform/json/unicode_tables.hpp"
#include "platform/json/value.hpp"

namespace pulsaran::json::detail {

namespace {

// Writes c in lowercase hex without leading zeros. Digits are produced least significant first
// into buf, then pushed in reverse, so 0x1F gives "1f". The do-while makes 0 give "0", and eight
// slots hold the at most eight hex digits of a 32-bit value.
void append_hex(std::string& out, char32_t c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = kDigits[c & 0xF];
    c >>= 4;
  } while (c != 0);
  while (n > 0) out.push_back(buf[--n]);
}

// Decodes one UTF-8 sequence at s[i] (the input was checked before); returns its length.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& c) {
  // The lead byte picks the length. Each multi-byte branch also checks that its continuation bytes
  // lie inside s; a sequence cut off by the end yields U+FFFD for one byte, so the caller still
  // advances. Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b0 < 0x80) {
    c = b0;
    return 1;
  }
  if (b0 < 0xE0 && i + 1 < s.size()) {
    c = (static_cast<char32_t>(b0 & 0x1F) << 6) | cont(1);
    return 2;
  }
  if (b0 < 0xF0 && i + 2 < s.size()) {
    c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (cont(1) << 6) | cont(2);
    return 3;
  }
  if (i + 3 < s.size()) {
    c = (static_cast<char32_t>(b0 & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
    return 4;
  }
  c = 0xFFFD;
  return 1;
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  // Walks the text by code point rather than by byte, so a multi-byte character is classified as a
  // whole; i advances by the decoded length.
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    const std::size_t len = decode_utf8(text, i, c);
    switch (c) {
      case U'\0': out.append("\\0"); break;
      case U'\t': out.append("\\t"); break;
      case U'\r': out.append("\\r"); break;
      case U'\n': out.append("\\n"); break;
      case U'\\': out.append("\\\\"); break;
      case U'"': out.append("\\\""); break;
      default:
        if (is_grapheme_extend(c) || !is_printable(c)) {
          out.append("\\u{");
          append_hex(out, c);
          out.push_back('}');
        } else {
          // Copies the original bytes of the sequence, not a re-encoding of c.
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out.push_back('"');
}

void append_found_string(std::string& out, std::string_view text) {
  out.append("string ");
  append_quoted(out, text);
}

void append_found(std::string& out, const JsonNumber& number) {
  switch (number.kind()) {
    case JsonNumber::Kind::Unsigned:
      out.append("integer `");
      append_u64(out, number.u64());
      break;
    case JsonNumber::Kind::Signed:
      out.append("integer `");
      append_i64(out, number.i64());
      break;
    case JsonNumber::Kind::Float:
      out.append("floating point `");
      append_f64(out, number.f64());
      break;
  }
  // Closes the backtick opened in every branch, giving e.g. integer `5` or floating point `5.0`,
  // since append_f64 writes 5.0 with a fraction.
  out.push_back('`');
}

void append_found(std::string& out, const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null: out.append("null"); return;
    case JsonValue::Kind::Bool: out.append(value.as_bool() ? "boolean `true`" : "boolean `false`"); return;
    case JsonValue::Kind::Number: append_found(out, value.as_number()); return;
    case JsonValue::Kind::String: append_found_string(out, value.as_string()); return;
    // Containers are named only by kind, never by their contents.
    case JsonValue::Kind::Array: out.append("sequence"); return;
    case JsonValue::Kind::Object: out.append("map"); return;
  }
}

// Shared tail of the invalid_type overloads, also usable directly when the found text is already
// built, e.g. "invalid type: null, expected struct Toy".
std::string invalid_type_described(std::string_view found, std::string_view expecting) {
  std::string m = "invalid type: ";
  m.append(found);
  m.append(", expected ");
  m.append(expecting);
  return m;
}

std::string invalid_type(const JsonValue& found, std::string_view expecting) {
  std::string f;
  append_found(f, found);
  return invalid_type_described(f, expecting);
}

std::string invalid_type(const JsonNumber& found, std::string_view expecting) {
  std::string f;
  append_found(f, found);
  return invalid_type_described(f, expecting);
}

// Differs from invalid_type only in its "invalid value" prefix; the number is described the same
// way.
std::string invalid_value(const JsonNumber& found, std::string_view expecting) {
  std::string m = "invalid value: ";
  append_found(m, found);
  m.append(", expected ");
  m.append(expecting);
  return m;
}

// The length is printed in decimal via append_u64, e.g. "invalid length 2, expected struct Toy
// with 3 elements".
std::string invalid_length(std::size_t length, std::string_view expecting) {
  std::string m = "invalid length ";
  append_u64(m, length);
  m.append(", expected ");
  m.append(expecting);
  return m;
}

// The key goes in as is between backticks, without append_quoted's escaping; duplicate_field below
// has the same form.
std::string missing_field(std::string_view key) {
  std::string m = "missing field `";
  m.append(key);
  m.push_back('`');
  return m;
}

std::string duplicate_field(std::string_view key) {
  std::string m = "duplicate field `";
  m.append(key);
  m.push_back('`');
  return m;
}

}  // namespace pulsaran::json::detail
