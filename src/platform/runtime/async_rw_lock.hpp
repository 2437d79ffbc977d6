#pragma once
// AsyncRwLock<T>: a value shared by many readers or one writer, for tasks that may hold it across
// waits. First come, first served: a writer waiting in the queue holds back every reader that
// arrives after it, so writers are never starved.
//
//   AsyncRwLock<GameState> state;
//   {
//     auto guard = co_await state.write();   // WriteGuard: *guard is a GameState&
//     *guard = next;
//   }                                        // released here (or guard.unlock())
//   GameState copy = *co_await state.read(); // ReadGuard: const GameState&
//
// A read() or write() that is raced or cancelled while it waits leaves the queue without
// holding the lock. The lock must outlive its guards and pending operations.

#include "platform/runtime/detail/lock_core.hpp"

#include <optional>
#include <utility>

namespace pulsaran {

template <class T>
class AsyncRwLock {
 public:
  class ReadGuard {
   public:
    ReadGuard() = default;  // holds nothing
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }
    explicit operator bool() const { return static_cast<bool>(grant_); }
    void unlock() { grant_.release(); }

   private:
    friend class detail::LockOp<ReadGuard, const T>;
    friend class AsyncRwLock;
    ReadGuard(detail::LockGrant grant, const T* value) : grant_(std::move(grant)), value_(value) {}
    detail::LockGrant grant_;
    const T* value_ = nullptr;
  };

  class WriteGuard {
   public:
    WriteGuard() = default;  // holds nothing
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    explicit operator bool() const { return static_cast<bool>(grant_); }
    void unlock() { grant_.release(); }

   private:
    friend class detail::LockOp<WriteGuard, T>;
    friend class AsyncRwLock;
    WriteGuard(detail::LockGrant grant, T* value) : grant_(std::move(grant)), value_(value) {}
    detail::LockGrant grant_;
    T* value_ = nullptr;
  };

  AsyncRwLock() = default;
  explicit AsyncRwLock(T value) : value_(std::move(value)) {}
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  // co_await lock.read() -> ReadGuard; co_await lock.write() -> WriteGuard.
  detail::LockOp<ReadGuard, const T> read() { return {&core_, &value_, false}; }
  detail::LockOp<WriteGuard, T> write() { return {&core_, &value_, true}; }

  // Without waiting: a guard when the lock is free for this use and nobody queues before.
  std::optional<ReadGuard> try_read() {
    if (auto grant = core_.try_acquire(false)) return ReadGuard(std::move(*grant), &value_);
    return std::nullopt;
  }
  std::optional<WriteGuard> try_write() {
    if (auto grant = core_.try_acquire(true)) return WriteGuard(std::move(*grant), &value_);
    return std::nullopt;
  }

 private:
  detail::LockCore core_;
  T value_{};
};

}  // namespace pulsaran
