#pragma once
// Writing JSON text: compact (no whitespace between tokens) unless asked for the indented form.

#include <string>
#include <string_view>

#include "platform/json/value.hpp"

namespace pulsaran::json {

// Appends `text` as a JSON string: quotes, backslash and control characters escaped (\b \f \n
// \r \t, others as \u00XX); everything else, DEL and non-ASCII included, as is.
void write_string(std::string& out, std::string_view text);
// Appends the value compactly; object keys in the tree's (ascending) order.
void write_value(std::string& out, const JsonValue& value);
std::string to_string(const JsonValue& value);
// The indented form of compact JSON text (as the writer makes it): two spaces per level, ": "
// after keys, empty arrays and objects as [] and {}. Members keep their order.
std::string indent(std::string_view compact);

}  // namespace pulsaran::json
