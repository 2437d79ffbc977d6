// Peak memory of each client of the program while the hostile peer's endless answer pours in
// (tests/peers/hostile_peer.mjs): how far the process's resident set grows above where it stood,
// against the client's limit. One request per client; the time is shown but is not the point.
//
//   for c in game_client backend qr_image champion_icon version_list update_feed update_file unlimited; do
//     build/bench/limits/limits_bench --benchmark_filter=/$c/; done
//
// One client per process gives the clean figure: in a shared process a client may reuse memory
// that an earlier one freed, which only makes its figure smaller. The first TLS client of a
// process also sets up OpenSSL's tables (about 2 MiB), counted in its figure.
//
// "unlimited" is a client as the game client was built before it had a limit: its only bound is
// its 2-second time limit, so what it holds depends on how fast the peer sends.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <fstream>
#include <string>

#include "limits/hostile_clients.hpp"
#include "platform/http/http_client.hpp"

namespace pulsaran::hostile {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// A field of /proc/self/status, in bytes ("VmRSS", "VmHWM").
double status_bytes(std::string_view name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(name) && line[name.size()] == ':') return std::stod(line.substr(name.size() + 1)) * 1024.0;
  return 0;
}

// Hands freed memory back and restarts the peak from the current resident set.
double restart_peak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_bytes("VmRSS");
}

HostilePeer& peer() {
  static HostilePeer shared;
  return shared;
}

Outcome unlimited(HostilePeer& hostile, std::string_view mode, const log::CaptureSink&) {
  auto client = http::HttpClient::create({.timeout = std::chrono::seconds(2), .accept_invalid_certificates = true});
  const std::size_t held = block_on([](http::HttpClient c, std::string url) -> Task<std::size_t> {
    auto response = co_await c.get(std::move(url));
    if (!response) co_return 0;
    auto body = co_await response->bytes();
    co_return body ? body->size() : 0;
  }(*client, hostile.https(mode, "/liveclientdata/allgamedata")));
  return {held == 0 ? "failed" : "read", ""};
}

// At the updater's own cap: the file goes to disk as it arrives.
Outcome update_file_at_its_cap(HostilePeer& hostile, std::string_view mode, const log::CaptureSink& sink) {
  return update_file(hostile, mode, sink);
}

template <class Client>
void BM_PeakMemoryAgainstEndlessBody(benchmark::State& state, Client client, double limit_bytes) {
  if (!peer().ready()) {
    state.SkipWithError(peer().error().c_str());
    return;
  }
  double growth = 0;
  Outcome outcome;
  for (auto _ : state) {
    log::ScopedCapture capture;  // the clients' log lines go nowhere
    const double before = restart_peak();
    outcome = client(peer(), "endless", capture.sink());
    growth = status_bytes("VmHWM") - before;
  }
  state.SetLabel(outcome.error.substr(0, 60));
  state.counters["limit_MiB"] = limit_bytes / kMiB;
  state.counters["peak_growth_MiB"] = growth / kMiB;
}

BENCHMARK_CAPTURE(BM_PeakMemoryAgainstEndlessBody, game_client, game_client, 8 * kMiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeakMemoryAgainstEndlessBody, backend, backend, 1 * kMiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeakMemoryAgainstEndlessBody, qr_image, qr_image, 4 * kMiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeakMemoryAgainstEndlessBody, champion_icon, champion_icon, 2 * kMiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeakMemoryAgainstEndlessBody, version_list, version_list, 1 * kMiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeakMemoryAgainstEndlessBody, update_feed, update_feed, 1 * kMiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeakMemoryAgainstEndlessBody, update_file, update_file_at_its_cap, 512 * kMiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeakMemoryAgainstEndlessBody, unlimited, unlimited, 0)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pulsaran::hostile

BENCHMARK_MAIN();
