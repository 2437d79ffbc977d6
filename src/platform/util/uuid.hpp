#pragma once
// Random version-4 UUIDs (RFC 4122) in canonical text: 36 characters, lower-case hexadecimal,
// hyphens after the 8th, 12th, 16th and 20th digit.
//
//   std::string ack_id = util::uuid_v4();  // "3f2b8c1e-9a4d-4e6f-b1c2-0d9e8f7a6b5c"

#include <array>
#include <cstdint>
#include <string>

namespace pulsaran::util {

// 16 bytes from the operating system's random source with the version (4) and variant (10xx)
// bits set. The OS source does not fail on any kernel this runs on; if it did, the process stops.
std::array<std::uint8_t, 16> uuid_v4_bytes();

std::string format_uuid(const std::array<std::uint8_t, 16>& bytes);

inline std::string uuid_v4() { return format_uuid(uuid_v4_bytes()); }

}  // namespace pulsaran::util
