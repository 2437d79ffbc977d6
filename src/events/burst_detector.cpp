#include "events/burst_detector.hpp"

#include <limits>
#include <utility>

namespace pulsaran::events {

BurstDetector::BurstDetector(Clock clock) : clock_(std::move(clock)) {}

double BurstDetector::add_damage(double damage_pct, std::chrono::nanoseconds window) {
  const Instant now = clock_();
  while (!entries_.empty() && now - entries_.front().instant > window) entries_.pop_front();
  entries_.push_back({now, damage_pct});
  // Summed from the oldest on each time (not kept as a running total) so that hits leaving the
  // window cannot leave rounding residue behind.
  double sum = 0.0;
  for (const Entry& entry : entries_) sum += entry.damage_pct;
  return sum;
}

std::chrono::nanoseconds burst_window(std::uint64_t burst_window_ms) {
  constexpr auto max_ms = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000);
  if (burst_window_ms > max_ms) return std::chrono::nanoseconds::max();
  return std::chrono::milliseconds(static_cast<std::int64_t>(burst_window_ms));
}

}  // namespace pulsaran::events
