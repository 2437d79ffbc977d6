#pragma once
// The error of every JSON reading. Its display text reaches the user (through command errors and
// the device link's messages), so its wording follows the reference library letter for letter.

#include <cstddef>
#include <string>

namespace pulsaran::json {

struct JsonError {
  // The fault: "missing field `k`", "invalid type: null, expected u8", "trailing comma", ...
  std::string message;
  // 1-based line and byte column of the fault when the input was JSON text; line 0 when the
  // record was read from a parsed tree, which has no positions.
  std::size_t line = 0;
  std::size_t column = 0;

  // The message, followed by " at line L column C" when there is a position.
  std::string to_string() const;

  friend bool operator==(const JsonError&, const JsonError&) = default;
};

}  // namespace pulsaran::json
