/*
 * Turns HTTP body bytes into UTF-8 text. decode_body_text first looks for a byte-order mark, then
 * reads the charset label out of Content-Type with charset_of, lowercases and trims it, and lets
 * classify pick one of the in-house decoders. Labels outside those lists go to iconv, and a label
 * iconv cannot open falls back to sanitize_utf8. Input that cannot be decoded is replaced with the
 * replacement sequence rather than causing a failure.
 */
#include "platform/http/charset.hpp"

#include "platform/util/utf8.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <iconv.h>

namespace pulsaran::http {
namespace {

// Appended in place of each piece of input that cannot be decoded.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Lowers ASCII letters only, independent of locale, so labels compare byte for byte with the lists
// in classify.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), lower);
  return result;
}

// Input made only of space, tab, CR and LF gives an empty view.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\r\n";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

using util::append_utf8;

// Reads two-byte units and joins a high surrogate with the low surrogate that follows it. For
// example, D83D DE00 gives 0x10000 + ((0x3D << 10) | 0x200) = 0x1F600. A surrogate that is not
// part of such a pair becomes one replacement per unit.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  auto unit_at = [&](std::size_t i) {
    auto a = static_cast<std::uint8_t>(bytes[i]);
    auto b = static_cast<std::uint8_t>(bytes[i + 1]);
    // For little-endian input, bytes 41 00 give unit 0x0041.
    return static_cast<std::uint16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    std::uint16_t unit = unit_at(i);
    // The `i + 3 < size` check makes sure a whole second unit exists before it is read.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
      std::uint16_t next = unit_at(i + 2);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(unit - 0xD800) << 10) | (next - 0xDC00)));
        // Together with the loop's own step, this consumes the four bytes of the pair.
        i += 2;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) out += replacement;
    else append_utf8(out, unit);
  }
  if (i < bytes.size()) out += replacement;  // an odd byte at the end
  return out;
}

// windows-1252 is what "latin1", "iso-8859-1" and "us-ascii" mean on the web; decoded here so
// that its five undefined bytes map to the C1 controls instead of failing.
std::string decode_windows_1252(std::string_view bytes) {
  // Bytes 0x80 to 0x9F take their code point from this table at index b - 0x80; every other byte
  // is its own code point.
  static constexpr std::array<std::uint16_t, 32> high = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char c : bytes) {
    auto b = static_cast<std::uint8_t>(c);
    append_utf8(out, b >= 0x80 && b < 0xA0 ? high[b - 0x80] : b);
  }
  return out;
}

// Other charsets go through iconv; a byte it cannot convert becomes U+FFFD and is skipped.
std::string decode_with_iconv(iconv_t cd, std::string_view bytes) {
  std::string out;
  // The buffer starts at twice the input plus 16 bytes and doubles whenever iconv reports E2BIG.
  out.resize(bytes.size() * 2 + 16);
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  std::size_t used = 0;
  while (in_left > 0) {
    char* dst = out.data() + used;
    std::size_t dst_left = out.size() - used;
    // iconv advances `in` and `dst` and decrements both counts as it converts. It returns -1 with
    // errno set when it stops early.
    std::size_t result = ::iconv(cd, &in, &in_left, &dst, &dst_left);
    // Recomputed after every call, so output written before an early stop is kept.
    used = out.size() - dst_left;
    // Success means all of the input was converted.
    if (result != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else if (errno == EILSEQ) {
      // The buffer grows only when the replacement does not fit into its free tail.
      if (out.size() - used < replacement.size()) out.resize(out.size() * 2);
      out.replace(used, replacement.size(), replacement);
      used += replacement.size();
      // Skips exactly the one byte iconv rejected, then converts again from the next byte.
      ++in;
      --in_left;
      ::iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
    } else {  // EINVAL: the input ends inside a sequence
      if (out.size() - used < replacement.size()) out.resize(out.size() * 2);
      out.replace(used, replacement.size(), replacement);
      used += replacement.size();
      break;
    }
  }
  // Cuts off the unused tail of the buffer.
  out.resize(used);
  // Guard against converters that emit something other than well-formed UTF-8.
  return sanitize_utf8(out);
}

enum class Known { Utf8, Utf16Le, Utf16Be, Windows1252, Other };

// The label arrives lowercased and trimmed, and each list needs an exact match. An empty label
// counts as UTF-8, and "utf-16" and "unicode" are read as little-endian.
Known classify(const std::string& label) {
  static constexpr std::string_view utf8[] = {"utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8",
                                              "x-unicode20utf8"};
  static constexpr std::string_view utf16le[] = {"utf-16", "utf-16le", "csunicode", "iso-10646-ucs-2", "ucs-2",
                                                 "unicode", "unicodefeff"};
  static constexpr std::string_view utf16be[] = {"utf-16be", "unicodefffe"};
  static constexpr std::string_view windows1252[] = {
      "windows-1252", "x-cp1252", "cp1252",     "latin1", "l1",   "iso-8859-1", "iso8859-1",       "iso88591",
      "iso_8859-1",   "iso_8859-1:1987",        "iso-ir-100",     "csisolatin1", "cp819",          "ibm819",
      "us-ascii",     "ascii",  "ansi_x3.4-1968"};
  auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), label) != std::end(list); };
  if (label.empty() || in(utf8)) return Known::Utf8;
  if (in(utf16le)) return Known::Utf16Le;
  if (in(utf16be)) return Known::Utf16Be;
  if (in(windows1252)) return Known::Windows1252;
  return Known::Other;
}

}  // namespace

