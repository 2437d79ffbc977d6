/*
 * Tests StopToken, whose copies share one cancellation state. cancel marks that state and
 * completes every pending and later cancelled() wait on any copy, and is_cancelled reports it.
 * Separately made tokens stay independent.
 */
#include "platform/runtime/stop_token.hpp"

#include "runtime/support.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace pulsaran {
namespace {

TEST(StopToken, CancelWakesEveryWaiterOfEveryCopy) {
  // More waiters than worker threads: waiting must not occupy a worker, or the cancelling task
  // could never run.
  constexpr int kWaiters = 16;
  StopToken token;
  std::atomic<int> woken{0};
  std::vector<Task<void>> tasks;
  for (int i = 0; i < kWaiters; ++i)
    tasks.push_back([](StopToken copy, std::atomic<int>& count) -> Task<void> {
      co_await copy.cancelled();
      EXPECT_TRUE(copy.is_cancelled());
      ++count;
    }(token, woken));
  tasks.push_back([](StopToken copy, std::atomic<int>& count) -> Task<void> {
    co_await sleep_for(std::chrono::milliseconds(5));
    // No waiter may have woken before cancel runs.
    EXPECT_EQ(count.load(), 0);
    copy.cancel();
    copy.cancel();  // a second cancel changes nothing
  }(token, woken));
  EXPECT_FALSE(token.is_cancelled());
  testing::run_all(std::move(tasks));
  EXPECT_EQ(woken.load(), kWaiters);
  EXPECT_TRUE(token.is_cancelled());
}

TEST(StopToken, WaitOnACancelledTokenCompletesAtOnce) {
  StopToken token;
  token.cancel();
  testing::block_on([](StopToken t) -> Task<void> {
    co_await t.cancelled();
    // A second wait on an already cancelled token also completes at once.
    co_await t.cancelled();
  }(token));
  EXPECT_TRUE(token.is_cancelled());
}

TEST(StopToken, FreshTokensAreIndependent) {
  StopToken a, b;
  a.cancel();
  EXPECT_TRUE(a.is_cancelled());
  EXPECT_FALSE(b.is_cancelled());
  // The copy shares b's state, so cancelling the copy cancels b, while a, made separately,
  // affected neither.
  StopToken copy = b;
  copy.cancel();
  EXPECT_TRUE(b.is_cancelled());
}

}  // namespace
}  // namespace pulsaran
