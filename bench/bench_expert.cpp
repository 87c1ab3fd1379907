// Time the expert computer player takes for one decision, over positions met
// in self-play. Its budget is counted in playouts; this is where the count is
// checked against the time a player waits (at most 300 ms on one core).
//
// Times are the thread's own CPU time, so a busy machine does not inflate
// them; run pinned to one core (taskset -c 2 bench_expert) for wall times
// that agree.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "DravAI.h"
#include "DravExpert.h"

namespace {

using GamePtr = std::unique_ptr<TDravGame>;

double ThreadMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Every stride-th decision (move or discard with a real choice) of normal
// self-play games: two, three and four players, teams, and the optional
// rules off and all on, where split sevens make the longest move lists.
std::vector<GamePtr> Decisions(int32_t stride) {
  std::vector<GamePtr> out;
  auto g = std::make_unique<TDravGame>();
  TRng ai;
  RngSeed(ai, 99);
  int32_t seen = 0;
  for (int32_t game = 0; game < 16; ++game) {
    const TOptRules rules = TOptRules::FromMask(game % 4 < 2 ? 31 : 0);
    g->NewGame(2 + game % 3, game % 4 == 1, rules, 500 + game);
    while (!g->Over()) {
      g->ClearEvents();
      TRng probe = ai;
      if (ExpertBegin(*g, probe).Pending && seen++ % stride == 0) {
        auto copy = std::make_unique<TDravGame>();
        copy->Assign(*g);
        out.push_back(std::move(copy));
      }
      if (g->Await())
        g->Discard(ChooseDiscard(*g, ai));
      else
        g->PlayMove(ChooseMove(*g, ai, skNormal));
    }
  }
  return out;
}

double Percentile(const std::vector<double>& sorted, double q) {
  return sorted[std::min(sorted.size() - 1, static_cast<size_t>(q * static_cast<double>(sorted.size())))];
}

// One decision per position at the real budget; arg 0 is the stride.
void BM_ExpertDecision(benchmark::State& state) {
  const std::vector<GamePtr> positions = Decisions(static_cast<int32_t>(state.range(0)));
  std::vector<double> ms;
  TRng rng;
  RngSeed(rng, 7);
  for (auto _ : state) {
    ms.clear();
    for (const GamePtr& p : positions) {
      TExpertDecision d = ExpertBegin(*p, rng);
      const double t0 = ThreadMs();
      ExpertSearch(*p, d, TExpertLimits{});
      ms.push_back(ThreadMs() - t0);
      benchmark::DoNotOptimize(d.Move.CardIdx);
    }
  }
  std::sort(ms.begin(), ms.end());
  state.counters["positions"] = static_cast<double>(ms.size());
  state.counters["median_ms"] = Percentile(ms, 0.5);
  state.counters["p99_ms"] = Percentile(ms, 0.99);
  state.counters["max_ms"] = ms.back();
}
// Every decision of the sixteen games (arg 1) finds the slowest; a sample
// (arg 16) is quick.
BENCHMARK(BM_ExpertDecision)->Arg(16)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

// The cost of one made-up deal of the hidden cards.
void BM_ExpertDeal(benchmark::State& state) {
  const std::vector<GamePtr> positions = Decisions(64);
  auto world = std::make_unique<TDravGame>();
  uint64_t seed = 1;
  size_t i = 0;
  for (auto _ : state) {
    ExpertDeal(*positions[i++ % positions.size()], seed++, *world);
    benchmark::DoNotOptimize(world->Deck().data());
  }
}
BENCHMARK(BM_ExpertDeal);

}  // namespace

BENCHMARK_MAIN();
