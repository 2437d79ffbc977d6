#pragma once
// Internal building blocks of the run time's primitives: parked operations, their FIFO queues,
// and the claim through which an operation that runs inside `race` commits only if its branch
// wins. Not for use outside src/platform/runtime.
//
// Every primitive follows one pattern, under its own std::mutex:
//   - ready at initiation: claim, commit, post the handler (never run it inline: the caller may
//     hold locks, and inline resumption would grow the stack without bound);
//   - not ready: park a Waiter; whoever makes it ready claims it, commits and completes it;
//   - cancelled through the handler's slot: unlink the Waiter and complete it with
//     operation_aborted. An unlinked Waiter has already been answered, so a late cancellation is
//     a no-op and nothing is lost or handed out twice.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_allocator.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace pulsaran::detail {

using ErrorCode = boost::system::error_code;

inline ErrorCode aborted() { return boost::asio::error::operation_aborted; }

// Which branch of a race has won; -1 while undecided. Set once.
class RaceDecision {
 public:
  bool try_claim(int branch) noexcept {
    int expected = -1;
    return winner_.compare_exchange_strong(expected, branch, std::memory_order_acq_rel) || expected == branch;
  }
  int winner() const noexcept { return winner_.load(std::memory_order_acquire); }

 private:
  std::atomic<int> winner_{-1};
};

// Handed to an operation through its handler. An operation outside any race always may commit.
struct RaceClaim {
  RaceDecision* decision = nullptr;
  int branch = 0;
  bool try_claim() const noexcept { return decision == nullptr || decision->try_claim(branch); }
};

template <class Handler>
RaceClaim race_claim_of(const Handler& handler) {
  if constexpr (requires {
                  { handler.race_claim() } -> std::same_as<RaceClaim>;
                })
    return handler.race_claim();
  else
    return {};
}

// Completes an operation that is ready in its own initiation.
//
// A coroutine awaiting the operation directly (Task's own handler) is resumed at once: the
// initiation runs on that coroutine's thread, inside its executor, after it has suspended, which
// is where Asio's own dispatch resumes it too. Each such resumption nests one level deeper on the
// stack, so after a few in a row the completion is posted instead (a receiver draining a full
// channel would otherwise recurse once per value). Any other handler is posted, as a continuation
// of the initiating task: to the calling worker's own queue, with no lock and no wake-up.
inline thread_local int inline_completions = 0;
constexpr int kMaxInlineCompletions = 16;

template <class Handler>
constexpr bool resumes_a_task =
    std::is_base_of_v<boost::asio::detail::awaitable_thread<boost::asio::any_io_executor>, std::decay_t<Handler>>;

template <class Handler, class... Args>
void post_completion(Handler&& handler, Args&&... args) {
  if constexpr (resumes_a_task<Handler>) {
    if (inline_completions < kMaxInlineCompletions) {
      struct Depth {
        Depth() { ++inline_completions; }
        ~Depth() { --inline_completions; }
      } depth;
      std::move(handler)(std::forward<Args>(args)...);
      return;
    }
  }
  auto ex = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                boost::asio::execution::relationship.continuation);
  boost::asio::post(ex, [h = std::forward<Handler>(handler), ... a = std::forward<Args>(args)]() mutable {
    std::move(h)(std::move(a)...);
  });
}

// Wraps a handler so that an intermediate step can run before it, keeping the handler's executor,
// cancellation slot, allocator and race claim. `step(handler, args...)` must call the handler.
template <class Handler, class Step>
class SteppedHandler {
 public:
  SteppedHandler(Handler handler, Step step) : handler_(std::move(handler)), step_(std::move(step)) {}

  using executor_type = boost::asio::associated_executor_t<Handler>;
  executor_type get_executor() const noexcept { return boost::asio::get_associated_executor(handler_); }
  using cancellation_slot_type = boost::asio::associated_cancellation_slot_t<Handler>;
  cancellation_slot_type get_cancellation_slot() const noexcept {
    return boost::asio::get_associated_cancellation_slot(handler_);
  }
  using allocator_type = boost::asio::associated_allocator_t<Handler>;
  allocator_type get_allocator() const noexcept { return boost::asio::get_associated_allocator(handler_); }
  RaceClaim race_claim() const noexcept { return race_claim_of(handler_); }

