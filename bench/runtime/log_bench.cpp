// What a log event costs: with no sink installed (the program's normal state) and with a sink
// that keeps nothing, to show the price of rendering the fields.

#include "platform/log/log.hpp"

#include <benchmark/benchmark.h>

namespace pulsaran {
namespace {

class NullSink final : public log::Sink {
 public:
  void write(const log::Record& r) override { benchmark::DoNotOptimize(r.fields.size()); }
};

void emit_damage_event(double hit, double sum) {
  log::debug("pulsaran_lib::events::manager", "Damage below threshold, skipping vibration",
             {{"hit_pct", hit}, {"accumulated_pct", sum}, {"threshold", 2.0}});
}

void BM_LogEventWithoutSink(benchmark::State& state) {
  log::set_sink(nullptr);
  double x = 0.5;
  for (auto _ : state) {
    emit_damage_event(x, x * 2);
    x += 0.25;
  }
}
BENCHMARK(BM_LogEventWithoutSink);

void BM_LogEventToSink(benchmark::State& state) {
  log::set_sink(std::make_shared<NullSink>());
  double x = 0.5;
  for (auto _ : state) {
    emit_damage_event(x, x * 2);
    x += 0.25;
  }
  log::set_sink(nullptr);
}
BENCHMARK(BM_LogEventToSink);

}  // namespace
}  // namespace pulsaran
