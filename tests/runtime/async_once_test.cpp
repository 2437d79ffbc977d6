/*
 * Tests AsyncOnce, a cell that an asynchronous factory fills at most once. Concurrent get_or_init
 * callers share the first caller's factory run and the single value it stores. A factory that
 * throws passes the exception to its own caller and leaves the cell for a waiting caller to fill.
 * A cancelled initialisation leaves the cell empty and ready for a new factory. get() returns null
 * until a value is stored, then a pointer to that value.
 */
#include "platform/runtime/async_once.hpp"

#include "platform/runtime/race.hpp"
#include "platform/runtime/stop_token.hpp"
#include "runtime/support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace pulsaran {
namespace {

using namespace std::chrono_literals;

TEST(AsyncOnce, FirstCallerInitialisesWhileTheOthersWaitAndShare) {
  constexpr int kCallers = 16;
  AsyncOnce<std::string> once;
  EXPECT_EQ(once.get(), nullptr);
  std::atomic<int> factory_runs{0};
  std::vector<std::string> results(kCallers);
  std::vector<const std::string*> addresses(kCallers);
  std::vector<Task<void>> tasks;
  // Each of the 16 tasks copies the value it gets and records its address. One factory run and
  // identical addresses prove that one stored object is shared.
  for (int i = 0; i < kCallers; ++i)
    tasks.push_back([](AsyncOnce<std::string>& o, std::atomic<int>& runs, std::string& out, const std::string*& at,
                       int caller) -> Task<void> {
      const std::string& value = co_await o.get_or_init([&runs, caller]() -> Task<std::string> {
        ++runs;
        co_await sleep_for(5ms);  // the others arrive while this one runs
        co_return "from " + std::to_string(caller);
      });
      out = value;
      at = &value;
    }(once, factory_runs, results[i], addresses[i], i));
  testing::run_all(std::move(tasks));
  EXPECT_EQ(factory_runs.load(), 1);
  ASSERT_NE(once.get(), nullptr);
  for (int i = 0; i < kCallers; ++i) {
    EXPECT_EQ(results[i], *once.get());
    EXPECT_EQ(addresses[i], once.get()) << "every caller shares the one value";
  }
}

// The second caller arrives while the first caller's factory is failing. The exception reaches
// only the first caller; the waiter then runs its own factory, which gives two runs and the value
// 42.
TEST(AsyncOnce, FailedInitialisationLeavesTheCellToTheNextCaller) {
  AsyncOnce<int> once;
  std::atomic<int> factory_runs{0};
  auto failing = [&]() -> Task<int> {
    ++factory_runs;
    co_await sleep_for(5ms);
    throw std::runtime_error("unavailable");
  };
  auto working = [&]() -> Task<int> {
    ++factory_runs;
    co_return 42;
  };
  std::atomic<bool> first_failed{false};
  int waiter_got = 0;
  testing::run_all([&] {
    std::vector<Task<void>> tasks;
    tasks.push_back([](AsyncOnce<int>& o, auto factory, std::atomic<bool>& failed) -> Task<void> {
      try {
        co_await o.get_or_init(factory);
      } catch (const std::runtime_error&) {
        failed = true;
      }
    }(once, failing, first_failed));
    tasks.push_back([](AsyncOnce<int>& o, auto factory, int& got) -> Task<void> {
      co_await sleep_for(1ms);  // arrives while the failing factory runs, then takes over
      got = co_await o.get_or_init(factory);
    }(once, working, waiter_got));
    return tasks;
  }());
  EXPECT_TRUE(first_failed.load());
  EXPECT_EQ(waiter_got, 42);
  EXPECT_EQ(factory_runs.load(), 2);
}

TEST(AsyncOnce, CancelledInitialisationLeavesTheCellEmpty) {
  AsyncOnce<int> once;
  const int value = testing::block_on([](AsyncOnce<int>& o) -> Task<int> {
    StopToken soon;
    spawn_task([](StopToken t) -> Task<void> {
      co_await sleep_for(2ms);
      t.cancel();
    }(soon));
    auto slow = []() -> Task<int> {
      co_await sleep_for(std::chrono::hours(1));
      co_return 1;
    };
    // Cancelling the token after 2 ms lets race finish with index 1 and abandons the hour-long
    // initialisation. The cell must then accept a fresh factory, which yields 2.
    auto won = co_await race(o.get_or_init(slow), soon.cancelled());
    EXPECT_EQ(won.index(), 1u);
    EXPECT_EQ(o.get(), nullptr);
    co_return co_await o.get_or_init([]() -> Task<int> { co_return 2; });
  }(once));
  EXPECT_EQ(value, 2);
}

}  // namespace
}  // namespace pulsaran
