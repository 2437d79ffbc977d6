#pragma once
// AsyncMutex<T>: a value one task at a time may use, held across waits if need be.
// First come, first served.
//
//   AsyncMutex<std::optional<WsWriter>> writer;
//   auto guard = co_await writer.lock();   // Guard: *guard is the value
//   if (*guard) co_await (*guard)->send(text);
//
// A lock() that is raced or cancelled while it waits leaves the queue without the mutex.
// The mutex must outlive its guards and pending operations.

#include "platform/runtime/detail/lock_core.hpp"

#include <optional>
#include <utility>

namespace pulsaran {

template <class T>
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;  // holds nothing
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    explicit operator bool() const { return static_cast<bool>(grant_); }
    void unlock() { grant_.release(); }

   private:
    friend class detail::LockOp<Guard, T>;
    friend class AsyncMutex;
    Guard(detail::LockGrant grant, T* value) : grant_(std::move(grant)), value_(value) {}
    detail::LockGrant grant_;
    T* value_ = nullptr;
  };

  AsyncMutex() = default;
  explicit AsyncMutex(T value) : value_(std::move(value)) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // co_await mutex.lock() -> Guard.
  detail::LockOp<Guard, T> lock() { return {&core_, &value_, true}; }

  std::optional<Guard> try_lock() {
    if (auto grant = core_.try_acquire(true)) return Guard(std::move(*grant), &value_);
    return std::nullopt;
  }

 private:
  detail::LockCore core_;
  T value_{};
};

}  // namespace pulsaran
