#pragma once
// HTTP status codes as people read them: "404 Not Found".

#include <cstdint>
#include <string>
#include <string_view>

namespace pulsaran::http {

// The registered reason phrase of `code`, or an empty view when the code has none.
std::string_view standard_reason_phrase(std::uint16_t code);

// The code, a space and its reason phrase; "<unknown status code>" stands in for a missing phrase.
std::string status_text(std::uint16_t code);

}  // namespace pulsaran::http
