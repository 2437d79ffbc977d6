#pragma once
// The process's one multi-threaded executor. Every task and command body runs on its workers.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace pulsaran {

template <class T = void>
using Task = boost::asio::awaitable<T>;

class AsyncRuntime {
 public:
  // The process-wide runtime, created with its worker threads on first use.
  static AsyncRuntime& instance();

  explicit AsyncRuntime(unsigned worker_threads);
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  boost::asio::any_io_executor executor() { return context_.get_executor(); }
  boost::asio::io_context& context() { return context_; }
  unsigned worker_count() const { return static_cast<unsigned>(workers_.size()); }

 private:
  boost::asio::io_context context_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::vector<std::thread> workers_;
};

namespace detail {
void report_task_failure(std::exception_ptr failure);
}

// Starts `task` detached on the runtime. A task that throws is logged at ERROR and ends alone.
template <class T>
void spawn_task(Task<T> task) {
  boost::asio::co_spawn(AsyncRuntime::instance().executor(), std::move(task), [](std::exception_ptr failure, auto&&...) {
    if (failure) detail::report_task_failure(failure);
  });
}

// Suspends the calling task for `duration` without holding a thread.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace pulsaran
