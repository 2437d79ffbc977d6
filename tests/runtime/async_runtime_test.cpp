/*
 * Tests the shared runtime behind spawn_task. Spawned tasks run on worker threads other than the
 * caller's. A task that throws is logged as an error under target "pulsaran_lib" with its message,
 * and the workers keep running. A task's result type need not be default-constructible.
 */
#include "platform/log/log.hpp"
#include "platform/runtime/async_runtime.hpp"

#include "runtime/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <stdexcept>
#include <thread>

namespace pulsaran {
namespace {

TEST(AsyncRuntime, RunsSpawnedTasksOnWorkerThreads) {
  std::promise<std::thread::id> ran;
  spawn_task([](std::promise<std::thread::id>& p) -> Task<void> {
    co_await sleep_for(std::chrono::milliseconds(1));
    p.set_value(std::this_thread::get_id());
  }(ran));
  auto id = ran.get_future().get();
  EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_GE(AsyncRuntime::instance().worker_count(), 2u);
}

TEST(AsyncRuntime, ThrowingTaskIsLoggedAndEndsAlone) {
  log::ScopedCapture capture;
  spawn_task([]() -> Task<void> {
    co_await sleep_for(std::chrono::milliseconds(1));
    throw std::runtime_error("boom");
  }());
  // This task throws before its first suspension point and has an int result; it must still be
  // logged like the one above.
  spawn_task([]() -> Task<int> { throw std::logic_error("bang"); co_return 1; }());
  // Waits for both entries because the two tasks fail on workers in no fixed order; the sort below
  // removes that order before comparing.
  testing::wait_until([&] { return capture.sink().find("Task failed").size() == 2; });
  auto failures = capture.sink().find("Task failed");
  std::vector<std::string> errors;
  for (const auto& f : failures) {
    EXPECT_EQ(f.level, log::Level::Error);
    EXPECT_EQ(f.target, "pulsaran_lib");
    errors.push_back(*f.field("error"));
  }
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, (std::vector<std::string>{"bang", "boom"}));
  // The workers carry on.
  EXPECT_EQ(testing::block_on([]() -> Task<int> { co_return 7; }()), 7);
}

// The check is that spawn_task accepts Task<NoDefault> at all; the promise confirms the body ran.
TEST(AsyncRuntime, SpawnsTasksWhoseResultHasNoDefaultValue) {
  struct NoDefault {
    explicit NoDefault(int v) : value(v) {}
    int value;
  };
  std::promise<int> seen;
  spawn_task([](std::promise<int>& p) -> Task<NoDefault> {
    p.set_value(3);
    co_return NoDefault(3);
  }(seen));
  EXPECT_EQ(seen.get_future().get(), 3);
}

}  // namespace
}  // namespace pulsaran
