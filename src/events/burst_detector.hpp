#pragma once
// The sliding burst window: hits summed over the last `window` of the monotonic clock.

#include "platform/util/clock.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>

namespace pulsaran::events {

class BurstDetector {
 public:
  using Instant = util::MonotonicClock::time_point;
  // Where the detector reads the time of each hit; tests hand in a clock they drive by hand.
  using Clock = std::function<Instant()>;

  explicit BurstDetector(Clock clock = &util::monotonic_now);

  // Drops the hits older than `window`, appends this one at the clock's reading and returns the
  // sum of every kept hit, this one included. A hit exactly `window` old is kept.
  double add_damage(double damage_pct, std::chrono::nanoseconds window);

  void clear() { entries_.clear(); }
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    Instant instant;
    double damage_pct;
  };

  Clock clock_;
  std::deque<Entry> entries_;
};

// The configured window in milliseconds as a duration. Windows longer than any clock difference
// can be (about 292 years) saturate instead of overflowing, which changes no outcome.
std::chrono::nanoseconds burst_window(std::uint64_t burst_window_ms);

}  // namespace pulsaran::events
