#pragma once
// BroadcastChannel: a bounded multi-producer, multi-consumer channel in which every receiver gets
// its own copy of every value sent after it subscribed.
//
//   auto [tx, rx] = broadcast_channel<GameState>(16);   // keeps 16 values (capacity rounds up to
//                                                         // a power of two: 100 keeps 128)
//   if (auto sent = tx.send(state); !sent) log::debug(..., {{"error", sent.error().message()}});
//   auto rx2 = tx.subscribe();                           // sees values sent from now on
//   for (;;) {
//     auto value = co_await rx2.recv();                  // std::expected<T, RecvError>
//     if (!value && value.error().is_lagged()) continue; // lost value.error().skipped values; the
//                                                        // next recv returns the oldest still kept
//     if (!value) break;                                 // closed: every sender is gone and all
//     use(*value);                                       // kept values were received
//   }
//
// Sending never waits. A send that finds no receiver fails with "channel closed" and gives the
// value back. A receiver only waits while it has seen everything; its recv() may be raced
// (race(rx.recv(), token.cancelled())): a recv that loses takes nothing from the channel.
// One receiver is used by one task at a time and must outlive its pending recv().

#include "platform/runtime/detail/waiter.hpp"

#include <boost/asio/async_result.hpp>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pulsaran {

struct RecvError {
  enum class Kind : std::uint8_t {
    Empty,   // try_recv only: nothing new yet
    Lagged,  // `skipped` values were overwritten before this receiver read them
    Closed,  // every sender is gone and nothing is left to read
  };
  Kind kind = Kind::Closed;
  std::uint64_t skipped = 0;

  static RecvError empty() { return {Kind::Empty, 0}; }
  static RecvError lagged(std::uint64_t n) { return {Kind::Lagged, n}; }
  static RecvError closed() { return {Kind::Closed, 0}; }
  bool is_empty() const { return kind == Kind::Empty; }
  bool is_lagged() const { return kind == Kind::Lagged; }
  bool is_closed() const { return kind == Kind::Closed; }

  // "channel lagged by {n}", "channel closed", "channel empty"
  std::string message() const {
    switch (kind) {
      case Kind::Empty: return "channel empty";
      case Kind::Lagged: return "channel lagged by " + std::to_string(skipped);
      case Kind::Closed: break;
    }
    return "channel closed";
  }
  friend bool operator==(const RecvError&, const RecvError&) = default;
};

// A send that found no receiver; the value comes back unsent.
template <class T>
struct SendError {
  T value;
  static constexpr std::string_view message() { return "channel closed"; }
};

template <class T>
class BroadcastSender;
template <class T>
class BroadcastReceiver;

namespace detail {

struct RecvCursor {
  std::uint64_t* next;  // the waiting receiver's position; guarded by the channel's mutex
};

template <class T>
class BroadcastShared {
 public:
  using Result = std::expected<T, RecvError>;
  using Waiters = WaitList<RecvCursor, ErrorCode, Result>;

  explicit BroadcastShared(std::size_t capacity)
      : slots_(std::bit_ceil(capacity == 0 ? std::size_t{1} : capacity)), mask_(slots_.size() - 1) {}

  ~BroadcastShared() {
    // Only reachable without waiters (a waiting receiver holds the channel), kept for safety.
    while (auto w = waiters_.pop_front()) w->complete(aborted(), Result(std::unexpect, RecvError::closed()));
  }

  std::size_t capacity() const { return slots_.size(); }

  std::expected<std::size_t, SendError<T>> send(T&& value) {
    std::lock_guard lock(mutex_);
    if (receivers_ == 0) return std::unexpected(SendError<T>{std::move(value)});
    Slot& slot = slots_[tail_ & mask_];
    slot.value = std::move(value);
    slot.remaining = receivers_;
    ++tail_;
    // A receiver waits only when it has read everything, so each waiter now has exactly this value.
    while (auto w = waiters_.pop_front()) answer_locked(*w);
    return receivers_;
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }

  void remove_sender() {
    std::lock_guard lock(mutex_);
    if (--senders_ == 0)
      while (auto w = waiters_.pop_front()) answer_locked(*w);
  }

  std::uint64_t add_receiver() {
    std::lock_guard lock(mutex_);
    ++receivers_;
    return tail_;
  }

  void remove_receiver(std::uint64_t next) {
    std::lock_guard lock(mutex_);
    --receivers_;
    // Values this receiver never read no longer wait for it.
    for (std::uint64_t pos = std::max(next, oldest_locked()); pos < tail_; ++pos) release_locked(slots_[pos & mask_]);
  }

  std::size_t receiver_count() {
    std::lock_guard lock(mutex_);
    return receivers_;
  }

  Result try_recv(std::uint64_t& next) {
    std::lock_guard lock(mutex_);
    if (!ready_locked(next)) return std::unexpected(RecvError::empty());
    return take_locked(next);
  }

  template <class Handler>
  void async_recv(std::uint64_t& next, Handler&& handler) {
    std::unique_lock lock(mutex_);
    if (!ready_locked(next)) {
      park(waiters_, std::forward<Handler>(handler), RecvCursor{&next}, this);
      return;
    }
    if (!race_claim_of(handler).try_claim()) {
      lock.unlock();
      post_completion(std::forward<Handler>(handler), aborted(), Result(std::unexpect, RecvError::closed()));
      return;
    }
    Result result = take_locked(next);
    lock.unlock();
    post_completion(std::forward<Handler>(handler), ErrorCode(), std::move(result));
  }

