/*
 * Converts wall-clock time points to Unix milliseconds, truncating toward zero and clamping times
 * before the epoch to 0.
 */
#include "platform/util/clock.hpp"

namespace pulsaran::util {

std::uint64_t unix_ms(std::chrono::system_clock::time_point time) {
  const auto since_epoch = time.time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

std::uint64_t unix_time_ms() { return unix_ms(std::chrono::system_clock::now()); }

}  // namespace pulsaran::util
