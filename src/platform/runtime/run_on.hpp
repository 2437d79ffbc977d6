#pragma once
// run_on(strand, task): runs `task` on `strand` (for instance the strand that owns a socket) and
// resumes the caller on its own executor with the task's result or exception. Cancelling the
// caller (a race it loses) cancels the task, which the caller then waits for.
//
//   auto message = co_await run_on(connection.strand(), connection.next());
//
// Use it instead of co_await co_spawn(strand, task, use_awaitable): in Boost 1.81 that form
// forwards a cancellation to the strand with a raw pointer into the caller's cancellation slot,
// which dangles when the task finishes first (a crash when a race cancels the caller just then).

#include "platform/runtime/async_runtime.hpp"
#include "platform/runtime/detail/waiter.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace pulsaran {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

namespace detail {

template <class T>
class RunOnState : public std::enable_shared_from_this<RunOnState<T>> {
 public:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  explicit RunOnState(Strand strand) : strand_(std::move(strand)) {}

  template <class Handler>
  void start(Task<T> task, Handler handler) {
    auto self = this->shared_from_this();
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    caller_ = std::make_shared<WaiterFor<Handler, NoExtra>>(std::move(handler), NoExtra{});
    if (slot.is_connected()) {
      // Holds the state, and checks on the strand that the task still runs.
      slot.assign([self](boost::asio::cancellation_type_t type) {
        boost::asio::dispatch(self->strand_, [self, type] {
          if (self->running_) self->signal_.emit(type);
        });
      });
    }
    // Started on the strand, so that the signal is only ever touched there.
    boost::asio::dispatch(strand_, [self, task = std::move(task)]() mutable {
      self->running_ = true;
      boost::asio::co_spawn(self->strand_, body(self, std::move(task)), Done{self});
    });
  }

  T take() {
    if (failure_) std::rethrow_exception(failure_);
    if constexpr (!std::is_void_v<T>) return std::move(*value_);
  }

 private:
  static Task<void> body(std::shared_ptr<RunOnState> self, Task<T> task) {
    try {
      if constexpr (std::is_void_v<T>) co_await std::move(task);
      else self->value_.emplace(co_await std::move(task));
    } catch (...) {
      self->failure_ = std::current_exception();
    }
  }

  struct Done {
    std::shared_ptr<RunOnState> state;
    using executor_type = Strand;
    executor_type get_executor() const noexcept { return state->strand_; }
    using cancellation_slot_type = boost::asio::cancellation_slot;
    cancellation_slot_type get_cancellation_slot() const noexcept { return state->signal_.slot(); }
    void operator()(std::exception_ptr) {
      state->running_ = false;
      state->signal_.slot().clear();
      std::exchange(state->caller_, nullptr)->complete();
    }
  };

  Strand strand_;
  boost::asio::cancellation_signal signal_;
  bool running_ = false;  // on the strand only
  std::optional<Value> value_;
  std::exception_ptr failure_;
  std::shared_ptr<Waiter<NoExtra>> caller_;
};

}  // namespace detail

template <class T>
Task<T> run_on(Strand strand, Task<T> task) {
  auto state = std::make_shared<detail::RunOnState<T>>(std::move(strand));
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [&](auto handler) { state->start(std::move(task), std::move(handler)); }, boost::asio::use_awaitable);
  co_return state->take();
}

}  // namespace pulsaran
