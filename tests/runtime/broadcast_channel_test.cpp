#include "platform/runtime/broadcast_channel.hpp"

#include "runtime/support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace pulsaran {
namespace {

using testing::block_on;
using testing::run_all;

// Reads everything the receiver has now, as text: "1 2 3", "lagged 6", "closed".
template <class T>
std::vector<std::string> drain(BroadcastReceiver<T>& rx) {
  std::vector<std::string> seen;
  for (;;) {
    auto r = rx.try_recv();
    if (r) seen.push_back(std::to_string(*r));
    else if (r.error().is_lagged()) seen.push_back("lagged " + std::to_string(r.error().skipped));
    else if (r.error().is_closed()) {
      seen.push_back("closed");
      return seen;
    } else {
      return seen;
    }
  }
}

using Seen = std::vector<std::string>;

TEST(BroadcastChannel, CapacityRoundsUpToAPowerOfTwo) {
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {16, 16}, {32, 32}, {100, 128}};
  for (auto [asked, kept] : cases) {
    auto [tx, rx] = broadcast_channel<int>(asked);
    EXPECT_EQ(tx.capacity(), kept) << asked;
  }
}

TEST(BroadcastChannel, SendWithoutReceiverFailsAndGivesTheValueBack) {
  auto [tx, rx] = broadcast_channel<std::string>(4);
  EXPECT_EQ(tx.receiver_count(), 1u);
  EXPECT_EQ(tx.send("kept").value(), 1u);
  { auto dropped = std::move(rx); }
  EXPECT_EQ(tx.receiver_count(), 0u);
  auto sent = tx.send("lost");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().message(), "channel closed");
  EXPECT_EQ(sent.error().value, "lost");

  // A receiver made later sees only what comes after it, not what was sent before.
  auto late = tx.subscribe();
  EXPECT_EQ(tx.send("seen").value(), 1u);
  EXPECT_EQ(late.try_recv().value(), "seen");
  EXPECT_EQ(late.try_recv().error(), RecvError::empty());
}

TEST(BroadcastChannel, EveryReceiverGetsEveryValueSentAfterItSubscribed) {
  auto [tx, first] = broadcast_channel<int>(8);
  tx.send(1);
  auto second = tx.subscribe();
  EXPECT_EQ(tx.send(2).value(), 2u);
  auto third = tx.subscribe();
  tx.send(3);
  EXPECT_EQ(drain(first), (Seen{"1", "2", "3"}));
  EXPECT_EQ(drain(second), (Seen{"2", "3"}));
  EXPECT_EQ(drain(third), (Seen{"3"}));
}

TEST(BroadcastChannel, LaggingReceiverLearnsExactlyHowManyItLostOnce) {
  const struct {
    std::size_t capacity;
    int sent;
    Seen seen;
  } cases[] = {
      {4, 4, {"0", "1", "2", "3"}},                  // full, nothing lost
      {4, 5, {"lagged 1", "1", "2", "3", "4"}},      // one over
      {4, 10, {"lagged 6", "6", "7", "8", "9"}},
      {1, 3, {"lagged 2", "2"}},
      {3, 9, {"lagged 5", "5", "6", "7", "8"}},      // 3 keeps 4
  };
  for (const auto& c : cases) {
    auto [tx, rx] = broadcast_channel<int>(c.capacity);
    for (int i = 0; i < c.sent; ++i) tx.send(i);
    EXPECT_EQ(drain(rx), c.seen) << c.capacity << "/" << c.sent;
  }
}

TEST(BroadcastChannel, ReceiversDrainThenSeeClosedOnceEverySenderIsGone) {
  auto [tx, rx] = broadcast_channel<int>(4);
  auto copy = tx;
  for (int i = 0; i < 3; ++i) tx.send(i);
  { auto gone = std::move(tx); }
  EXPECT_EQ(drain(rx), (Seen{"0", "1", "2"})) << "a copy of the sender remains: not closed";
  for (int i = 3; i < 9; ++i) copy.send(i);
  { auto gone = std::move(copy); }
  // What is kept is still delivered after the close, a lag report included.
  EXPECT_EQ(drain(rx), (Seen{"lagged 2", "5", "6", "7", "8", "closed"}));
  EXPECT_EQ(rx.try_recv().error(), RecvError::closed()) << "closed stays closed";
}

TEST(BroadcastChannel, ErrorTexts) {
  EXPECT_EQ(RecvError::lagged(7).message(), "channel lagged by 7");
  EXPECT_EQ(RecvError::closed().message(), "channel closed");
  EXPECT_EQ(SendError<int>{1}.message(), "channel closed");
}

