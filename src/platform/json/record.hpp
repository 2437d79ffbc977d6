#pragma once
// Typed records: a struct plus one declarative description of its JSON form. The description
// lists the fields in declaration order (the order of the array form and of the writer), each
// with its key, member and rule; everything else (reading from text or from a tree, writing,
// error texts) follows from it.
//
//   struct Toy { std::string id; std::string name; std::optional<std::int32_t> battery; };
//   constexpr auto json_description(json::tag<Toy>) {
//     return json::record<Toy>("Toy",
//         json::required("id", &Toy::id),
//         json::required("name", &Toy::name),
//         json::defaulted("battery", &Toy::battery));
//   }
//
// The function is found by argument-dependent lookup, so it lives beside the struct, in the
// struct's namespace.
//
// Rules (the reference's derive semantics):
// - required: a missing key is "missing field `k`"; the array form must hold the value.
// - optional: a std::optional member; null or a missing key leave it empty; the array form must
//   still hold the value (null allowed).
// - defaulted: a missing key, or a value left off the end of the array form, keeps the member's
//   default (its value in a value-initialised record); null is read by the member's own type,
//   so it is a type error unless the member is a std::optional.
// - record_with_defaults(...): every field is defaulted (the record-level default).
// - .alias("toys"): another key for the same field; both in one object is a duplicate.
// - .omit_if_empty(): the writer leaves the key out when the optional member is empty.
// Keys a record does not know are skipped whatever their value. A key given twice is
// "duplicate field `k`". The array form takes the values in declaration order; more values than
// fields is an error ("trailing characters" in text, as the reference reports it).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/json/codec.hpp"
#include "platform/json/error.hpp"

namespace pulsaran::json {

template <class T>
struct tag {};

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

template <class R, class M, std::size_t NAliases = 0>
struct Field {
  using Record = R;
  using Member = M;

  std::string_view key;
  M R::*member;
  Presence presence;
  std::array<std::string_view, NAliases> aliases{};
  bool omit_when_empty = false;

  template <class... Names>
  constexpr Field<R, M, NAliases + sizeof...(Names)> alias(Names... names) const {
    Field<R, M, NAliases + sizeof...(Names)> f{key, member, presence, {}, omit_when_empty};
    for (std::size_t i = 0; i < NAliases; ++i) f.aliases[i] = aliases[i];
    std::size_t i = NAliases;
    ((f.aliases[i++] = std::string_view(names)), ...);
    return f;
  }

  constexpr Field omit_if_empty() const {
    Field f = *this;
    f.omit_when_empty = true;
    return f;
  }

  constexpr bool matches(std::string_view k) const noexcept {
    if (k == key) return true;
    for (const auto a : aliases) {
      if (k == a) return true;
    }
    return false;
  }
};

template <class R, class M>
constexpr Field<R, M> required(std::string_view key, M R::*member) {
  return {key, member, Presence::Required};
}

template <class R, class M>
constexpr Field<R, std::optional<M>> optional(std::string_view key, std::optional<M> R::*member) {
  return {key, member, Presence::Optional};
}

template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view key, M R::*member) {
  return {key, member, Presence::Defaulted};
}

template <class R, class... Fs>
struct RecordDescription {
  std::string_view name;  // error texts read "struct <name>"
  bool all_defaulted;
  std::tuple<Fs...> fields;
};

template <class R, class... Fs>
constexpr RecordDescription<R, Fs...> record(std::string_view name, Fs... fields) {
  static_assert((std::is_same_v<typename Fs::Record, R> && ...), "every field must belong to the record");
  return {name, false, {fields...}};
}

template <class R, class... Fs>
constexpr RecordDescription<R, Fs...> record_with_defaults(std::string_view name, Fs... fields) {
  static_assert((std::is_same_v<typename Fs::Record, R> && ...), "every field must belong to the record");
  return {name, true, {fields...}};
}

template <class T>
concept Described = requires { json_description(tag<T>{}); };

namespace detail {
template <class T>
inline constexpr auto description_of = json_description(tag<T>{});
}  // namespace detail

template <Described T>
struct Codec<T> {
  static constexpr const auto& description = detail::description_of<T>;
  using Fields = decltype(detail::description_of<T>.fields);
  static constexpr std::size_t kFields = std::tuple_size_v<Fields>;
  static_assert(kFields <= 64, "a record has at most 64 fields");
  using Indices = std::make_index_sequence<kFields>;

