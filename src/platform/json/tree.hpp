#pragma once
// Reading JSON text into a JsonValue.

#include <expected>
#include <string_view>
#include <vector>

#include "platform/json/error.hpp"
#include "platform/json/text_decoder.hpp"
#include "platform/json/value.hpp"

namespace pulsaran::json {

// Reads one JSON value; only whitespace may follow it. Arrays and objects nest at most 127 deep.
std::expected<JsonValue, JsonError> parse(std::string_view text);

namespace detail {

// Builds trees from a TextDecoder. Children collect on shared stacks and move into their
// container once it closes, so each array and object is allocated once, at its final size.
class TreeBuilder {
 public:
  bool parse(TextDecoder& d, JsonValue& out);

 private:
  // Where a value goes: `direct`, or a slot of one of the stacks, found again by index once the
  // value's children (which may grow the stacks) are read.
  struct Target {
    JsonValue* direct = nullptr;
    std::vector<JsonValue>* items = nullptr;
    std::vector<JsonObject::Member>* members = nullptr;
    std::size_t index = 0;
    JsonValue& get() const { return direct ? *direct : items ? (*items)[index] : (*members)[index].second; }
  };
  bool parse(TextDecoder& d, const Target& target);
  bool parse_array(TextDecoder& d, const Target& target);
  bool parse_object(TextDecoder& d, const Target& target);

  std::vector<JsonValue> items_;
  std::vector<JsonObject::Member> members_;
};

}  // namespace detail
}  // namespace pulsaran::json
