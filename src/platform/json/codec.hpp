#pragma once
// Codec<T>: how one C++ type is read from JSON text, read from a JsonValue and written. Given
// here for text, booleans, integers, double, std::optional, std::vector and JsonValue; records
// get theirs from their description (record.hpp).
//
// A codec reads with the reference's rules: integers take integer literals in range only (5.0 is
// a type error, -1 for an unsigned type a value error), double takes any number, an optional
// takes null as empty, and each refusal names the expectation ("u8", "a string", "f64", ...).

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/json/messages.hpp"
#include "platform/json/text_decoder.hpp"
#include "platform/json/tree.hpp"
#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"

namespace pulsaran::json {

template <class T>
struct Codec;

namespace detail {

// Reading from a tree: no positions, so the first fault is all there is to keep.
struct ValueReader {
  std::string error;
  bool fail(std::string message) {
    error = std::move(message);
    return false;
  }
};

// Reads a number token where the reader stands, or fails as the reference does when the value
// is of another kind.
inline bool read_number_token(TextDecoder& d, JsonNumber& out, std::string_view expecting) {
  const int c = d.skip_ws();
  if (c == '-') {
    d.bump();
    return d.parse_number(false, out);
  }
  if (c >= '0' && c <= '9') return d.parse_number(true, out);
  if (c < 0) return d.peek_error(Syntax::EofWhileParsingValue);
  return d.invalid_type_here(expecting);
}

}  // namespace detail

template <>
struct Codec<bool> {
  static bool read(detail::TextDecoder& d, bool& out) {
    switch (d.skip_ws()) {
      case 't':
        d.bump();
        out = true;
        return d.parse_ident("rue");
      case 'f':
        d.bump();
        out = false;
        return d.parse_ident("alse");
      case -1: return d.peek_error(detail::Syntax::EofWhileParsingValue);
      default: return d.invalid_type_here("a boolean");
    }
  }
  static bool read(detail::ValueReader& r, const JsonValue& v, bool& out) {
    if (!v.is_bool()) return r.fail(detail::invalid_type(v, "a boolean"));
    out = v.as_bool();
    return true;
  }
  static void write(std::string& out, bool v) { out.append(v ? "true" : "false"); }
};

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && sizeof(I) <= 8)
struct Codec<I> {
  static constexpr std::string_view name() {
    if constexpr (std::is_signed_v<I>) {
      if constexpr (sizeof(I) == 1) return "i8";
      else if constexpr (sizeof(I) == 2) return "i16";
      else if constexpr (sizeof(I) == 4) return "i32";
      else return "i64";
    } else {
      if constexpr (sizeof(I) == 1) return "u8";
      else if constexpr (sizeof(I) == 2) return "u16";
      else if constexpr (sizeof(I) == 4) return "u32";
      else return "u64";
    }
  }

  // The fault's description, or an empty text when the number fits.
  static bool accept(const JsonNumber& n, I& out, std::string& fault) {
    switch (n.kind()) {
      case JsonNumber::Kind::Unsigned:
        if (n.u64() <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
          out = static_cast<I>(n.u64());
          return true;
        }
        fault = detail::invalid_value(n, name());
        return false;
      case JsonNumber::Kind::Signed:
        if constexpr (std::is_signed_v<I>) {
          if (n.i64() >= static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
            out = static_cast<I>(n.i64());
            return true;
          }
        }
        fault = detail::invalid_value(n, name());
        return false;
      case JsonNumber::Kind::Float: break;
    }
    fault = detail::invalid_type(n, name());
    return false;
  }

  static bool read(detail::TextDecoder& d, I& out) {
    JsonNumber n;
    if (!detail::read_number_token(d, n, name())) return false;
    std::string fault;
    return accept(n, out, fault) || d.custom(std::move(fault));
  }
  static bool read(detail::ValueReader& r, const JsonValue& v, I& out) {
    const JsonNumber* n = v.if_number();
    if (n == nullptr) return r.fail(detail::invalid_type(v, name()));
    std::string fault;
    return accept(*n, out, fault) || r.fail(std::move(fault));
  }
  static void write(std::string& out, I v) {
    if constexpr (std::is_signed_v<I>) append_i64(out, v);
    else append_u64(out, v);
  }
};