  static std::string expecting() { return "struct " + std::string(description.name); }

  static bool read(detail::TextDecoder& d, T& out) {
    const int c = d.skip_ws();
    if (c == '{') {
      if (!d.enter()) return false;
      const bool ok = read_object(d, out, Indices{});
      d.leave();
      if (!ok) {
        if (!d.positioned()) {
          d.end_map_after_error();
          d.fix_position();
        }
        return false;
      }
      return d.end_map();
    }
    if (c == '[') {
      if (!d.enter()) return false;
      const bool ok = read_array(d, out, Indices{});
      d.leave();
      if (!ok) {
        if (!d.positioned()) {
          d.end_seq_after_error();
          d.fix_position();
        }
        return false;
      }
      return d.end_seq();
    }
    if (c < 0) return d.peek_error(detail::Syntax::EofWhileParsingValue);
    return d.invalid_type_here(expecting());
  }

  static bool read(detail::ValueReader& r, const JsonValue& v, T& out) {
    if (const auto* object = v.if_object()) {
      std::uint64_t seen = 0;
      for (const auto& [key, value] : *object) {
        if (read_value_member(r, out, key, value, seen, Indices{}) < 0) return false;
      }
      return check_missing(seen, [&r](std::string m) { return r.fail(std::move(m)); }, Indices{});
    }
    if (const auto* array = v.if_array()) {
      std::size_t next = 0;
      if (!read_value_elements(r, *array, next, out, Indices{})) return false;
      if (next < array->size()) return r.fail(detail::invalid_length(array->size(), "fewer elements in array"));
      return true;
    }
    return r.fail(detail::invalid_type(v, expecting()));
  }

  static void write(std::string& out, const T& v) {
    out.push_back('{');
    bool first = true;
    write_fields(out, v, first, Indices{});
    out.push_back('}');
  }

 private:
  template <std::size_t I>
  static constexpr const auto& field() {
    return std::get<I>(description.fields);
  }

  template <std::size_t I>
  static constexpr bool may_be_left_off() {
    return description.all_defaulted || field<I>().presence == Presence::Defaulted;
  }

  template <std::size_t I>
  using MemberOf = typename std::tuple_element_t<I, Fields>::Member;

  static std::string expecting_elements() {
    std::string m = expecting();
    m.append(" with ");
    append_u64(m, kFields);
    m.append(kFields == 1 ? " element" : " elements");
    return m;
  }

  // 1: the key was this field's and its value is read; 0: not this field's; -1: failure.
  template <std::size_t I>
  static int read_text_field(detail::TextDecoder& d, T& out, std::string_view key, std::uint64_t& seen) {
    constexpr auto& f = field<I>();
    if (!f.matches(key)) return 0;
    if (seen & (std::uint64_t{1} << I)) {
      d.custom_unpositioned(detail::duplicate_field(f.key));
      return -1;
    }
    seen |= std::uint64_t{1} << I;
    if (!d.map_colon()) return -1;
    return Codec<MemberOf<I>>::read(d, out.*(f.member)) ? 1 : -1;
  }

  template <std::size_t... Is>
  static bool read_object(detail::TextDecoder& d, T& out, std::index_sequence<Is...>) {
    std::uint64_t seen = 0;
    bool first = true;
    for (;;) {
      std::string_view key;
      const int next = d.map_next_key(first, key);
      if (next < 0) return false;
      if (next == 0) break;
      int result = 0;
      (void)((result = read_text_field<Is>(d, out, key, seen), result != 0) || ...);
      if (result < 0) return false;
      if (result == 0 && (!d.map_colon() || !d.ignore_value())) return false;
    }
    return check_missing(seen, [&d](std::string m) { return d.custom_unpositioned(std::move(m)); },
                         std::index_sequence<Is...>{});
  }

  template <class Fail, std::size_t... Is>
  static bool check_missing(std::uint64_t seen, Fail fail, std::index_sequence<Is...>) {
    bool ok = true;
    (void)((ok = (seen & (std::uint64_t{1} << Is)) || description.all_defaulted ||
                 field<Is>().presence != Presence::Required || fail(detail::missing_field(field<Is>().key))) &&
           ...);
    return ok;
  }

