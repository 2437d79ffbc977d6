// Reading the game client's realistic "allgamedata" document (44,780 bytes) into a JsonValue and
// into the typed AllGameData record. The reference library reads it at about 540 MB/s as a tree
// and 1,500 MB/s typed; bytes_per_second is the figure to compare.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "lol/game_data.hpp"
#include "platform/json/json.hpp"

namespace {

const std::string& document() {
  static const std::string text = [] {
    const char* dir = std::getenv("PULSARAN_GOLDEN_DIR");
    const std::filesystem::path path =
        std::filesystem::path(dir != nullptr && *dir != '\0' ? dir : PULSARAN_GOLDEN_DIR_DEFAULT) / "allgamedata.json";
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return text;
}

void BM_ParseTree(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto tree = pulsaran::json::parse(text);
    if (!tree) state.SkipWithError(tree.error().to_string().c_str());
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseTree);

void BM_ReadAllGameData(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto data = pulsaran::json::from_text<pulsaran::lol::AllGameData>(text);
    if (!data) state.SkipWithError(data.error().to_string().c_str());
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadAllGameData);

// The record read from an already parsed tree (the path of command arguments).
void BM_AllGameDataFromTree(benchmark::State& state) {
  const auto tree = pulsaran::json::parse(document());
  for (auto _ : state) {
    auto data = pulsaran::json::from_value<pulsaran::lol::AllGameData>(*tree);
    benchmark::DoNotOptimize(data);
  }
}
BENCHMARK(BM_AllGameDataFromTree);

void BM_WriteTree(benchmark::State& state) {
  const auto tree = pulsaran::json::parse(document());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = pulsaran::json::to_string(*tree);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteTree);

}  // namespace

BENCHMARK_MAIN();
