#pragma once
// Running tasks from a test's thread.

#include "platform/runtime/async_runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <vector>

namespace pulsaran::testing {

// A hung task would leave its frame pointing into the test's stack: stop the whole program.
template <class T>
T await_future(std::future<T>& future) {
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "task did not finish within 60 s\n");
    std::abort();
  }
  return future.get();
}

// Runs `task` on the runtime's workers and waits for its result (rethrowing its exception).
template <class T>
T block_on(Task<T> task) {
  auto future = boost::asio::co_spawn(AsyncRuntime::instance().executor(), std::move(task), boost::asio::use_future);
  return await_future(future);
}

// Runs every task at once on the runtime's workers and waits until all have finished.
inline void run_all(std::vector<Task<void>> tasks) {
  std::vector<std::future<void>> futures;
  for (auto& task : tasks)
    futures.push_back(boost::asio::co_spawn(AsyncRuntime::instance().executor(), std::move(task), boost::asio::use_future));
  for (auto& future : futures) await_future(future);
}

// Waits (without a deadline that could fail a slow sanitizer run) until `done` holds.
inline void wait_until(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) {
      std::fprintf(stderr, "condition not reached within 60 s\n");
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace pulsaran::testing
