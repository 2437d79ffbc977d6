#pragma once
// AsyncRuntime: the process's one multi-threaded executor. Every task and command body runs on
// its workers.
//
//   spawn_task(poll_game(watcher));               // detached; nothing joins it
//   co_await sleep_for(std::chrono::milliseconds(100));
//   auto ex = AsyncRuntime::instance().executor();  // for timers and sockets
//
// Task<T> is boost::asio::awaitable<T>: a coroutine that runs on the runtime and is awaited with
// co_await. The other primitives live beside this header: BroadcastChannel, AsyncRwLock,
// AsyncMutex, StopToken, IntervalTimer, race, AsyncOnce.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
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

  // Stops the workers and waits for the handlers they are running; tasks still waiting never
  // resume. For the end of the process, so that no task runs while static objects are destroyed.
  // Idempotent; the destructor does the same.
  void shutdown();

 private:
  boost::asio::io_context context_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::vector<std::thread> workers_;
  std::mutex shutdown_mutex_;
};

namespace detail {
void report_task_failure(std::exception_ptr failure);
}

// Starts `task` detached on the runtime; its result, if any, is dropped. A task that throws is
// logged at ERROR ("Task failed", field `error`) and ends alone: the process goes on.
template <class T>
void spawn_task(Task<T> task) {
  auto on_end = [](std::exception_ptr failure) {
    if (failure) detail::report_task_failure(failure);
  };
  if constexpr (std::is_void_v<T>) {
    boost::asio::co_spawn(AsyncRuntime::instance().executor(), std::move(task), on_end);
  } else {
    // co_spawn would want T default-constructible; a result nobody reads need not travel.
    boost::asio::co_spawn(AsyncRuntime::instance().executor(),
                          [](Task<T> t) -> Task<void> { co_await std::move(t); }(std::move(task)), on_end);
  }
}

// Suspends the calling task for `duration` without holding a thread.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace pulsaran
