#include "platform/runtime/run_on.hpp"

#include "platform/runtime/race.hpp"
#include "runtime/support.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace pulsaran {
namespace {

using namespace std::chrono_literals;

Task<std::thread::id> where_am_i(Strand strand) {
  EXPECT_TRUE(strand.running_in_this_thread());
  co_await sleep_for(1ms);
  EXPECT_TRUE(strand.running_in_this_thread());
  co_return std::this_thread::get_id();
}

TEST(RunOn, RunsTheTaskOnTheStrandAndHandsBackItsResult) {
  Strand strand = boost::asio::make_strand(AsyncRuntime::instance().executor());
  testing::block_on([](Strand s) -> Task<void> {
    co_await run_on(s, where_am_i(s));
    EXPECT_FALSE(s.running_in_this_thread()) << "the caller resumes on its own executor";
    co_await run_on(s, []() -> Task<void> { co_return; }());
  }(strand));
  EXPECT_THROW(testing::block_on(run_on(strand, []() -> Task<int> {
                 throw std::runtime_error("inner");
                 co_return 0;
               }())),
               std::runtime_error);
}

// A task on a strand that finishes just as the race cancels its caller, over and over: the
// cancellation must never reach a task that is already gone (under ASan this catches the
// dangling forward of co_spawn(strand, ..., use_awaitable)).
TEST(RunOn, CancellationAsTheTaskFinishesIsSafe) {
  Strand strand = boost::asio::make_strand(AsyncRuntime::instance().executor());
  auto wins = testing::block_on([](Strand s) -> Task<std::array<int, 2>> {
    std::array<int, 2> counts{};
    for (int i = 0; i < 2000; ++i) {
      const auto delay = std::chrono::microseconds(i % 40);
      auto won = co_await race(run_on(s, sleep_for(delay)), sleep_for(std::chrono::microseconds(20)));
      ++counts[won.index()];
    }
    co_return counts;
  }(strand));
  EXPECT_GT(wins[0], 0);
  EXPECT_GT(wins[1], 0);
}

}  // namespace
}  // namespace pulsaran
