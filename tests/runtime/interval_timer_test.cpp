/*
 * Tests IntervalTimer. Each tick() completes with the time its tick was due. The first tick is due
 * at construction and later ones follow at whole periods on a fixed schedule. Ticks missed during
 * a stall complete at once, in order. A tick abandoned by a lost race is not consumed. Periods
 * under one millisecond become one millisecond.
 */
#include "platform/runtime/interval_timer.hpp"

#include "platform/runtime/race.hpp"
#include "platform/runtime/stop_token.hpp"
#include "runtime/support.hpp"

#include <gtest/gtest.h>

namespace pulsaran {
namespace {

using namespace std::chrono_literals;
using Clock = IntervalTimer::Clock;

TEST(IntervalTimer, FirstTickIsImmediate) {
  // With an hour's period, only an immediate first tick lets this finish.
  auto [created, due] = testing::block_on([]() -> Task<std::pair<Clock::time_point, Clock::time_point>> {
    const auto before = Clock::now();
    IntervalTimer timer(1h);
    co_return std::pair{before, co_await timer.tick()};
  }());
  EXPECT_GE(due, created);
  EXPECT_LE(due, Clock::now());
}

constexpr auto kPeriod = 20ms;

TEST(IntervalTimer, MissedTicksCompleteOneAfterAnotherOnTheOriginalSchedule) {
  auto dues = testing::block_on([]() -> Task<std::vector<Clock::time_point>> {
    IntervalTimer timer(kPeriod);
    std::vector<Clock::time_point> seen;
    seen.push_back(co_await timer.tick());
    co_await sleep_for(kPeriod * 3 + kPeriod / 2);  // a stall: three ticks are missed
    const auto stall_end = Clock::now();
    for (int i = 0; i < 4; ++i) seen.push_back(co_await timer.tick());
    // The three missed ticks were due during the stall, so they were handed out without waiting.
    EXPECT_LT(seen[3], stall_end);
    co_return seen;
  }());
  ASSERT_EQ(dues.size(), 5u);
  // Every gap is exactly one period, so the schedule kept its original start instead of restarting
  // from the end of the stall.
  for (std::size_t i = 1; i < dues.size(); ++i) EXPECT_EQ(dues[i] - dues[i - 1], kPeriod) << i;
}

TEST(IntervalTimer, TickThatLosesARaceIsNotConsumed) {
  auto dues = testing::block_on([]() -> Task<std::vector<Clock::time_point>> {
    IntervalTimer timer(10ms);
    StopToken stopped;
    // The token is cancelled up front, so its side of the race is always ready. The loop ends only
    // after at least three losses and six wins, and exact 10 ms gaps between wins show that no
    // lost race used up a tick.
    stopped.cancel();
    std::vector<Clock::time_point> seen;
    int losses = 0;
    while (seen.size() < 6 || losses < 3) {
      auto won = co_await race(stopped.cancelled(), timer.tick());
      if (won.index() == 1) seen.push_back(std::get<1>(won));
      else ++losses;
    }
    co_return seen;
  }());
  for (std::size_t i = 1; i < dues.size(); ++i) EXPECT_EQ(dues[i] - dues[i - 1], 10ms) << i;
}

TEST(IntervalTimer, PeriodBelowOneMillisecondIsRaised) {
  EXPECT_EQ(IntervalTimer(0ms).period(), Clock::duration(1ms));
  EXPECT_EQ(IntervalTimer(-5ms).period(), Clock::duration(1ms));
  EXPECT_EQ(IntervalTimer(25s).period(), Clock::duration(25s));
}

}  // namespace
}  // namespace pulsaran
