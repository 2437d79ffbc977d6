#pragma once
// race(a, b): waits for whichever of two operations finishes first. The loser is cancelled and
// dropped where it stands, and race returns only once it is gone (so a loser may safely refer to
// the caller's locals). When both are ready at once the winner is picked at random.
//
//   auto won = co_await race(token.cancelled(), rx.recv());   // std::variant<std::monostate,
//   if (won.index() == 0) co_return;                          //   std::expected<T, RecvError>>
//   auto& value = std::get<1>(won);
//
// Each side is a Task<T> or an operation of this run time (Receiver::recv, StopToken::cancelled,
// IntervalTimer::tick, AsyncMutex::lock, AsyncRwLock::read/write, or any Asio operation made
// with boost::asio::deferred). The result holds the winner's value at its index: the value of
// co_await on that side, std::monostate for nothing. If the winner failed (threw, or completed
// with an error code) race throws that failure.
//
// The run time's own operations commit only if they win: a recv that loses takes no value, a
// lock that loses is not held, a tick that loses is not consumed.
//
// A Task side runs as a child task. When it loses, the operation it waits on completes with
// operation_aborted and every later co_await in it throws, so it ends at that wait; whatever it
// did before stays done. A side that reads errors as values (as_tuple) resumes once with
// operation_aborted as its error and should end there rather than act on it. A side must wait
// on cancellable operations (the run time's, Asio's timers, sockets and streams): race returns
// only once the loser is gone.

#include "platform/runtime/async_runtime.hpp"
#include "platform/runtime/detail/waiter.hpp"
#include "platform/util/random.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace pulsaran {
namespace detail {

template <class T>
using VoidAsMonostate = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// The value a completion signature yields when awaited.
template <class Signature>
struct SignatureValue;
template <>
struct SignatureValue<void()> {
  using type = std::monostate;
};
template <class A>
struct SignatureValue<void(A)> {
  using type = std::conditional_t<std::is_same_v<std::decay_t<A>, ErrorCode> ||
                                      std::is_same_v<std::decay_t<A>, std::exception_ptr>,
                                  std::monostate, std::decay_t<A>>;
};
template <class E, class A>
  requires std::is_same_v<std::decay_t<E>, ErrorCode> || std::is_same_v<std::decay_t<E>, std::exception_ptr>
struct SignatureValue<void(E, A)> {
  using type = std::decay_t<A>;
};

template <class T>
struct IsTask : std::false_type {};
template <class T>
struct IsTask<Task<T>> : std::true_type {};

template <class Side>
struct SideValue {
  using type = typename SignatureValue<boost::asio::completion_signature_of_t<Side>>::type;
};
template <class T>
struct SideValue<Task<T>> {
  using type = VoidAsMonostate<T>;
};

// What an operation's completion arguments amount to: a value or a failure.
template <class V, class... Args>
std::pair<std::exception_ptr, std::optional<V>> outcome_of(Args&&... args) {
  using Tuple = std::tuple<std::decay_t<Args>...>;
  Tuple tuple(std::forward<Args>(args)...);
  if constexpr (sizeof...(Args) == 0) {
    return {nullptr, V()};
  } else {
    using First = std::tuple_element_t<0, Tuple>;
    auto& first = std::get<0>(tuple);
    if constexpr (std::is_same_v<First, ErrorCode> || std::is_same_v<First, std::exception_ptr>) {
      std::exception_ptr failure;
      if constexpr (std::is_same_v<First, ErrorCode>) {
        if (first) failure = std::make_exception_ptr(boost::system::system_error(first));
      } else {
        failure = first;
      }
      if (failure) return {failure, std::nullopt};
      if constexpr (sizeof...(Args) == 1) return {nullptr, V()};
      else return {nullptr, V(std::move(std::get<1>(tuple)))};
    } else {
      return {nullptr, V(std::move(first))};
    }
  }
}

template <class A, class B>
class RaceState : public std::enable_shared_from_this<RaceState<A, B>> {
 public:
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;
  using Result = std::variant<A, B>;

  explicit RaceState(const boost::asio::any_io_executor& ex) : strand_(boost::asio::make_strand(ex)) {}

  // The race caller's handler, completed once both sides are gone.
  using Caller = Waiter<NoExtra>;

  template <class SideA, class SideB, class Handler>
  void start(SideA a, SideB b, Handler handler) {
    auto self = this->shared_from_this();
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    caller_ = std::make_shared<WaiterFor<Handler, NoExtra>>(std::move(handler), NoExtra{});
    if (slot.is_connected()) {
      // The caller itself was cancelled: pass it on to both sides, on the strand.
      slot.assign([self](boost::asio::cancellation_type_t) {
        boost::asio::dispatch(self->strand_, [self] {
          for (int i = 0; i < 2; ++i) self->cancel_side(i);
        });
      });
    }
    // Everything of the race runs on its strand, so cancellation signals are only touched there.
    boost::asio::dispatch(strand_, [self, a = std::move(a), b = std::move(b)]() mutable {
      // Random order: when both sides are ready, the first launched claims the race.
      if (util::thread_rng()() & 1) {
        self->template launch<0>(std::move(a));
        if (self->decision_.winner() < 0) self->template launch<1>(std::move(b));
      } else {
        self->template launch<1>(std::move(b));
        if (self->decision_.winner() < 0) self->template launch<0>(std::move(a));
      }
    });
  }

