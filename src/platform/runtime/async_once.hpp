#pragma once
// AsyncOnce<T>: a value initialised once, by its first caller, while later callers wait for it
// and then share the result. Once set it never changes.
//
//   static AsyncOnce<std::string> version;   // one per process
//   const std::string& v = co_await version.get_or_init([]() -> Task<std::string> {
//     co_return co_await fetch_version();    // runs once
//   });
//
// If the initialising call fails (throws) or is cancelled, it leaves the cell empty and the next
// caller (a waiting one included) runs its own factory. The cell must outlive its callers.

#include "platform/runtime/async_runtime.hpp"
#include "platform/runtime/detail/waiter.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace pulsaran {

template <class T>
class AsyncOnce {
 public:
  AsyncOnce() = default;
  AsyncOnce(const AsyncOnce&) = delete;
  AsyncOnce& operator=(const AsyncOnce&) = delete;
  ~AsyncOnce() {
    std::lock_guard lock(mutex_);
    while (auto w = waiters_.pop_front()) w->complete(detail::aborted());
  }

  // The value once set; null before.
  const T* get() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Ready ? &*value_ : nullptr;
  }

  // The value, running `factory` (a callable returning Task<T>) if nobody has set it yet.
  template <class Factory>
  Task<std::reference_wrapper<const T>> get_or_init(Factory factory) {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (state_ == State::Ready) co_return std::cref(*value_);
        if (state_ == State::Empty) {
          state_ = State::Running;
          break;
        }
      }
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(detail::ErrorCode)>(
          [this](auto handler) { wait_while_running(std::move(handler)); }, boost::asio::use_awaitable);
    }
    // Runs when the factory throws or this task is cancelled or destroyed mid-way.
    struct Abandon {
      AsyncOnce* once;
      ~Abandon() {
        if (once) once->finish(std::nullopt);
      }
    } abandon{this};
    T value = co_await factory();
    abandon.once = nullptr;
    finish(std::move(value));
    co_return std::cref(*value_);  // set for good: readable without the lock
  }

  void cancel_waiter(detail::WaitList<detail::NoExtra, detail::ErrorCode>::Node& node) {
    std::lock_guard lock(mutex_);
    if (auto w = waiters_.remove(node)) w->complete(detail::aborted());
  }

 private:
  enum class State { Empty, Running, Ready };

  template <class Handler>
  void wait_while_running(Handler handler) {
    std::unique_lock lock(mutex_);
    if (state_ == State::Running) {
      detail::park(waiters_, std::move(handler), detail::NoExtra{}, this);
      return;
    }
    lock.unlock();  // the caller may resume right here and take the lock again
    detail::post_completion(std::move(handler), detail::ErrorCode());
  }

  // Stores the value (or, without one, gives the cell back to the next caller) and wakes every
  // waiter; they look again at the state.
  void finish(std::optional<T> value) {
    std::lock_guard lock(mutex_);
    if (value) value_ = std::move(value);
    state_ = value_ ? State::Ready : State::Empty;
    while (auto w = waiters_.pop_front()) w->complete(detail::ErrorCode());
  }

  mutable std::mutex mutex_;
  State state_ = State::Empty;
  std::optional<T> value_;
  detail::WaitList<detail::NoExtra, detail::ErrorCode> waiters_;
};

}  // namespace pulsaran