// The lead byte sets how many continuation bytes follow and narrows the range of the first one: E0
// needs A0–BF, ED needs 80–9F, F0 needs 90–BF and F4 needs 80–8F. Bytes C0, C1 and F5–FF, and
// stray continuation bytes, become one replacement each. For example, E2 82 41 gives one
// replacement for E2 82, and the loop resumes at 41.
std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  while (i < n) {
    std::uint8_t b = at(i);
    if (b < 0x80) {
      // Copy the whole ASCII run at once: bodies are mostly ASCII.
      std::size_t end = i + 1;
      while (end < n && at(end) < 0x80) ++end;
      out.append(bytes.data() + i, end - i);
      i = end;
      continue;
    }
    std::size_t need = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      out += replacement;
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
      // A sequence cut off by the end of the input is one replacement for its whole valid prefix.
      if (i + k >= n) break;
      std::uint8_t c = at(i + k);
      if (c < low || c > high) break;
      // Only the first continuation byte gets the narrowed range; the later ones take 80–BF.
      low = 0x80;
      high = 0xBF;
    }
    if (k > need) {
      out.append(bytes.data() + i, need + 1);
      i += need + 1;
    } else {
      // The maximal valid prefix is one replacement; the offending byte starts afresh.
      out += replacement;
      i += k;
    }
  }
  return out;
}

// Walks the parameters that follow the first ';', lowercasing names and keeping values as written,
// and returns the first one named charset. For example, "text/plain; Charset = UTF-8 ; x=1" gives
// "UTF-8". A name with no '=' before the next ';' is skipped, and one with no '=' before the end
// stops the scan.
std::string charset_of(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    ++pos;
    std::size_t name_end = content_type.find_first_of("=;", pos);
    if (name_end == std::string_view::npos) break;
    std::string name = lowered(trimmed(content_type.substr(pos, name_end - pos)));
    if (content_type[name_end] == ';') {
      pos = name_end;
      continue;
    }
    pos = name_end + 1;
    while (pos < content_type.size() && (content_type[pos] == ' ' || content_type[pos] == '\t')) ++pos;
    std::string value;
    if (pos < content_type.size() && content_type[pos] == '"') {
      // A quoted value may hold ';' and backslash escapes.
      for (++pos; pos < content_type.size() && content_type[pos] != '"'; ++pos) {
        // Inside quotes, a backslash makes the next character literal.
        if (content_type[pos] == '\\' && pos + 1 < content_type.size()) ++pos;
        value.push_back(content_type[pos]);
      }
      // Skips anything after the closing quote up to the next parameter; an unterminated quote
      // ends the scan.
      pos = content_type.find(';', pos);
    } else {
      std::size_t end = content_type.find(';', pos);
      // When no ';' follows, the npos count takes the rest of the string.
      value = std::string(trimmed(content_type.substr(pos, end == std::string_view::npos ? end : end - pos)));
      pos = end;
    }
    if (name == "charset") return value;
  }
  return {};
}

std::string decode_body_text(std::string_view bytes, std::string_view content_type) {
  // A byte-order mark is checked before any declared charset and is not part of the output.
  if (bytes.starts_with("\xEF\xBB\xBF")) return sanitize_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);

  // An absent Content-Type or charset gives an empty label, which classify treats as UTF-8.
  std::string label = lowered(trimmed(charset_of(content_type)));
  switch (classify(label)) {
    case Known::Utf8: return sanitize_utf8(bytes);
    case Known::Utf16Le: return decode_utf16(bytes, false);
    case Known::Utf16Be: return decode_utf16(bytes, true);
    case Known::Windows1252: return decode_windows_1252(bytes);
    case Known::Other: break;
  }
  // Opens a converter from the declared label to UTF-8; when the label is not known to iconv, the
  // call returns (iconv_t)-1.
  iconv_t cd = ::iconv_open("UTF-8", label.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return sanitize_utf8(bytes);  // a charset nobody decodes
  std::string text = decode_with_iconv(cd, bytes);
  ::iconv_close(cd);
  return text;
}

}  // namespace pulsaran::http