  Result take_result() {
    const int winner = decision_.winner();
    if (failures_[winner]) std::rethrow_exception(failures_[winner]);
    if (winner == 0) return Result(std::in_place_index<0>, std::move(*std::get<0>(values_)));
    return Result(std::in_place_index<1>, std::move(*std::get<1>(values_)));
  }

 private:
  template <int I>
  using Value = std::variant_alternative_t<I, Result>;

  // Completion handler of an operation side: on the strand, with the side's cancellation slot
  // and its claim, so that the run time's operations commit only when they win.
  template <int I>
  struct SideHandler {
    std::shared_ptr<RaceState> state;
    using executor_type = Strand;
    executor_type get_executor() const noexcept { return state->strand_; }
    using cancellation_slot_type = boost::asio::cancellation_slot;
    cancellation_slot_type get_cancellation_slot() const noexcept { return state->signals_[I].slot(); }
    RaceClaim race_claim() const noexcept { return {&state->decision_, I}; }

    template <class... Args>
    void operator()(Args&&... args) {
      auto [failure, value] = outcome_of<Value<I>>(std::forward<Args>(args)...);
      state->template settle<I>(failure, std::move(value));
      state->side_done(I);
    }
  };

  // Completion handler of a Task side, whose child task settles the race itself.
  template <int I>
  struct TaskDoneHandler {
    std::shared_ptr<RaceState> state;
    using executor_type = Strand;
    executor_type get_executor() const noexcept { return state->strand_; }
    using cancellation_slot_type = boost::asio::cancellation_slot;
    cancellation_slot_type get_cancellation_slot() const noexcept { return state->signals_[I].slot(); }
    void operator()(std::exception_ptr) { state->side_done(I); }
  };

  template <int I, class T>
  static Task<void> run_task(std::shared_ptr<RaceState> state, Task<T> task) {
    std::exception_ptr failure;
    std::optional<Value<I>> value;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        value.emplace();
      } else {
        value.emplace(co_await std::move(task));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // Settled here, before the child's completion is posted, so that a task that finished
    // without waiting claims the race before the other side is even launched.
    state->template settle<I>(failure, std::move(value));
  }

  template <int I, class Side>
  void launch(Side side) {
    running_[I] = true;
    if constexpr (IsTask<Side>::value) {
      boost::asio::co_spawn(strand_, run_task<I>(this->shared_from_this(), std::move(side)),
                            TaskDoneHandler<I>{this->shared_from_this()});
    } else {
      std::move(side)(SideHandler<I>{this->shared_from_this()});
    }
  }

  template <int I>
  void settle(std::exception_ptr failure, std::optional<Value<I>> value) {
    if (!decision_.try_claim(I)) return;  // lost: its value (if any) is dropped
    failures_[I] = failure;
    std::get<I>(values_) = std::move(value);
    cancel_side(1 - I);
  }

  void cancel_side(int i) {
    if (running_[i]) signals_[i].emit(boost::asio::cancellation_type::terminal);
  }

  void side_done(int i) {
    running_[i] = false;
    if (running_[0] || running_[1]) return;
    // Both sides are gone: nothing may reach their slots any more.
    signals_[0].slot().clear();
    signals_[1].slot().clear();
    std::exchange(caller_, nullptr)->complete();
  }

  Strand strand_;
  RaceDecision decision_;
  std::array<boost::asio::cancellation_signal, 2> signals_;
  std::array<bool, 2> running_{};
  std::array<std::exception_ptr, 2> failures_{};
  std::tuple<std::optional<A>, std::optional<B>> values_;
  std::shared_ptr<Caller> caller_;
};

}  // namespace detail

template <class A, class B>
using RaceResult = std::variant<typename detail::SideValue<std::decay_t<A>>::type,
                                typename detail::SideValue<std::decay_t<B>>::type>;

template <class A, class B>
Task<RaceResult<A, B>> race(A a, B b) {
  using State = detail::RaceState<typename detail::SideValue<A>::type, typename detail::SideValue<B>::type>;
  auto state = std::make_shared<State>(co_await boost::asio::this_coro::executor);
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [&](auto handler) { state->start(std::move(a), std::move(b), std::move(handler)); }, boost::asio::use_awaitable);
  co_return state->take_result();
}

}  // namespace pulsaran
