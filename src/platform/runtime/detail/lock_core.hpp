#pragma once
// The queue behind AsyncRwLock and AsyncMutex: first come, first served; consecutive readers at
// the head share the lock, and a waiting writer holds back every reader that came after it.

#include "platform/runtime/detail/waiter.hpp"

#include <cstddef>
#include <mutex>
#include <optional>

namespace pulsaran::detail {

class LockCore;

// One hold of a LockCore (shared or exclusive), released when destroyed.
class LockGrant {
 public:
  LockGrant() = default;
  LockGrant(LockGrant&& other) noexcept : core_(std::exchange(other.core_, nullptr)), exclusive_(other.exclusive_) {}
  LockGrant& operator=(LockGrant&& other) noexcept {
    if (this != &other) {
      release();
      core_ = std::exchange(other.core_, nullptr);
      exclusive_ = other.exclusive_;
    }
    return *this;
  }
  ~LockGrant() { release(); }

  explicit operator bool() const noexcept { return core_ != nullptr; }
  inline void release() noexcept;

 private:
  friend class LockCore;
  LockGrant(LockCore* core, bool exclusive) : core_(core), exclusive_(exclusive) {}
  LockCore* core_ = nullptr;
  bool exclusive_ = false;
};

struct LockMode {
  bool exclusive;
};

class LockCore {
 public:
  using Waiters = WaitList<LockMode, ErrorCode, LockGrant>;

  LockCore() = default;
  LockCore(const LockCore&) = delete;
  LockCore& operator=(const LockCore&) = delete;
  ~LockCore() {
    // A lock destroyed while tasks wait for it: they see operation_aborted rather than hang.
    while (auto w = waiters_.pop_front()) w->complete(aborted(), LockGrant());
  }

  std::optional<LockGrant> try_acquire(bool exclusive) {
    std::lock_guard lock(mutex_);
    if (!waiters_.empty() || !available_locked(exclusive)) return std::nullopt;
    return take_locked(exclusive);
  }

  template <class Handler>
  void async_acquire(bool exclusive, Handler&& handler) {
    std::unique_lock lock(mutex_);
    if (!waiters_.empty() || !available_locked(exclusive)) {
      park(waiters_, std::forward<Handler>(handler), LockMode{exclusive}, this);
      return;
    }
    if (!race_claim_of(handler).try_claim()) {
      lock.unlock();
      post_completion(std::forward<Handler>(handler), aborted(), LockGrant());
      return;
    }
    LockGrant grant = take_locked(exclusive);
    lock.unlock();
    post_completion(std::forward<Handler>(handler), ErrorCode(), std::move(grant));
  }

  void release(bool exclusive) {
    std::lock_guard lock(mutex_);
    if (exclusive) writer_ = false;
    else --readers_;
    grant_waiters_locked();
  }

  void cancel_waiter(Waiters::Node& node) {
    std::lock_guard lock(mutex_);
    if (auto w = waiters_.remove(node)) {
      w->complete(aborted(), LockGrant());
      // A writer that gave up may have been all that held back the readers behind it.
      grant_waiters_locked();
    }
  }

 private:
  bool available_locked(bool exclusive) const { return exclusive ? !writer_ && readers_ == 0 : !writer_; }

  LockGrant take_locked(bool exclusive) {
    if (exclusive) writer_ = true;
    else ++readers_;
    return LockGrant(this, exclusive);
  }

  void grant_waiters_locked() {
    while (auto* front = waiters_.front()) {
      if (!available_locked(front->exclusive)) return;
      auto w = waiters_.pop_front();
      if (w->try_claim()) w->complete(ErrorCode(), take_locked(w->exclusive));
      else w->complete(aborted(), LockGrant());  // its race went the other way: skip it
    }
  }

  std::mutex mutex_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  Waiters waiters_;
};

inline void LockGrant::release() noexcept {
  if (core_ != nullptr) std::exchange(core_, nullptr)->release(exclusive_);
}

// The awaitable operation of lock(), read() and write(): turns the grant into the guard `Guard`,
// which is constructible from (LockGrant, pointer to the value).
template <class Guard, class Value>
class LockOp {
 public:
  LockOp(LockCore* core, Value* value, bool exclusive) : core_(core), value_(value), exclusive_(exclusive) {}

  // Constrained: Asio probes awaitables with non-token arguments.
  template <boost::asio::completion_token_for<void(ErrorCode, Guard)> Token>
  auto operator()(Token&& token) {
    return boost::asio::async_initiate<Token, void(ErrorCode, Guard)>(
        [](auto handler, LockCore* core, Value* value, bool exclusive) {
          core->async_acquire(exclusive, SteppedHandler(std::move(handler), [value](auto&& h, ErrorCode ec, LockGrant grant) {
                                if (ec) std::move(h)(ec, Guard());
                                else std::move(h)(ec, Guard(std::move(grant), value));
                              }));
        },
        token, core_, value_, exclusive_);
  }

 private:
  LockCore* core_;
  Value* value_;
  bool exclusive_;
};

}  // namespace pulsaran::detail
