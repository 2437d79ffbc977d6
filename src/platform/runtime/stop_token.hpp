#pragma once
// StopToken: a shared cancellation signal. Copies share one state; cancel() wakes every task
// waiting in cancelled(), and a wait on a token already cancelled completes at once.
//
//   StopToken token;                         // fresh, not cancelled
//   spawn_task(run_pings(writer, token));    // the task keeps a copy
//   auto won = co_await race(token.cancelled(), timer.tick());
//   if (won.index() == 0) co_return;         // cancelled
//   ...
//   token.cancel();                          // from anywhere, any number of times
//
// The token object a wait was started on must outlive the wait.

#include "platform/runtime/detail/waiter.hpp"

#include <boost/asio/async_result.hpp>

#include <atomic>
#include <memory>
#include <mutex>

namespace pulsaran {

namespace detail {

class StopState {
 public:
  using Waiters = WaitList<NoExtra, ErrorCode>;

  ~StopState() {
    while (auto w = waiters_.pop_front()) w->complete(aborted());
  }

  void cancel() {
    std::lock_guard lock(mutex_);
    if (cancelled_.exchange(true, std::memory_order_release)) return;
    while (auto w = waiters_.pop_front()) w->complete(w->try_claim() ? ErrorCode() : aborted());
  }

  bool is_cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  template <class Handler>
  void async_wait(Handler&& handler) {
    std::unique_lock lock(mutex_);
    if (!cancelled_.load(std::memory_order_relaxed)) {
      park(waiters_, std::forward<Handler>(handler), NoExtra{}, this);
      return;
    }
    lock.unlock();
    const bool won = race_claim_of(handler).try_claim();
    post_completion(std::forward<Handler>(handler), won ? ErrorCode() : aborted());
  }

  void cancel_waiter(Waiters::Node& node) {
    std::lock_guard lock(mutex_);
    if (auto w = waiters_.remove(node)) w->complete(aborted());
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> cancelled_{false};
  Waiters waiters_;
};

}  // namespace detail

class StopToken {
 public:
  StopToken() : state_(std::make_shared<detail::StopState>()) {}

  // Cancels the token and every copy of it; later calls do nothing.
  void cancel() const { state_->cancel(); }
  bool is_cancelled() const { return state_->is_cancelled(); }

  // The awaitable operation returned by cancelled(): co_await it, or hand it to race().
  class WaitOp {
   public:
    // Constrained: Asio probes awaitables with non-token arguments.
    template <boost::asio::completion_token_for<void(detail::ErrorCode)> Token>
    auto operator()(Token&& token) {
      return boost::asio::async_initiate<Token, void(detail::ErrorCode)>(
          [](auto handler, detail::StopState* state) { state->async_wait(std::move(handler)); }, token, state_);
    }

   private:
    friend class StopToken;
    explicit WaitOp(detail::StopState* state) : state_(state) {}
    detail::StopState* state_;
  };

  // Completes once the token is cancelled (at once if it already is).
  WaitOp cancelled() const { return WaitOp(state_.get()); }

 private:
  std::shared_ptr<detail::StopState> state_;
};

}  // namespace pulsaran
