/*
 * Formats a JSON reading error for display, adding its position only when the input had one.
 */
#include "platform/json/error.hpp"

#include "platform/json/number.hpp"

namespace pulsaran::json {

std::string JsonError::to_string() const {
  if (line == 0) return message;
  std::string text = message;
  text.append(" at line ");
  append_u64(text, line);
  text.append(" column ");
  append_u64(text, column);
  return text;
}

}  // namespace pulsaran::json