template <>
struct Codec<double> {
  static bool read(detail::TextDecoder& d, double& out) {
    JsonNumber n;
    if (!detail::read_number_token(d, n, "f64")) return false;
    out = n.as_f64();
    return true;
  }
  static bool read(detail::ValueReader& r, const JsonValue& v, double& out) {
    const JsonNumber* n = v.if_number();
    if (n == nullptr) return r.fail(detail::invalid_type(v, "f64"));
    out = n->as_f64();
    return true;
  }
  // A float that is not finite is written as null.
  static void write(std::string& out, double v) { append_number(out, JsonNumber::from_f64(v)); }
};

template <>
struct Codec<std::string> {
  static bool read(detail::TextDecoder& d, std::string& out) {
    const int c = d.skip_ws();
    if (c == '"') {
      d.bump();
      std::string_view s;
      if (!d.parse_str(s)) return false;
      out.assign(s);
      return true;
    }
    if (c < 0) return d.peek_error(detail::Syntax::EofWhileParsingValue);
    return d.invalid_type_here("a string");
  }
  static bool read(detail::ValueReader& r, const JsonValue& v, std::string& out) {
    const std::string* s = v.if_string();
    if (s == nullptr) return r.fail(detail::invalid_type(v, "a string"));
    out = *s;
    return true;
  }
  static void write(std::string& out, const std::string& v) { write_string(out, v); }
};

// Null is the empty optional; anything else is read as the value.
template <class T>
struct Codec<std::optional<T>> {
  static bool read(detail::TextDecoder& d, std::optional<T>& out) {
    if (d.skip_ws() == 'n') {
      d.bump();
      out.reset();
      return d.parse_ident("ull");
    }
    return Codec<T>::read(d, out.emplace());
  }
  static bool read(detail::ValueReader& r, const JsonValue& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    return Codec<T>::read(r, v, out.emplace());
  }
  static void write(std::string& out, const std::optional<T>& v) {
    if (v) Codec<T>::write(out, *v);
    else out.append("null");
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static bool read(detail::TextDecoder& d, std::vector<T>& out) {
    const int c = d.skip_ws();
    if (c != '[') {
      if (c < 0) return d.peek_error(detail::Syntax::EofWhileParsingValue);
      return d.invalid_type_here("a sequence");
    }
    if (!d.enter()) return false;
    out.clear();
    bool first = true;
    for (;;) {
      const int next = d.seq_next(first);
      if (next < 0) return false;
      if (next == 0) break;
      if (!Codec<T>::read(d, out.emplace_back())) return false;
    }
    d.leave();
    return d.end_seq();
  }
  static bool read(detail::ValueReader& r, const JsonValue& v, std::vector<T>& out) {
    const JsonValue::Array* array = v.if_array();
    if (array == nullptr) return r.fail(detail::invalid_type(v, "a sequence"));
    out.clear();
    out.reserve(array->size());
    for (const auto& item : *array) {
      if (!Codec<T>::read(r, item, out.emplace_back())) return false;
    }
    return true;
  }
  static void write(std::string& out, const std::vector<T>& v) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : v) {
      if (!first) out.push_back(',');
      first = false;
      Codec<T>::write(out, item);
    }
    out.push_back(']');
  }
};

// Any JSON value, kept as a tree.
template <>
struct Codec<JsonValue> {
  static bool read(detail::TextDecoder& d, JsonValue& out) {
    detail::TreeBuilder builder;
    return builder.parse(d, out);
  }
  static bool read(detail::ValueReader&, const JsonValue& v, JsonValue& out) {
    out = v;
    return true;
  }
  static void write(std::string& out, const JsonValue& v) { write_value(out, v); }
};

}  // namespace pulsaran::json
