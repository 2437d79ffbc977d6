// Broadcast channel throughput with 1 and 4 receivers.
//
//   BM_BroadcastTryRecv   send one value, every receiver takes it with try_recv: the channel's
//                         own cost (lock, slot, copies), one thread.
//   BM_BroadcastSendOnly  send to receivers that never read (they lag): the cost a sender pays.
//   BM_BroadcastAsync     the real use: receiver tasks waiting in co_await recv() on the
//                         runtime's two workers, a sender task sending batches and waiting for
//                         the receivers to catch up. Counts value deliveries per second.

#include "platform/runtime/async_runtime.hpp"
#include "platform/runtime/broadcast_channel.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <string>

namespace pulsaran {
namespace {

// About the size of a damage event; a std::string payload would measure the allocator instead.
struct Event {
  double amount, percentage, previous, current, maximum;
  std::uint64_t timestamp;
};

void BM_BroadcastTryRecv(benchmark::State& state) {
  const auto receivers = static_cast<int>(state.range(0));
  auto [tx, rx0] = broadcast_channel<Event>(128);
  std::vector<BroadcastReceiver<Event>> rxs;
  rxs.push_back(std::move(rx0));
  for (int i = 1; i < receivers; ++i) rxs.push_back(tx.subscribe());
  Event e{};
  for (auto _ : state) {
    e.timestamp++;
    tx.send(e);
    for (auto& rx : rxs) benchmark::DoNotOptimize(rx.try_recv());
  }
  state.SetItemsProcessed(state.iterations() * receivers);
}
BENCHMARK(BM_BroadcastTryRecv)->Arg(1)->Arg(4);

void BM_BroadcastSendOnly(benchmark::State& state) {
  const auto receivers = static_cast<int>(state.range(0));
  auto [tx, rx0] = broadcast_channel<Event>(128);
  std::vector<BroadcastReceiver<Event>> rxs;
  rxs.push_back(std::move(rx0));
  for (int i = 1; i < receivers; ++i) rxs.push_back(tx.subscribe());
  Event e{};
  for (auto _ : state) {
    e.timestamp++;
    benchmark::DoNotOptimize(tx.send(e));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BroadcastSendOnly)->Arg(1)->Arg(4);

constexpr int kBatch = 128;

Task<void> receive_all(BroadcastReceiver<Event>& rx, BroadcastSender<int> ack) {
  std::uint64_t count = 0;
  while (co_await rx.recv()) {
    if (++count % kBatch == 0) ack.send(1);
  }
}

// The timing loop runs inside a task (so wall-clock time: UseRealTime), on the runtime.
Task<void> send_batches(benchmark::State& state, BroadcastSender<Event> tx, BroadcastReceiver<int>& acks,
                        int receivers) {
  Event e{};
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      e.timestamp++;
      tx.send(e);
    }
    for (int i = 0; i < receivers; ++i) co_await acks.recv();
  }
}

void BM_BroadcastAsync(benchmark::State& state) {
  const auto receivers = static_cast<int>(state.range(0));
  auto executor = AsyncRuntime::instance().executor();
  auto [tx, rx0] = broadcast_channel<Event>(kBatch * 2);  // room for a batch: nothing lags
  auto [ack_tx, ack_rx] = broadcast_channel<int>(64);
  std::vector<BroadcastReceiver<Event>> rxs;
  rxs.push_back(std::move(rx0));
  for (int i = 1; i < receivers; ++i) rxs.push_back(tx.subscribe());

  std::vector<std::future<void>> done;
  for (auto& rx : rxs) done.push_back(boost::asio::co_spawn(executor, receive_all(rx, ack_tx), boost::asio::use_future));
  { auto gone = std::move(ack_tx); }
  boost::asio::co_spawn(executor, send_batches(state, std::move(tx), ack_rx, receivers), boost::asio::use_future).get();
  for (auto& f : done) f.get();  // the sender is gone: receivers end on Closed
  state.SetItemsProcessed(state.iterations() * kBatch * receivers);
}
BENCHMARK(BM_BroadcastAsync)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace
}  // namespace pulsaran

BENCHMARK_MAIN();
