#include "platform/runtime/async_runtime.hpp"

#include "platform/log/log.hpp"

#include <boost/asio/this_coro.hpp>

#include <pthread.h>

#include <algorithm>
#include <string>

namespace pulsaran {

AsyncRuntime& AsyncRuntime::instance() {
  // Two workers keep the program light beside the game; the work is I/O-bound and small.
  static AsyncRuntime runtime(2);
  return runtime;
}

AsyncRuntime::AsyncRuntime(unsigned worker_threads) : context_(static_cast<int>(std::max(worker_threads, 1u))) {
  guard_.emplace(context_.get_executor());
  workers_.reserve(std::max(worker_threads, 1u));
  for (unsigned i = 0; i < std::max(worker_threads, 1u); ++i)
    workers_.emplace_back([this, i] {
      // Named, so that a debugger or `top -H` tells the workers apart from the GUI thread.
      const std::string name = "pulsaran-rt" + std::to_string(i);
      pthread_setname_np(pthread_self(), name.c_str());
      context_.run();
    });
}

AsyncRuntime::~AsyncRuntime() { shutdown(); }

void AsyncRuntime::shutdown() {
  std::lock_guard lock(shutdown_mutex_);
  guard_.reset();
  context_.stop();
  for (auto& worker : workers_)
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
}

namespace detail {
void report_task_failure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    log::error("pulsaran_lib", "Task failed", {{"error", std::string_view(e.what())}});
  } catch (...) {
    log::error("pulsaran_lib", "Task failed", {{"error", "unknown exception"}});
  }
}
}  // namespace detail

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace pulsaran
