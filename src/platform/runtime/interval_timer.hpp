#pragma once
// IntervalTimer: ticks every `period` on a fixed schedule. The first tick completes at once;
// after a stall (a busy task, a suspended machine) the ticks that were missed complete at once,
// one after the other, and the schedule then carries on where it was.
//
//   IntervalTimer timer(std::chrono::milliseconds(25000));
//   for (;;) {
//     auto won = co_await race(token.cancelled(), timer.tick());
//     if (won.index() == 0) break;
//     co_await send_ping();
//   }
//
// One tick() at a time per timer. A tick that is raced or cancelled before it completes is not
// consumed: the next tick() returns it.

#include "platform/runtime/async_runtime.hpp"
#include "platform/runtime/detail/waiter.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>

namespace pulsaran {

class IntervalTimer {
 public:
  using Clock = std::chrono::steady_clock;

  // A period under 1 ms is raised to 1 ms: a zero period would tick in a busy loop.
  IntervalTimer(boost::asio::any_io_executor executor, Clock::duration period)
      : timer_(std::move(executor)), period_(std::max<Clock::duration>(period, std::chrono::milliseconds(1))),
        next_(Clock::now()) {}
  explicit IntervalTimer(Clock::duration period) : IntervalTimer(AsyncRuntime::instance().executor(), period) {}

  IntervalTimer(const IntervalTimer&) = delete;
  IntervalTimer& operator=(const IntervalTimer&) = delete;

  Clock::duration period() const { return period_; }

  // The awaitable operation returned by tick(); it yields the instant the tick was due.
  class TickOp {
   public:
    // Constrained: Asio probes awaitables with non-token arguments.
    template <boost::asio::completion_token_for<void(detail::ErrorCode, Clock::time_point)> Token>
    auto operator()(Token&& token) {
      return boost::asio::async_initiate<Token, void(detail::ErrorCode, Clock::time_point)>(
          [](auto handler, IntervalTimer* self) { self->async_tick(std::move(handler)); }, token, timer_);
    }

   private:
    friend class IntervalTimer;
    explicit TickOp(IntervalTimer* timer) : timer_(timer) {}
    IntervalTimer* timer_;
  };

  TickOp tick() { return TickOp(this); }

 private:
  template <class Handler>
  void async_tick(Handler handler) {
    if (Clock::now() >= next_) {
      const bool won = detail::race_claim_of(handler).try_claim();
      detail::post_completion(std::move(handler), won ? detail::ErrorCode() : detail::aborted(), won ? consume() : Clock::time_point());
      return;
    }
    timer_.expires_at(next_);
    timer_.async_wait(detail::SteppedHandler(std::move(handler), [this](auto&& h, detail::ErrorCode ec) {
      if (!ec && !detail::race_claim_of(h).try_claim()) ec = detail::aborted();
      std::move(h)(ec, ec ? Clock::time_point() : consume());
    }));
  }

  Clock::time_point consume() {
    const auto due = next_;
    next_ += period_;
    return due;
  }

  boost::asio::steady_timer timer_;
  Clock::duration period_;
  Clock::time_point next_;  // when the next tick is due
};

}  // namespace pulsaran
