// Synthesis happens on the user-interface thread the first time a sound is
// needed; all fourteen together bound the worst stall.
#include <benchmark/benchmark.h>

#include "DravSound.h"

namespace {

void BM_SynthAllSounds(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state)
    for (int k = snPick; k <= snLose; ++k) bytes += SynthSound(static_cast<TSoundKind>(k)).size();
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_SynthAllSounds)->Unit(benchmark::kMillisecond);

void BM_SynthSound(benchmark::State& state) {
  const auto kind = static_cast<TSoundKind>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(SynthSound(kind).size());
}
BENCHMARK(BM_SynthSound)->DenseRange(snPick, snLose)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