  template <class... Args>
  void operator()(Args&&... args) {
    std::move(step_)(std::move(handler_), std::forward<Args>(args)...);
  }

 private:
  Handler handler_;
  Step step_;
};

template <class Extra, class... Args>
class WaitList;

struct NoExtra {};

// A parked operation. `Extra` carries what its primitive needs to answer it (a cursor, a mode).
template <class Extra, class... Args>
class Waiter : public Extra {
 public:
  virtual ~Waiter() = default;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Claims the operation's race branch (always true outside a race). Call before committing.
  bool try_claim() const noexcept { return claim_.try_claim(); }
  // Posts the handler with `args`. Called exactly once, after the waiter left its queue.
  virtual void complete(Args... args) = 0;

 protected:
  Waiter(Extra extra, RaceClaim claim) : Extra(std::move(extra)), claim_(claim) {}

 private:
  friend class WaitList<Extra, Args...>;
  RaceClaim claim_;
  Waiter* prev_ = nullptr;
  Waiter* next_ = nullptr;
  std::shared_ptr<Waiter> self_;  // set while queued: the queue owns its waiters
};

template <class Handler, class Extra, class... Args>
class WaiterFor final : public Waiter<Extra, Args...> {
 public:
  WaiterFor(Handler handler, Extra extra)
      : Waiter<Extra, Args...>(std::move(extra), race_claim_of(handler)),
        // Outstanding work keeps an io_context's run() alive while the operation is parked.
        work_(boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                  boost::asio::execution::outstanding_work.tracked)),
        handler_(std::move(handler)) {}

  void complete(Args... args) override {
    boost::asio::post(work_, [h = std::move(handler_), ... a = std::move(args)]() mutable { std::move(h)(std::move(a)...); });
  }

 private:
  decltype(boost::asio::prefer(std::declval<boost::asio::associated_executor_t<Handler>>(),
                               boost::asio::execution::outstanding_work.tracked)) work_;
  Handler handler_;
};

// FIFO of parked operations; the owning primitive's mutex guards it.
template <class Extra, class... Args>
class WaitList {
 public:
  using Node = Waiter<Extra, Args...>;

  WaitList() = default;
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;

  bool empty() const noexcept { return head_ == nullptr; }
  Node* front() const noexcept { return head_; }

  void push_back(std::shared_ptr<Node> node) {
    Node* raw = node.get();
    raw->self_ = std::move(node);
    raw->prev_ = tail_;
    raw->next_ = nullptr;
    (tail_ ? tail_->next_ : head_) = raw;
    tail_ = raw;
  }

  // Unlinks `node` and hands over its ownership; null when it is not queued (already answered).
  std::shared_ptr<Node> remove(Node& node) {
    if (!node.self_) return nullptr;
    (node.prev_ ? node.prev_->next_ : head_) = node.next_;
    (node.next_ ? node.next_->prev_ : tail_) = node.prev_;
    node.prev_ = node.next_ = nullptr;
    return std::move(node.self_);
  }

  std::shared_ptr<Node> pop_front() { return head_ ? remove(*head_) : nullptr; }

 private:
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
};

// Parks `handler` as a waiter of `list`, and connects the handler's cancellation slot (if any) so
// that a cancellation calls owner->cancel_waiter(waiter). The caller holds the owner's mutex.
// The slot handler keeps the waiter alive (not the owner): it is cleared by whoever resumes the
// operation, so it never outlives the wait by more than that hand-over.
template <class Extra, class... Args, class Handler, class Owner>
void park(WaitList<Extra, Args...>& list, Handler&& handler, Extra extra, Owner* owner) {
  using Node = Waiter<Extra, Args...>;
  auto slot = boost::asio::get_associated_cancellation_slot(handler);
  std::shared_ptr<Node> node =
      std::make_shared<WaiterFor<std::decay_t<Handler>, Extra, Args...>>(std::forward<Handler>(handler), std::move(extra));
  if (slot.is_connected()) {
    struct OnCancel {
      std::shared_ptr<Node> node;
      Owner* owner;
      void operator()(boost::asio::cancellation_type_t) { owner->cancel_waiter(*node); }
    };
    slot.template emplace<OnCancel>(OnCancel{node, owner});
  }
  list.push_back(std::move(node));
}

}  // namespace pulsaran::detail