  void cancel_waiter(typename Waiters::Node& node) {
    std::lock_guard lock(mutex_);
    if (auto w = waiters_.remove(node)) w->complete(aborted(), Result(std::unexpect, RecvError::closed()));
  }

 private:
  struct Slot {
    std::optional<T> value;
    std::size_t remaining = 0;  // receivers that have not read it yet
  };

  std::uint64_t oldest_locked() const { return tail_ > slots_.size() ? tail_ - slots_.size() : 0; }

  bool ready_locked(std::uint64_t next) const { return next != tail_ || senders_ == 0; }

  Result take_locked(std::uint64_t& next) {
    if (next == tail_) return std::unexpected(RecvError::closed());
    if (const std::uint64_t oldest = oldest_locked(); next < oldest) {
      const std::uint64_t skipped = oldest - next;
      next = oldest;
      return std::unexpected(RecvError::lagged(skipped));
    }
    Slot& slot = slots_[next++ & mask_];
    if (--slot.remaining > 0) return Result(std::in_place, *slot.value);
    // The last reader takes the value itself instead of a copy.
    T value = std::move(*slot.value);
    slot.value.reset();
    return Result(std::in_place, std::move(value));
  }

  void release_locked(Slot& slot) {
    if (slot.remaining > 0 && --slot.remaining == 0) slot.value.reset();
  }

  void answer_locked(typename Waiters::Node& w) {
    if (w.try_claim()) w.complete(ErrorCode(), take_locked(*w.next));
    else w.complete(aborted(), Result(std::unexpect, RecvError::closed()));  // its race went the other way
  }

  std::mutex mutex_;
  std::vector<Slot> slots_;
  const std::uint64_t mask_;
  std::uint64_t tail_ = 0;  // position of the next value sent
  std::size_t senders_ = 1;
  std::size_t receivers_ = 0;
  Waiters waiters_;
};

}  // namespace detail

// The sending end; copies share the channel, which closes when the last copy is gone.
template <class T>
class BroadcastSender {
 public:
  BroadcastSender(const BroadcastSender& other) : shared_(other.shared_) {
    if (shared_) shared_->add_sender();
  }
  BroadcastSender(BroadcastSender&&) noexcept = default;
  BroadcastSender& operator=(BroadcastSender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~BroadcastSender() {
    if (shared_) shared_->remove_sender();
  }

  // Hands every current receiver its own copy, overwriting the oldest kept value when full.
  // Returns how many receivers there were; never waits.
  std::expected<std::size_t, SendError<T>> send(T value) const { return shared_->send(std::move(value)); }

  // A new receiver that sees the values sent from now on.
  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(shared_); }

  std::size_t receiver_count() const { return shared_->receiver_count(); }
  std::size_t capacity() const { return shared_->capacity(); }

 private:
  template <class U>
  friend std::pair<BroadcastSender<U>, BroadcastReceiver<U>> broadcast_channel(std::size_t);
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastShared<T>> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<detail::BroadcastShared<T>> shared_;
};

// One receiving end. Movable, not copyable: make another with BroadcastSender::subscribe().
template <class T>
class BroadcastReceiver {
 public:
  using Result = std::expected<T, RecvError>;

  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : shared_(std::move(other.shared_)), next_(other.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    if (this != &other) {
      reset();
      shared_ = std::move(other.shared_);
      next_ = other.next_;
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { reset(); }

  // The awaitable operation returned by recv(): co_await it, or hand it to race().
  class RecvOp {
   public:
    // Constrained: Asio probes awaitables with non-token arguments.
    template <boost::asio::completion_token_for<void(detail::ErrorCode, Result)> Token>
    auto operator()(Token&& token) {
      return boost::asio::async_initiate<Token, void(detail::ErrorCode, Result)>(
          [](auto handler, BroadcastReceiver* rx) { rx->shared_->async_recv(rx->next_, std::move(handler)); }, token,
          rx_);
    }

   private:
    friend class BroadcastReceiver;
    explicit RecvOp(BroadcastReceiver* rx) : rx_(rx) {}
    BroadcastReceiver* rx_;
  };

  // Waits for the next value; see RecvError for the failures.
  RecvOp recv() { return RecvOp(this); }

  // The next value if one is there; RecvError::empty() when the receiver has seen everything.
  Result try_recv() { return shared_->try_recv(next_); }

 private:
  friend class BroadcastSender<T>;
  template <class U>
  friend std::pair<BroadcastSender<U>, BroadcastReceiver<U>> broadcast_channel(std::size_t);
  explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastShared<T>> shared)
      : shared_(std::move(shared)), next_(shared_->add_receiver()) {}

  void reset() {
    if (shared_) shared_->remove_receiver(next_);
    shared_.reset();
  }

  std::shared_ptr<detail::BroadcastShared<T>> shared_;
  std::uint64_t next_ = 0;  // position of the next value to read; guarded by the channel's mutex
};

// Creates a channel that keeps the last `capacity` values (rounded up to a power of two; 0 acts
// as 1) for receivers that fall behind, and returns its first sender and receiver.
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast_channel(std::size_t capacity) {
  auto shared = std::make_shared<detail::BroadcastShared<T>>(capacity);
  BroadcastReceiver<T> rx(shared);
  return {BroadcastSender<T>(std::move(shared)), std::move(rx)};
}

// The channel's name in the rest of the program: BroadcastChannel<T>::Sender / ::Receiver.
template <class T>
struct BroadcastChannel {
  using Sender = BroadcastSender<T>;
  using Receiver = BroadcastReceiver<T>;
  static std::pair<Sender, Receiver> create(std::size_t capacity) { return broadcast_channel<T>(capacity); }
};

}  // namespace pulsaran
