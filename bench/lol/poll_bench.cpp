// The game watcher's cost beside a running game: one poll cycle's CPU on the realistic document
// (decode, state, damage check, broadcast, store), one poll over loopback HTTPS, and the CPU per
// second of the polling task following a scripted match of the game-client peer for 30 s.

#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "lol/client.hpp"
#include "lol/game_state.hpp"
#include "lol/watcher.hpp"
#include "platform/runtime/broadcast_channel.hpp"
#include "platform/util/clock.hpp"
#include "support/block_on.hpp"
#include "support/peer_process.hpp"
#include "support/test_tls.hpp"

namespace pulsaran::lol {
namespace {

using namespace std::chrono_literals;

std::string fixture() {
  std::ifstream in(testkit::source_path("tests/peers/fixtures/allgamedata.json"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A champion icon from Data Dragon is a 120x120 PNG of about 24 KB: 32 KB as a data URL.
const std::string kIcon = "data:image/png;base64," + std::string(32 * 1024, 'A');

// Everything a successful cycle does on the CPU once the body has arrived, minus the locks.
void BM_PollCycle(benchmark::State& state) {
  const std::string text = fixture();
  auto [state_tx, state_rx] = broadcast_channel<GameState>(16);
  auto [damage_tx, damage_rx] = broadcast_channel<DamageEvent>(100);
  HealthSnapshot last{1100, 1459.5, 0};
  GameState stored;
  for (auto _ : state) {
    auto data = json::from_text<AllGameData>(text);
    if (!data) state.SkipWithError("fixture does not decode");
    const std::string& champion = find_champion_name(*data);
    GameState next = GameState::from_game_data(*data, champion);
    next.championIconUrl = kIcon;
    const ChampionStats& stats = data->activePlayer.championStats;
    const HealthSnapshot reading{stats.currentHealth, stats.maxHealth, util::unix_time_ms()};
    if (auto event = damage_between(last, reading)) {
      (void)damage_tx.send(*event);
      benchmark::DoNotOptimize(damage_rx.try_recv());
    }
    last = reading;
    last.current_health += 1;  // every other cycle a hit, as in a fight
    (void)state_tx.send(next);
    benchmark::DoNotOptimize(state_rx.try_recv());  // one receiver takes its copy
    stored = std::move(next);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PollCycle)->Unit(benchmark::kMicrosecond);

std::unique_ptr<testkit::PeerProcess> start_peer(const std::string& script, std::vector<std::string> args) {
  const auto& tls = testkit::TestTls::shared();
  std::vector<std::string> argv{"node", testkit::source_path("tests/peers/" + script), "--cert", tls.server_cert_file,
                                "--key", tls.server_key_file};
  argv.insert(argv.end(), args.begin(), args.end());
  auto peer = testkit::PeerProcess::start(std::move(argv));
  return peer ? std::move(*peer) : nullptr;
}

// One "allgamedata" poll on a kept-alive TLS connection to the Node peer; the CPU is this
// process's alone (HTTP client, TLS, decoding), the peer's runs elsewhere.
void BM_PollOverLoopback(benchmark::State& state) {
  auto game = start_peer("game_client.mjs", {});
  if (!game) return state.SkipWithError("game client peer did not start");
  auto client = LolClient::create("https://127.0.0.1:" + std::to_string(game->port()) + "/liveclientdata");
  if (!client) return state.SkipWithError("no client");
  for (auto _ : state) {
    auto data = testkit::block_on(client->get_all_game_data());
    if (!data) return state.SkipWithError(data.error().message().c_str());
    benchmark::DoNotOptimize(data);
  }
}
BENCHMARK(BM_PollOverLoopback)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Drains a channel as the program's forwarders do, counting what arrives.
template <class T>
Task<void> drain(BroadcastReceiver<T> rx, std::shared_ptr<std::atomic<std::size_t>> count) {
  for (;;) {
    auto value = co_await rx.recv();
    if (!value && value.error().is_closed()) co_return;
    if (value) ++*count;
  }
}

// The polling task with its production pauses, following a match (1 s without a game, 28 s of
// match, 1 s without a game again) with both channels drained, for 30 s of wall time.
void BM_WatcherFollowingAMatch(benchmark::State& state) {
  auto game = start_peer("game_client.mjs", {"--match", "--idle-seconds", "1", "--match-seconds", "28"});
  auto icon_host = start_peer("icon_host.mjs", {});
  if (!game || !icon_host) return state.SkipWithError("peers did not start");
  const std::string icons_base = "https://127.0.0.1:" + std::to_string(icon_host->port());
  for (auto _ : state) {
    LolWatcher watcher({.live_client_base_url = "https://127.0.0.1:" + std::to_string(game->port()) + "/liveclientdata",
                        .icons = std::make_shared<ChampionIcons>(DataDragonSettings{
                            .cdn_base = icons_base + "/cdn",
                            .versions_url = icons_base + "/api/versions.json",
                            .extra_root_certificates = testkit::TestTls::shared().ca_cert_pem})});
    auto states = std::make_shared<std::atomic<std::size_t>>(0);
    auto hits = std::make_shared<std::atomic<std::size_t>>(0);
    spawn_task(drain(watcher.subscribe_game_state(), states));
    spawn_task(drain(watcher.subscribe_damage(), hits));
    const double cpu_before = process_cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    auto task = boost::asio::co_spawn(AsyncRuntime::instance().executor(), watcher.start(), boost::asio::use_future);
    std::this_thread::sleep_for(30s);
    const double cpu = process_cpu_seconds() - cpu_before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    testkit::block_on(watcher.stop());
    task.wait();
    state.counters["cpu_ms_per_s"] = cpu * 1000 / wall;
    state.counters["states"] = static_cast<double>(states->load());
    state.counters["hits"] = static_cast<double>(hits->load());
    state.counters["cpu_us_per_state"] = states->load() ? cpu * 1e6 / static_cast<double>(states->load()) : 0;
  }
}
BENCHMARK(BM_WatcherFollowingAMatch)->Iterations(1)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace pulsaran::lol

BENCHMARK_MAIN();
