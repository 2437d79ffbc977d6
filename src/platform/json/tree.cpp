/*
 * Parses JSON text into a JsonValue tree by recursive descent over a TextDecoder: parse dispatches
 * on the first non-whitespace byte, writes scalars straight into their target and recurses into
 * arrays and objects. Children of an open container are pushed onto the builder's shared stacks
 * above a recorded base. Once the closing bracket is taken, that range moves into the container
 * and the stack is cut back to the base, so nested containers reuse the same storage. Objects end
 * up with keys in byte order and one member per key.
 */
#include "platform/json/tree.hpp"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <utility>

namespace pulsaran::json {

namespace detail {

namespace {

// Byte order of keys; keys are short, so a plain loop beats a call to memcmp.
inline bool key_less(const std::string& a, const std::string& b) noexcept {
  // Bytes compare as unsigned, so a UTF-8 lead byte such as 0xC3 sorts after 'z'; when one key is
  // a prefix of the other, the shorter comes first ("ab" before "abc").
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

}  // namespace

bool TreeBuilder::parse(TextDecoder& d, JsonValue& out) { return parse(d, Target{&out}); }

bool TreeBuilder::parse(TextDecoder& d, const Target& target) {
  switch (d.skip_ws()) {
    case -1: return d.peek_error(Syntax::EofWhileParsingValue);
    case 'n':
      d.bump();
      if (!d.parse_ident("ull")) return false;
      // the slot is null already
      return true;
    case 't':
      d.bump();
      if (!d.parse_ident("rue")) return false;
      target.get().set_bool(true);
      return true;
    case 'f':
      d.bump();
      if (!d.parse_ident("alse")) return false;
      target.get().set_bool(false);
      return true;
    case '-': {
      d.bump();
      JsonNumber n;
      if (!d.parse_number(false, n)) return false;
      target.get().set_number(n);
      return true;
    }
    // A leading digit is not taken here because parse_number reads it itself, whereas '-' is taken
    // first and passed on as positive false.
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      JsonNumber n;
      if (!d.parse_number(true, n)) return false;
      target.get().set_number(n);
      return true;
    }
    case '"': {
      d.bump();
      std::string_view s;
      if (!d.parse_str(s)) return false;
      target.get().set_string(s);
      return true;
    }
    case '[': return parse_array(d, target);
    case '{': return parse_object(d, target);
    default: return d.peek_error(Syntax::ExpectedSomeValue);
  }
}

bool TreeBuilder::parse_array(TextDecoder& d, const Target& target) {
  if (!d.enter()) return false;
  // Children from base upward belong to this array; deeper arrays push and pop above them, so the
  // range is intact when ']' arrives.
  const std::size_t base = items_.size();
  bool first = true;
  for (;;) {
    const int next = d.seq_next(first);
    if (next < 0) return false;
    if (next == 0) break;
    items_.emplace_back();
    if (!parse(d, Target{nullptr, &items_, nullptr, items_.size() - 1})) return false;
  }
  d.leave();
  if (!d.end_seq()) return false;
  target.get().set_array(std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(base)),
                                     std::make_move_iterator(items_.end()));
  // Drops the moved-from shells, leaving the stack as the enclosing container had it.
  items_.resize(base);
  return true;
}

bool TreeBuilder::parse_object(TextDecoder& d, const Target& target) {
  if (!d.enter()) return false;
  const std::size_t base = members_.size();
  bool first = true;
  for (;;) {
    std::string_view key_view;
    const int next = d.map_next_key(first, key_view);
    if (next < 0) return false;
    if (next == 0) break;
    // The key is copied into the member before the colon and value are read, since key_view may
    // point into scratch space that the next string reuses.
    members_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key_view), std::forward_as_tuple());
    if (!d.map_colon()) return false;
    if (!parse(d, Target{nullptr, nullptr, &members_, members_.size() - 1})) return false;
  }
  d.leave();
  if (!d.end_map()) return false;

  const auto begin = members_.begin() + static_cast<std::ptrdiff_t>(base);
  const auto by_key = [](const JsonObject::Member& a, const JsonObject::Member& b) { return a.first < b.first; };
  // Most producers write keys in order already; otherwise sort, and of equal keys keep the last.
  const bool strictly_ascending =
      std::adjacent_find(begin, members_.end(),
                         [](const auto& a, const auto& b) { return !key_less(a.first, b.first); }) == members_.end();
  // adjacent_find with !key_less stops at the first equal or descending pair, so duplicate keys
  // also take the sorting path.
  std::vector<JsonObject::Member> sorted;
  if (strictly_ascending) {
    sorted.assign(std::make_move_iterator(begin), std::make_move_iterator(members_.end()));
  } else {
    std::stable_sort(begin, members_.end(), by_key);
    sorted.reserve(static_cast<std::size_t>(members_.end() - begin));
    for (auto it = begin; it != members_.end(); ++it) {
      // stable_sort keeps equal keys in input order, so skipping each member whose successor has
      // the same key keeps the last: b, a, b becomes a, b (the second).
      if (std::next(it) != members_.end() && std::next(it)->first == it->first) continue;
      sorted.push_back(std::move(*it));
    }
  }
  members_.resize(base);
  target.get().set_object(std::move(sorted));
  return true;
}

}  // namespace detail

// Fails when the value is malformed or when anything but whitespace follows it; in both cases the
// error is taken from the decoder.
std::expected<JsonValue, JsonError> parse(std::string_view text) {
  detail::TextDecoder d(text);
  detail::TreeBuilder builder;
  JsonValue value;
  if (!builder.parse(d, value) || !d.end()) return std::unexpected(d.take_error());
  return value;
}

}  // namespace pulsaran::json
