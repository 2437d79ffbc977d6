#pragma once
// The fault descriptions of typed reading, worded as the reference's derive prints them:
// "invalid type: <found>, expected <expecting>" and its kin.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/json/number.hpp"

namespace pulsaran::json {
class JsonValue;
}

namespace pulsaran::json::detail {

// What was found, as an error names it: "null", "boolean `true`", "integer `5`",
// "floating point `5.0`", "string \"x\"", "sequence", "map".
void append_found(std::string& out, const JsonValue& value);
void append_found(std::string& out, const JsonNumber& number);
void append_found_string(std::string& out, std::string_view text);

std::string invalid_type(const JsonValue& found, std::string_view expecting);
std::string invalid_type(const JsonNumber& found, std::string_view expecting);
// "invalid type: <found>, expected ..." with `found` already described.
std::string invalid_type_described(std::string_view found, std::string_view expecting);
// An integer outside the target type's range.
std::string invalid_value(const JsonNumber& found, std::string_view expecting);
std::string invalid_length(std::size_t length, std::string_view expecting);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

// The text quoted the way the reference quotes strings in its messages: in double quotes, with
// \" \\ \n \r \t \0 and \u{..} for characters that do not print.
void append_quoted(std::string& out, std::string_view text);

}  // namespace pulsaran::json::detail
