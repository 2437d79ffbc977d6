/*
 * Tests race, which awaits two operations at once, either Tasks or deferred Asio operations, and
 * returns a variant whose index is the side that finished first. Before it returns, the other side
 * has been cancelled and its frame destroyed. When both sides are already ready, either may win. A
 * losing recv or lock must consume nothing, and the broadcast channel and AsyncMutex tests check
 * this over many rounds. Coroutines run on the shared runtime through block_on and run_all from
 * the test support header.
 */
#include "platform/runtime/race.hpp"

#include "platform/runtime/async_mutex.hpp"
#include "platform/runtime/broadcast_channel.hpp"
#include "platform/runtime/interval_timer.hpp"
#include "platform/runtime/stop_token.hpp"
#include "runtime/support.hpp"

#include <boost/asio/deferred.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

namespace pulsaran {
namespace {

using namespace std::chrono_literals;
using testing::block_on;

// Sets a flag when its task's frame goes away, however it ends.
struct Dropped {
  // Points at a flag owned by the test, which must outlive the task.
  std::atomic<bool>* flag;
  ~Dropped() { *flag = true; }
};

// guard lives in the coroutine frame, so the flag is set both when the sleep completes and when a
// lost race destroys the frame mid-wait.
Task<int> sleep_then(std::chrono::milliseconds d, int value, std::atomic<bool>* dropped = nullptr) {
  std::optional<Dropped> guard;
  if (dropped) guard.emplace(Dropped{dropped});
  co_await sleep_for(d);
  co_return value;
}

TEST(Race, FirstToFinishWinsAndTheLoserIsGoneWhenRaceReturns) {
  std::atomic<bool> loser_dropped{false};
  // The 1 h sleeper can only lose. Checking the flag right after block_on shows its frame was gone
  // before race returned.
  auto won = block_on(race(sleep_then(1h, 1, &loser_dropped), sleep_then(1ms, 2)));
  ASSERT_EQ(won.index(), 1u);
  EXPECT_EQ(std::get<1>(won), 2);
  EXPECT_TRUE(loser_dropped.load());
}

TEST(Race, WinnersFailureIsThrown) {
  auto failing = []() -> Task<void> {
    co_await sleep_for(1ms);
    throw std::runtime_error("broken");
  };
  // The winner's exception comes out of race itself.
  EXPECT_THROW(block_on(race(failing(), sleep_then(1h, 0))), std::runtime_error);
  // A loser's failure (here: the operation_aborted of its cancellation) is not.
  StopToken never;
  // never is never cancelled, so its wait can only end by being cancelled as the loser. The 5 from
  // the 1 ms sleep comes back.
  EXPECT_EQ(std::get<0>(block_on(race(sleep_then(1ms, 5), never.cancelled()))), 5);
}

TEST(Race, AcceptsAsioOperations) {
  auto won = block_on([]() -> Task<std::size_t> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 1ms);
    StopToken never;
    // A steady_timer wait made with deferred goes straight into race beside a Task, and index 1
    // means the timer fired.
    auto result = co_await race(never.cancelled(), timer.async_wait(boost::asio::deferred));
    co_return result.index();
  }());
  EXPECT_EQ(won, 1u);
}

// Both sides ready before the race starts, many times over: each side must win sometimes, and a
// recv that loses must leave its value in the channel.
TEST(Race, BothReadyPicksAtRandomAndTheLosingRecvTakesNothing) {
  constexpr int kRounds = 200;
  // A capacity of 256 exceeds kRounds, so all 200 sends fit in the channel before any receive.
  auto [tx, rx] = broadcast_channel<int>(256);
  for (int i = 0; i < kRounds; ++i) tx.send(i);
  StopToken stopped;
  // Cancelled up front, so cancelled() is ready in every round, as is recv while values remain.
  stopped.cancel();

  auto [recv_wins, token_wins, received] =
      block_on([](BroadcastReceiver<int>& receiver, StopToken token) -> Task<std::tuple<int, int, std::vector<int>>> {
        int recvs = 0, tokens = 0;
        std::vector<int> values;
        for (int i = 0; i < kRounds; ++i) {
          auto won = co_await race(receiver.recv(), token.cancelled());
          if (won.index() == 0) {
            ++recvs;
            // The channel stays open while tx lives, so a winning recv always holds a value here.
            values.push_back(std::get<0>(won).value());
          } else {
            ++tokens;
          }
        }
        co_return std::tuple{recvs, tokens, values};
      }(rx, stopped));
  EXPECT_GT(recv_wins, 0);
  EXPECT_GT(token_wins, 0);
  // Values the races took plus those still queued must be exactly 0..199 in order. A losing recv
  // that had taken a value would leave a gap.
  for (auto r = rx.try_recv(); r; r = rx.try_recv()) received.push_back(*r);
  ASSERT_EQ(received.size(), std::size_t{kRounds}) << "a value was lost or duplicated";
  for (int i = 0; i < kRounds; ++i) EXPECT_EQ(received[i], i);
}

