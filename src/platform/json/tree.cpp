#include "platform/json/tree.hpp"

#include <algorithm>
#include <iterator>

namespace pulsaran::json {

namespace detail {

bool TreeBuilder::parse(TextDecoder& d, JsonValue& out) {
  switch (d.skip_ws()) {
    case -1: return d.peek_error(Syntax::EofWhileParsingValue);
    case 'n':
      d.bump();
      if (!d.parse_ident("ull")) return false;
      out = JsonValue();
      return true;
    case 't':
      d.bump();
      if (!d.parse_ident("rue")) return false;
      out = JsonValue(true);
      return true;
    case 'f':
      d.bump();
      if (!d.parse_ident("alse")) return false;
      out = JsonValue(false);
      return true;
    case '-': {
      d.bump();
      JsonNumber n;
      if (!d.parse_number(false, n)) return false;
      out = JsonValue(n);
      return true;
    }
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      JsonNumber n;
      if (!d.parse_number(true, n)) return false;
      out = JsonValue(n);
      return true;
    }
    case '"': {
      d.bump();
      std::string_view s;
      if (!d.parse_str(s)) return false;
      out = JsonValue(std::string(s));
      return true;
    }
    case '[': return parse_array(d, out);
    case '{': return parse_object(d, out);
    default: return d.peek_error(Syntax::ExpectedSomeValue);
  }
}

bool TreeBuilder::parse_array(TextDecoder& d, JsonValue& out) {
  if (!d.enter()) return false;
  const std::size_t base = items_.size();
  bool first = true;
  for (;;) {
    const int next = d.seq_next(first);
    if (next < 0) return false;
    if (next == 0) break;
    JsonValue item;
    if (!parse(d, item)) return false;
    items_.push_back(std::move(item));
  }
  d.leave();
  if (!d.end_seq()) return false;
  JsonValue::Array array(std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(base)),
                         std::make_move_iterator(items_.end()));
  items_.resize(base);
  out = JsonValue(std::move(array));
  return true;
}

bool TreeBuilder::parse_object(TextDecoder& d, JsonValue& out) {
  if (!d.enter()) return false;
  const std::size_t base = members_.size();
  bool first = true;
  for (;;) {
    std::string_view key_view;
    const int next = d.map_next_key(first, key_view);
    if (next < 0) return false;
    if (next == 0) break;
    std::string key(key_view);
    if (!d.map_colon()) return false;
    JsonValue value;
    if (!parse(d, value)) return false;
    members_.emplace_back(std::move(key), std::move(value));
  }
  d.leave();
  if (!d.end_map()) return false;

  const auto begin = members_.begin() + static_cast<std::ptrdiff_t>(base);
  const auto by_key = [](const JsonObject::Member& a, const JsonObject::Member& b) { return a.first < b.first; };
  // Most producers write keys in order already; otherwise sort, and of equal keys keep the last.
  const bool strictly_ascending =
      std::adjacent_find(begin, members_.end(), [](const auto& a, const auto& b) { return !(a.first < b.first); }) ==
      members_.end();
  std::vector<JsonObject::Member> sorted;
  if (strictly_ascending) {
    sorted.assign(std::make_move_iterator(begin), std::make_move_iterator(members_.end()));
  } else {
    std::stable_sort(begin, members_.end(), by_key);
    sorted.reserve(static_cast<std::size_t>(members_.end() - begin));
    for (auto it = begin; it != members_.end(); ++it) {
      if (std::next(it) != members_.end() && std::next(it)->first == it->first) continue;
      sorted.push_back(std::move(*it));
    }
  }
  members_.resize(base);
  out = JsonValue(JsonObject::from_sorted(std::move(sorted)));
  return true;
}

}  // namespace detail

std::expected<JsonValue, JsonError> parse(std::string_view text) {
  detail::TextDecoder d(text);
  detail::TreeBuilder builder;
  JsonValue value;
  if (!builder.parse(d, value) || !d.end()) return std::unexpected(d.take_error());
  return value;
}

}  // namespace pulsaran::json
