#pragma once
// Runs a task on the process's AsyncRuntime from a test's thread and waits for its result.

#include "platform/runtime/async_runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

namespace pulsaran::testkit {

// A hung task would keep pointing into the test's stack, so a stuck test ends the program.
template <class T>
T block_on(Task<T> task) {
  auto future = boost::asio::co_spawn(AsyncRuntime::instance().executor(), std::move(task), boost::asio::use_future);
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "task did not finish within 60 s\n");
    std::abort();
  }
  return future.get();
}

}  // namespace pulsaran::testkit
