#pragma once
// The log target of the shell's own events, beside the program's "pulsaran_lib" targets.

#include <string_view>

namespace pulsaran::shell {

inline constexpr std::string_view kLogTarget = "pulsaran_shell";

}  // namespace pulsaran::shell
