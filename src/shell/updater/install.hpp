#pragma once
// Installing an update on Linux: the verified file atomically takes the place of the program's
// executable. It is written beside the target (same file system), flushed, given the target's
// permissions and renamed over it, so the target is at every moment either the old program or
// the whole new one. The running process keeps its old image until it restarts.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace pulsaran::shell::updater {

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& target,
                                                         std::span<const std::uint8_t> contents);

}  // namespace pulsaran::shell::updater
