// The cost of serving the embedded page: each request decompresses its file anew.
//
//   build/bench/config/config_bench --benchmark_filter=Get
//
// Counters: `compressed` and `plain` are the file's sizes in bytes; `table_compressed` is what the
// whole table keeps in the binary.

#include <benchmark/benchmark.h>

#include "config/app_context.hpp"
#include "shell/asset_server.hpp"
#include "shell/call_check.hpp"

namespace {

using pulsaran::config::AppContext;

const AppContext& context() {
  static const AppContext c = pulsaran::config::build_app_context();
  return c;
}

void BM_Get(benchmark::State& state, const char* key) {
  const auto& assets = context().assets;
  std::size_t compressed = 0;
  std::size_t table = 0;
  for (const auto& entry : assets.entries()) {
    table += entry.compressed.size();
    if (entry.key == key) compressed = entry.compressed.size();
  }
  std::size_t plain = 0;
  for (auto _ : state) {
    auto bytes = assets.get(key);
    plain = bytes->size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain));
  state.counters["compressed"] = static_cast<double>(compressed);
  state.counters["plain"] = static_cast<double>(plain);
  state.counters["table_compressed"] = static_cast<double>(table);
}
BENCHMARK_CAPTURE(BM_Get, script_bundle, "/assets/index-BkEWD3g3.js");
BENCHMARK_CAPTURE(BM_Get, style_sheet, "/assets/index-DZ7hQiB-.css");
BENCHMARK_CAPTURE(BM_Get, logo, "/pulsaran_logo.jpg");
BENCHMARK_CAPTURE(BM_Get, index_page, "/index.html");

// Resolution, decompression and the amended policy header of the page.
void BM_AnswerIndexPage(benchmark::State& state) {
  for (auto _ : state) {
    auto response = pulsaran::shell::answer_asset_request(context().assets, context().security, "/");
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_AnswerIndexPage);

void BM_CheckCall(benchmark::State& state) {
  const pulsaran::shell::CallSite site{"main", "main", pulsaran::config::OriginKind::Local};
  for (auto _ : state) {
    auto permit = pulsaran::shell::check_call(context().permissions, "plugin:window|start_dragging", site);
    benchmark::DoNotOptimize(permit);
  }
}
BENCHMARK(BM_CheckCall);

void BM_BuildAppContext(benchmark::State& state) {
  for (auto _ : state) {
    auto c = pulsaran::config::build_app_context();
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_BuildAppContext);

}  // namespace

BENCHMARK_MAIN();
