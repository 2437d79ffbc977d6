#pragma once
// Clocks: wall time for timestamps that leave the program, monotonic time for every interval.
//
//   event.timestamp = util::unix_time_ms();
//   const auto started = util::monotonic_now();  ... util::monotonic_now() - started

#include <chrono>
#include <cstdint>

namespace pulsaran::util {

using MonotonicClock = std::chrono::steady_clock;

inline MonotonicClock::time_point monotonic_now() { return MonotonicClock::now(); }

// Milliseconds since the Unix epoch, rounded down; 0 for a time before the epoch.
std::uint64_t unix_ms(std::chrono::system_clock::time_point time);

// unix_ms of the wall clock now.
std::uint64_t unix_time_ms();

}  // namespace pulsaran::util