  template <std::size_t I>
  static bool read_text_element(detail::TextDecoder& d, T& out, bool& first, bool& ended) {
    if (!ended) {
      const int next = d.seq_next(first);
      if (next < 0) return false;
      ended = next == 0;
    }
    if (ended) {
      if constexpr (may_be_left_off<I>()) return true;
      return d.custom_unpositioned(detail::invalid_length(I, expecting_elements()));
    }
    return Codec<MemberOf<I>>::read(d, out.*(field<I>().member));
  }

  template <std::size_t... Is>
  static bool read_array(detail::TextDecoder& d, T& out, std::index_sequence<Is...>) {
    bool first = true;
    bool ended = false;
    return (read_text_element<Is>(d, out, first, ended) && ...);
  }

  template <std::size_t I>
  static int read_value_field(detail::ValueReader& r, T& out, std::string_view key, const JsonValue& value,
                              std::uint64_t& seen) {
    constexpr auto& f = field<I>();
    if (!f.matches(key)) return 0;
    if (seen & (std::uint64_t{1} << I)) return r.fail(detail::duplicate_field(f.key)) ? 1 : -1;
    seen |= std::uint64_t{1} << I;
    return Codec<MemberOf<I>>::read(r, value, out.*(f.member)) ? 1 : -1;
  }

  template <std::size_t... Is>
  static int read_value_member(detail::ValueReader& r, T& out, std::string_view key, const JsonValue& value,
                               std::uint64_t& seen, std::index_sequence<Is...>) {
    int result = 0;
    (void)((result = read_value_field<Is>(r, out, key, value, seen), result != 0) || ...);
    return result;
  }

  template <std::size_t I>
  static bool read_value_element(detail::ValueReader& r, const JsonValue::Array& array, std::size_t& next, T& out) {
    if (next >= array.size()) {
      if constexpr (may_be_left_off<I>()) return true;
      return r.fail(detail::invalid_length(I, expecting_elements()));
    }
    return Codec<MemberOf<I>>::read(r, array[next++], out.*(field<I>().member));
  }

  template <std::size_t... Is>
  static bool read_value_elements(detail::ValueReader& r, const JsonValue::Array& array, std::size_t& next, T& out,
                                  std::index_sequence<Is...>) {
    return (read_value_element<Is>(r, array, next, out) && ...);
  }

  template <std::size_t I>
  static void write_field(std::string& out, const T& v, bool& first) {
    constexpr auto& f = field<I>();
    const auto& member = v.*(f.member);
    if constexpr (requires { member.has_value(); }) {
      if (f.omit_when_empty && !member.has_value()) return;
    }
    if (!first) out.push_back(',');
    first = false;
    write_string(out, f.key);
    out.push_back(':');
    Codec<MemberOf<I>>::write(out, member);
  }

  template <std::size_t... Is>
  static void write_fields(std::string& out, const T& v, bool& first, std::index_sequence<Is...>) {
    (write_field<Is>(out, v, first), ...);
  }
};

// --- entry points ----------------------------------------------------------------------------

// Reads a T from JSON text holding exactly one value (whitespace may follow). Errors carry the
// line and column.
template <class T>
std::expected<T, JsonError> from_text(std::string_view text) {
  detail::TextDecoder d(text);
  T out{};
  if (!Codec<T>::read(d, out) || !d.end()) return std::unexpected(d.take_error());
  return out;
}

// Reads a T from a parsed tree. Errors carry no position; object keys are met in ascending order,
// so of several faults the one under the smallest key is reported.
template <class T>
std::expected<T, JsonError> from_value(const JsonValue& value) {
  detail::ValueReader r;
  T out{};
  if (!Codec<T>::read(r, value, out)) return std::unexpected(JsonError{std::move(r.error)});
  return out;
}

// Appends the compact JSON text of `value` (records: keys in declaration order).
template <class T>
void write(std::string& out, const T& value) {
  Codec<T>::write(out, value);
}

template <class T>
std::string to_string(const T& value) {
  std::string out;
  Codec<T>::write(out, value);
  return out;
}

// The indented form: two spaces per level, members in the compact form's order.
template <class T>
std::string to_string_pretty(const T& value) {
  return indent(to_string(value));
}

// The JsonValue of `value`, as if its text were parsed (non-finite floats become null).
template <class T>
JsonValue to_value(const T& value) {
  auto tree = parse(to_string(value));
  return tree ? std::move(*tree) : JsonValue();
}

}  // namespace pulsaran::json
