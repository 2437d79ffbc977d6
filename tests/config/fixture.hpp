#pragma once
// The test bundle built from fixtures/dist (see CMakeLists.txt) and helpers to read its sources.

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/asset_table.hpp"

namespace pulsaran::config {
const AssetBundle& fixture_frontend();
}  // namespace pulsaran::config

namespace pulsaran::testing {

inline std::string fixture_path(const std::string& relative) {
  return std::string(PULSARAN_SOURCE_DIR) + "/tests/config/fixtures/" + relative;
}

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace pulsaran::testing
