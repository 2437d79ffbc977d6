#include "platform/log/log.hpp"
#include "platform/runtime/async_runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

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
  std::promise<void> after;
  spawn_task([]() -> Task<void> {
    throw std::runtime_error("boom");
    co_return;
  }());
  spawn_task([](std::promise<void>& p) -> Task<void> {
    co_await sleep_for(std::chrono::milliseconds(20));
    p.set_value();
  }(after));
  after.get_future().get();
  auto failures = capture.sink().find("Task failed");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].level, log::Level::Error);
  EXPECT_EQ(*failures[0].field("error"), "boom");
}

}  // namespace
}  // namespace pulsaran