TEST(BroadcastChannel, WaitingReceiverWakesForValueAndForClose) {
  auto [tx, rx] = broadcast_channel<int>(4);
  auto result = block_on([](BroadcastSender<int> sender, BroadcastReceiver<int>& receiver) -> Task<std::vector<std::string>> {
    std::vector<std::string> seen;
    // The sender runs in another task after this one is already waiting.
    spawn_task([](BroadcastSender<int> late) -> Task<void> {
      co_await sleep_for(std::chrono::milliseconds(5));
      late.send(42);
    }(std::move(sender)));
    for (;;) {
      auto r = co_await receiver.recv();
      if (!r) {
        seen.push_back(r.error().message());
        co_return seen;
      }
      seen.push_back(std::to_string(*r));
    }
  }(std::move(tx), rx));
  EXPECT_EQ(result, (Seen{"42", "channel closed"}));
}

TEST(BroadcastChannel, ValuesAreReleasedOnceNoReceiverNeedsThem) {
  auto [tx, reader] = broadcast_channel<std::shared_ptr<int>>(8);
  auto quitter = tx.subscribe();
  auto value = std::make_shared<int>(1);
  tx.send(value);
  EXPECT_EQ(value.use_count(), 2);  // kept in the channel for both receivers
  EXPECT_EQ(*reader.try_recv().value(), 1);
  EXPECT_EQ(value.use_count(), 2);  // the quitter has not read it yet
  { auto gone = std::move(quitter); }
  EXPECT_EQ(value.use_count(), 1);  // nobody left who could read it
}

struct Tally {
  std::uint64_t received = 0, lost = 0;
  bool ordered = true;  // each sender's values arrived in the order sent
  bool closed = false;  // the stream ended with Closed
};

// Runs `senders` tasks sending `per_sender` values each and `receivers` tasks receiving until
// Closed, all at once on the runtime's workers. Odd receivers pause now and then, so that with
// a small capacity they fall behind.
std::vector<Tally> run_broadcast(std::size_t capacity, int senders, int receivers, int per_sender) {
  using Item = std::pair<int, int>;  // sender, sequence number
  auto [tx, rx0] = broadcast_channel<Item>(capacity);
  std::vector<BroadcastReceiver<Item>> rxs;
  rxs.push_back(std::move(rx0));
  for (int i = 1; i < receivers; ++i) rxs.push_back(tx.subscribe());

  std::vector<Tally> tallies(receivers);
  std::vector<Task<void>> tasks;
  for (int r = 0; r < receivers; ++r)
    tasks.push_back([](BroadcastReceiver<Item>& rx, Tally& tally, bool slow) -> Task<void> {
      std::map<int, int> last;
      for (;;) {
        auto v = co_await rx.recv();
        if (!v && v.error().is_lagged()) {
          tally.lost += v.error().skipped;
          continue;
        }
        if (!v) {
          tally.closed = v.error().is_closed();
          co_return;
        }
        auto [sender, seq] = *v;
        if (last.contains(sender) && last[sender] >= seq) tally.ordered = false;
        last[sender] = seq;
        ++tally.received;
        if (slow && tally.received % 16 == 0) co_await sleep_for(std::chrono::microseconds(50));
      }
    }(rxs[r], tallies[r], r % 2 == 1));
  for (int s = 0; s < senders; ++s)
    tasks.push_back([](BroadcastSender<Item> sender_tx, int sender, int count) -> Task<void> {
      for (int i = 0; i < count; ++i) {
        sender_tx.send({sender, i});
        if (i % 64 == 0) co_await sleep_for(std::chrono::microseconds(10));  // interleave
      }
    }(tx, s, per_sender));
  { auto gone = std::move(tx); }  // the channel closes when the sending tasks end
  run_all(std::move(tasks));
  return tallies;
}

TEST(BroadcastChannel, ConcurrentSendersAndReceiversLoseNothingWhenThereIsRoom) {
  constexpr int kSenders = 4, kPerSender = 2000;
  const auto tallies = run_broadcast(kSenders * kPerSender, kSenders, 4, kPerSender);
  for (std::size_t r = 0; r < tallies.size(); ++r) {
    EXPECT_EQ(tallies[r].received, std::uint64_t{kSenders * kPerSender}) << r;
    EXPECT_EQ(tallies[r].lost, 0u) << r;
    EXPECT_TRUE(tallies[r].ordered) << r;
    EXPECT_TRUE(tallies[r].closed) << r;
  }
}

// Tiny capacity, so receivers lag all the time: every value is either received or counted as
// lost, exactly, and what is received keeps each sender's order.
TEST(BroadcastChannel, ConcurrentLagCountsAreExact) {
  constexpr int kSenders = 3, kPerSender = 3000;
  const auto tallies = run_broadcast(8, kSenders, 4, kPerSender);
  std::uint64_t lost = 0;
  for (std::size_t r = 0; r < tallies.size(); ++r) {
    EXPECT_EQ(tallies[r].received + tallies[r].lost, std::uint64_t{kSenders * kPerSender}) << r;
    EXPECT_TRUE(tallies[r].ordered) << r;
    EXPECT_TRUE(tallies[r].closed) << r;
    lost += tallies[r].lost;
  }
  EXPECT_GT(lost, 0u) << "the slow receivers were expected to fall behind";
}

}  // namespace
}  // namespace pulsaran