TEST(Race, BothTasksReadyPicksAtRandom) {
  auto counts = block_on([]() -> Task<std::array<int, 2>> {
    std::array<int, 2> wins{};
    auto ready = [](int v) -> Task<int> { co_return v; };
    // Both tasks are finished before the race starts, so over 100 rounds each index must win at
    // least once.
    for (int i = 0; i < 100; ++i) ++wins[(co_await race(ready(0), ready(1))).index()];
    co_return wins;
  }());
  EXPECT_GT(counts[0], 0);
  EXPECT_GT(counts[1], 0);
}

TEST(Race, LockThatLosesIsNotHeld) {
  AsyncMutex<int> mutex(0);
  StopToken stopped;
  stopped.cancel();
  auto counts = block_on([](AsyncMutex<int>& m, StopToken token) -> Task<std::array<int, 2>> {
    std::array<int, 2> wins{};
    for (int i = 0; i < 100; ++i) {
      auto won = co_await race(m.lock(), token.cancelled());
      ++wins[won.index()];
      // The guard in won is destroyed at the end of the round, so the counter grows by exactly one
      // for each lock win.
      if (won.index() == 0) ++*std::get<0>(won);  // released at the end of this round
    }
    co_return wins;
  }(mutex, stopped));
  EXPECT_GT(counts[0], 0);
  EXPECT_GT(counts[1], 0);
  // try_lock succeeds only if no losing lock() left the mutex held, and the counter must then
  // equal the number of lock wins.
  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard.has_value()) << "a losing lock() kept the mutex";
  EXPECT_EQ(**guard, counts[0]);
}

// A recv that waits and is then dropped by the race leaves the receiver as it was.
TEST(Race, WaitingRecvDroppedByRaceLosesNothing) {
  auto [tx, rx] = broadcast_channel<int>(4);
  auto seen = block_on([](BroadcastSender<int> sender, BroadcastReceiver<int>& receiver) -> Task<std::vector<int>> {
    std::vector<int> values;
    for (int round = 0; round < 3; ++round) {
      StopToken stop;
      // A detached task cancels stop after 2 ms, which is the only way this round's race can end.
      spawn_task([](StopToken t) -> Task<void> {
        co_await sleep_for(2ms);
        t.cancel();
      }(stop));
      auto won = co_await race(receiver.recv(), stop.cancelled());
      EXPECT_EQ(won.index(), 1u);  // nothing was sent: only the token can finish
      // The value is sent only after the race. A recv dropped by the race must not have moved the
      // receiver past it, or the next recv would miss it.
      sender.send(round);
      values.push_back((co_await receiver.recv()).value());
    }
    co_return values;
  }(tx, rx));
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

// Values and ticks arrive concurrently from other tasks while the receiver races recv against
// the tick, so both are often ready at once: every value must still arrive once, in order.
TEST(Race, RecvRacingTicksUnderLoadLosesAndDuplicatesNothing) {
  constexpr int kValues = 3000;
  // A capacity of kValues lets the sender run far ahead of the receiver without filling the
  // channel.
  auto [tx, rx] = broadcast_channel<int>(kValues);
  std::vector<int> received;
  int ticks = 0;
  testing::run_all([&] {
    std::vector<Task<void>> tasks;
    tasks.push_back([](BroadcastReceiver<int>& receiver, std::vector<int>& out, int& tick_count) -> Task<void> {
      IntervalTimer timer(1ms);
      for (;;) {
        auto won = co_await race(receiver.recv(), timer.tick());
        if (won.index() == 1) {
          ++tick_count;
          continue;
        }
        auto& value = std::get<0>(won);
        // An empty result means the channel closed, which happens once the sender moved into the
        // other task is destroyed when that task ends.
        if (!value) co_return;  // closed
        out.push_back(*value);
      }
    }(rx, received, ticks));
    tasks.push_back([](BroadcastSender<int> sender) -> Task<void> {
      for (int i = 0; i < kValues; ++i) {
        sender.send(i);
        // A pause every 20 sends lets values and ticks interleave, so both sides of the race are
        // often ready together.
        if (i % 20 == 0) co_await sleep_for(200us);
      }
    }(std::move(tx)));
    return tasks;
  }());
  EXPECT_GT(ticks, 0);
  ASSERT_EQ(received.size(), std::size_t{kValues});
  for (int i = 0; i < kValues; ++i) ASSERT_EQ(received[i], i);
}

TEST(Race, CancellingTheRaceCancelsBothSides) {
  std::atomic<bool> a_dropped{false}, b_dropped{false};
  auto won = block_on([](std::atomic<bool>* a, std::atomic<bool>* b) -> Task<std::size_t> {
    auto inner = race(sleep_then(1h, 1, a), sleep_then(1h, 2, b));
    // The inner race is itself one side of the outer race. When the 1 ms sleep wins, cancelling
    // the inner race must reach both of its sleepers, whose frames are then destroyed.
    auto outer = co_await race(std::move(inner), sleep_then(1ms, 3));
    co_return outer.index();
  }(&a_dropped, &b_dropped));
  EXPECT_EQ(won, 1u);
  EXPECT_TRUE(a_dropped.load());
  EXPECT_TRUE(b_dropped.load());
}

}  // namespace
}  // namespace pulsaran
