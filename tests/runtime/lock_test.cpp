#include "platform/runtime/async_mutex.hpp"
#include "platform/runtime/async_rw_lock.hpp"
#include "platform/runtime/race.hpp"
#include "platform/runtime/stop_token.hpp"

#include "runtime/support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

namespace pulsaran {
namespace {

// Queue order made visible: requests are started one by one on a single-threaded context that
// the test drives, each holder keeps the lock until the test releases it, and after every step
// the test reads which requests hold the lock.
class LockQueue {
 public:
  explicit LockQueue(std::string pattern) : pattern_(std::move(pattern)), release_(pattern_.size()) {
    first_ = lock_.try_write();  // the lock starts write-held, so that every request queues
    for (std::size_t i = 0; i < pattern_.size(); ++i) {
      boost::asio::co_spawn(context_, request(i), boost::asio::detached);
      context_.poll();  // request i is queued before request i + 1 starts
    }
  }

  // Releases the first holder, or request `i`, and returns who newly acquired since the last step.
  std::string release(std::optional<std::size_t> i = std::nullopt) {
    if (i) release_[*i].cancel();
    else first_.reset();
    context_.poll();
    return std::exchange(acquired_, "");
  }

  std::string acquired_now() { return std::exchange(acquired_, ""); }

  ~LockQueue() {
    first_.reset();
    for (auto& token : release_) token.cancel();
    context_.run();
  }

 private:
  Task<void> request(std::size_t i) {
    const bool writer = pattern_[i] == 'W';
    if (writer) {
      auto guard = co_await lock_.write();
      acquired_ += std::to_string(i);
      co_await release_[i].cancelled();
    } else {
      auto guard = co_await lock_.read();
      acquired_ += std::to_string(i);
      co_await release_[i].cancelled();
    }
  }

  boost::asio::io_context context_;
  AsyncRwLock<int> lock_;
  std::string pattern_;
  std::vector<StopToken> release_;
  std::optional<AsyncRwLock<int>::WriteGuard> first_;
  std::string acquired_;
};

TEST(AsyncRwLock, GrantsInArrivalOrderWithReadersSharingAndWritersAlone) {
  // Requests 0..4 are W R R W R: the writer first, then both readers at once, then the second
  // writer alone, and the last reader only after it (it came after a writer).
  LockQueue queue("WRRWR");
  EXPECT_EQ(queue.acquired_now(), "");
  EXPECT_EQ(queue.release(), "0");
  EXPECT_EQ(queue.release(0), "12");
  EXPECT_EQ(queue.release(1), "");   // reader 2 still holds it
  EXPECT_EQ(queue.release(2), "3");
  EXPECT_EQ(queue.release(3), "4");
}

TEST(AsyncRwLock, WaitingWriterHoldsBackLaterReaders) {
  AsyncRwLock<int> lock(0);
  auto reading = lock.try_read();
  ASSERT_TRUE(reading.has_value());
  EXPECT_TRUE(lock.try_read().has_value()) << "readers share";
  boost::asio::io_context context;
  bool writer_in = false;
  boost::asio::co_spawn(context, [](AsyncRwLock<int>& l, bool& in) -> Task<void> {
    auto guard = co_await l.write();
    in = true;
  }(lock, writer_in), boost::asio::detached);
  context.poll();
  EXPECT_FALSE(writer_in);
  EXPECT_FALSE(lock.try_read().has_value()) << "a reader arriving after a waiting writer must wait";
  reading.reset();
  context.run();
  EXPECT_TRUE(writer_in);
}

TEST(AsyncRwLock, WriterGivingUpLetsTheReadersBehindItIn) {
  boost::asio::io_context context;
  AsyncRwLock<int> lock(0);
  auto reading = lock.try_read();
  StopToken give_up;
  std::string events;
  boost::asio::co_spawn(context, [](AsyncRwLock<int>& l, StopToken t, std::string& ev) -> Task<void> {
    auto won = co_await race(l.write(), t.cancelled());
    ev += won.index() == 0 ? "writer " : "writer-gave-up ";
  }(lock, give_up, events), boost::asio::detached);
  context.poll();
  boost::asio::co_spawn(context, [](AsyncRwLock<int>& l, std::string& ev) -> Task<void> {
    auto guard = co_await l.read();
    ev += "reader ";
  }(lock, events), boost::asio::detached);
  context.poll();
  EXPECT_EQ(events, "");  // the reader queues behind the writer
  give_up.cancel();
  context.run();
  EXPECT_NE(events.find("writer-gave-up "), std::string::npos) << events;
  EXPECT_NE(events.find("reader "), std::string::npos) << events;
  EXPECT_TRUE(reading.has_value()) << "the first reader still held the lock all along";
}

TEST(AsyncMutex, GrantsInArrivalOrder) {
  boost::asio::io_context context;
  AsyncMutex<std::string> mutex;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(mutex.try_lock().has_value());
  for (char c : std::string("abcdef")) {
    boost::asio::co_spawn(context, [](AsyncMutex<std::string>& m, char name) -> Task<void> {
      auto guard = co_await m.lock();
      *guard += name;
      co_await sleep_for(std::chrono::microseconds(100));  // held across a wait
      *guard += name;
    }(mutex, c), boost::asio::detached);
    context.poll();
  }
  held.reset();
  context.run();
  EXPECT_EQ(*mutex.try_lock().value(), "aabbccddeeff");
}

// Many tasks on every worker: a guard held across waits still excludes everyone else.
TEST(AsyncMutex, ExcludesAcrossWorkersAndWaits) {
  constexpr int kTasks = 8, kRounds = 200;
  AsyncMutex<std::pair<int, int>> mutex;  // both halves are always equal outside the lock
  std::vector<Task<void>> tasks;
  for (int t = 0; t < kTasks; ++t)
    tasks.push_back([](AsyncMutex<std::pair<int, int>>& m) -> Task<void> {
      for (int i = 0; i < kRounds; ++i) {
        auto guard = co_await m.lock();
        EXPECT_EQ(guard->first, guard->second);
        ++guard->first;
        if (i % 10 == 0) co_await sleep_for(std::chrono::microseconds(20));
        ++guard->second;
      }
    }(mutex));
  testing::run_all(std::move(tasks));
  EXPECT_EQ(mutex.try_lock().value()->first, kTasks * kRounds);
}

TEST(AsyncRwLock, ReadersNeverSeeAHalfWrittenValue) {
  constexpr int kWriters = 4, kReaders = 4, kRounds = 200;
  AsyncRwLock<std::pair<int, int>> lock;
  std::vector<Task<void>> tasks;
  for (int w = 0; w < kWriters; ++w)
    tasks.push_back([](AsyncRwLock<std::pair<int, int>>& l) -> Task<void> {
      for (int i = 0; i < kRounds; ++i) {
        auto guard = co_await l.write();
        ++guard->first;
        if (i % 10 == 0) co_await sleep_for(std::chrono::microseconds(20));
        ++guard->second;
      }
    }(lock));
  for (int r = 0; r < kReaders; ++r)
    tasks.push_back([](AsyncRwLock<std::pair<int, int>>& l) -> Task<void> {
      for (int i = 0; i < kRounds; ++i) {
        auto guard = co_await l.read();
        EXPECT_EQ(guard->first, guard->second);
      }
    }(lock));
  testing::run_all(std::move(tasks));
  EXPECT_EQ(lock.try_read().value()->second, kWriters * kRounds);
}

}  // namespace
}  // namespace pulsaran
