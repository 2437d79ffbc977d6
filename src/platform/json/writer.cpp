/*
 * Turns a JsonValue tree into compact JSON text, and re-lays such text out with indentation.
 * write_value recurses over the tree and sends every string and object key through write_string,
 * which picks each byte's escape from a 256-entry table built at compile time. to_string runs
 * write_value into a fresh buffer. indent works on the text alone, not the tree: it tracks nesting
 * depth and skips over string contents, so brackets, colons and commas inside strings are copied
 * untouched.
 */
#include "platform/json/writer.hpp"

#include <array>

namespace pulsaran::json {

namespace {

// 0: written as is; otherwise the letter of a short escape, or 'u' for \u00XX.
constexpr std::array<char, 256> kEscape = [] {
  // Entries start at zero; all of 0x00–0x1F are set to 'u' first, then the five with short escapes
  // overwrite theirs, so 0x0A ends as 'n' while 0x01 stays 'u'. Quote and backslash lie above 0x1F
  // and map to themselves.
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 'u';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

}  // namespace

void write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // run is where the pending stretch of unescaped bytes starts; that stretch is copied in one
  // append when an escape or the end is reached, not byte by byte.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char escape = kEscape[static_cast<unsigned char>(text[i])];
    if (escape == 0) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    out.push_back('\\');
    out.push_back(escape);
    if (escape == 'u') {
      const auto c = static_cast<unsigned char>(text[i]);
      out.append("00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  // Flushes the tail after the last escape; with no escapes at all this copies the whole text at
  // once.
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void write_value(std::string& out, const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null: out.append("null"); return;
    case JsonValue::Kind::Bool: out.append(value.as_bool() ? "true" : "false"); return;
    case JsonValue::Kind::Number: append_number(out, value.as_number()); return;
    case JsonValue::Kind::String: write_string(out, value.as_string()); return;
    case JsonValue::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, item);
      }
      out.push_back(']');
      return;
    }
    case JsonValue::Kind::Object: {
      out.push_back('{');
      bool first = true;
      // Members are written in the order JsonObject iteration yields them.
      for (const auto& [key, member] : value.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, key);
        out.push_back(':');
        write_value(out, member);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string to_string(const JsonValue& value) {
  std::string out;
  write_value(out, value);
  return out;
}

std::string indent(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  std::size_t level = 0;
  // Writes a line feed plus two spaces per current level; callers change level first, so a closing
  // bracket lines up with its opener.
  const auto newline = [&out, &level] {
    out.push_back('\n');
    out.append(level * 2, ' ');
  };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    switch (c) {
      case '"': {
        // Copies the string through its closing quote.
        std::size_t j = i + 1;
        while (j < compact.size() && compact[j] != '"') j += compact[j] == '\\' ? 2 : 1;
        out.append(compact.substr(i, j + 1 - i));
        i = j;
        break;
      }
      case '{':
      case '[':
        out.push_back(c);
        // An immediately closed bracket is written as [] or {} with no level change and no line
        // break.
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out.push_back(compact[++i]);
        } else {
          ++level;
          newline();
        }
        break;
      case '}':
      case ']':
        // Decrements before the line break so the closer sits at the outer level: {"a":1} becomes
        // "{", a line with two spaces and "a": 1, then "}".
        --level;
        newline();
        out.push_back(c);
        break;
      case ',':
        out.push_back(',');
        newline();
        break;
      case ':': out.append(": "); break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace pulsaran::json
