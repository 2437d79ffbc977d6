/*
 * Checks that unix_ms converts system_clock time points, and that unix_time_ms and monotonic_now
 * read live clocks.
 */
#include "platform/util/clock.hpp"

#include <gtest/gtest.h>

namespace pulsaran::util {
namespace {

using namespace std::chrono;

// Conversion truncates to whole milliseconds and clamps anything before the epoch to 0. For
// example, 1'999'999 ns gives 1, and -1 ns gives 0 instead of a wrapped unsigned value.
TEST(Clock, UnixMillisecondsRoundDownAndStopAtTheEpoch) {
  const struct {
    system_clock::duration since_epoch;
    std::uint64_t ms;
  } cases[] = {
      {system_clock::duration::zero(), 0},
      {duration_cast<system_clock::duration>(nanoseconds(999'999)), 0},
      {duration_cast<system_clock::duration>(nanoseconds(1'999'999)), 1},
      {duration_cast<system_clock::duration>(seconds(1'700'000'000) + nanoseconds(123'456'789)), 1'700'000'000'123},
      {duration_cast<system_clock::duration>(-nanoseconds(1)), 0},
      {duration_cast<system_clock::duration>(-hours(24 * 365)), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unix_ms(system_clock::time_point(c.since_epoch)), c.ms) << c.since_epoch.count();
}

TEST(Clock, ReadsTheRunningClocks) {
  EXPECT_GT(unix_time_ms(), 1'600'000'000'000u);  // any machine running this is past 2020
  const auto a = monotonic_now();
  // Two successive monotonic readings may be equal, but the second must not be earlier.
  EXPECT_LE(a, monotonic_now());
}

}  // namespace
}  // namespace pulsaran::util
