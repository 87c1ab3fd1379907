// The controller runs on the user-interface thread between 16 ms frames: a
// Tick in which a computer seat chooses, plays and saves its move must stay
// far below a frame, and so must rebuilding the regions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "DravController.h"

namespace {

// A private configuration directory, so the saved game goes somewhere harmless.
struct TTempConfig {
  TTempConfig() {
    char tmpl[] = "/tmp/vaskel-bench-XXXXXX";
    Dir = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", Dir.c_str(), 1);
    setenv("XDG_DATA_HOME", Dir.c_str(), 1);  // the games it plays are kept there
  }
  ~TTempConfig() { std::filesystem::remove_all(Dir); }
  std::string Dir;
};

void BM_TickWithComputerMove(benchmark::State& state) {
  TTempConfig config;
  std::vector<double> moveTicks, otherTicks;
  int32_t seed = 1;
  for (auto _ : state) {
    TDravController c;
    c.OnSound = [](TSoundKind) {};
    c.Resize(1100, 760);
    c.Start();
    c.StartLocalGame(4, false, TOptRules::FromMask(31), seed++);
    for (int i = 0; i < 400000 && !c.Game().Over(); ++i) {
      if (c.CanAct() && c.Selection().AwaitInput) {  // the user's turn: as the hint would play
        if (c.Game().Await()) {
          c.CardClick(0);
          c.CardClick(0);
        } else {
          c.Hint();
          c.PlayUserMove(std::max(0, c.Selection().HintMove));
        }
        continue;
      }
      const int32_t plays = c.Game().Plays(), discards = c.Game().DiscardCount();
      const auto t0 = std::chrono::steady_clock::now();
      c.Tick(16);
      const double us =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      const bool moved = c.Game().Plays() != plays || c.Game().DiscardCount() != discards;
      (moved ? moveTicks : otherTicks).push_back(us);
    }
  }
  const auto report = [&state](std::vector<double>& v, const char* name) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    state.counters[std::string(name) + "_median_us"] = v[v.size() / 2];
    state.counters[std::string(name) + "_max_us"] = v.back();
  };
  report(moveTicks, "move_tick");
  report(otherTicks, "tick");
  state.counters["move_ticks"] = static_cast<double>(moveTicks.size());
}
BENCHMARK(BM_TickWithComputerMove)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Rebuild(benchmark::State& state) {
  TTempConfig config;
  TDravController c;
  c.OnSound = [](TSoundKind) {};
  c.Resize(1100, 760);
  c.Start();
  c.DoAction(acStart);
  for (auto _ : state) {
    c.Rebuild();
    benchmark::DoNotOptimize(c.RegionCount());
  }
}
BENCHMARK(BM_Rebuild);

}  // namespace

BENCHMARK_MAIN();
