#pragma once
// Response bodies as text: decoded by the charset the Content-Type declares, always valid UTF-8.

#include <string>
#include <string_view>

namespace pulsaran::http {

// A leading byte-order mark (UTF-8, UTF-16LE, UTF-16BE) decides over the declaration and is
// dropped; an absent or unknown charset means UTF-8; malformed input becomes U+FFFD.
std::string decode_body_text(std::string_view bytes, std::string_view content_type);

// The charset parameter of a Content-Type value, unquoted, or empty when there is none.
std::string charset_of(std::string_view content_type);

// `bytes` as UTF-8 with each maximal ill-formed subsequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

}  // namespace pulsaran::http
