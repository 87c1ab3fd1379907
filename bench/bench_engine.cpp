// Speed of the rules engine and the computer player. The computer moves on
// the user-interface thread between 16 ms frames, so its slowest case is the
// figure that matters most.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "DravAI.h"
#include "GameBuilder.h"

namespace {

using GamePtr = std::unique_ptr<TDravGame>;
const TOptRules AllRules = TOptRules::FromMask(AllOptRulesMask);

// Positions met in self-play with every optional rule on, where a move is due.
const std::vector<GamePtr>& SelfPlayPositions() {
  static const std::vector<GamePtr> positions = [] {
    std::vector<GamePtr> out;
    auto g = std::make_unique<TDravGame>();
    TRng ai;
    RngSeed(ai, 99);
    for (int32_t game = 0; game < 24; ++game) {
      g->NewGame(2 + game % 3, game % 2 == 1, AllRules, 1000 + game);
      for (int32_t ply = 0; !g->Over() && ply < 4000; ++ply) {
        g->ClearEvents();
        if (g->Await()) {
          g->Discard(ChooseDiscard(*g, ai));
          continue;
        }
        auto copy = std::make_unique<TDravGame>();
        copy->Assign(*g);
        out.push_back(std::move(copy));
        g->PlayMove(ChooseMove(*g, ai, skNormal));
      }
    }
    return out;
  }();
  return positions;
}

// A late game where seat 0 holds all four sevens while its marbles are boxed
// in by marbles waiting on their starting holes: every part of every seven
// needs a full search for a rest that cannot be used up exactly. The layout
// came out of a hill-climbing search for the largest such search tree (219
// nodes for a rest of 6; the 3000-node budget is never reached in play).
GamePtr SevenStress() {
  auto g = std::make_unique<TDravGame>();
  g->NewGame(4, true, AllRules, 3);
  const TMarble layout[MarbleCount] = {
      {plRing, 34},  {plRing, 51},  {plRing, 16},  {plLane, 2},  // seat 0
      {plBreak, 0},  {plLane, 3},   {plRing, 18},  {plRing, 49},
      {plBreak, 0},  {plBreak, 1},  {plRing, 36},  {plLane, 1},
      {plLane, 2},   {plBreak, 1},  {plRing, 69},  {plRing, 54}};
  TGameBuilder build(*g);
  for (int32_t m = 0; m < MarbleCount; ++m) build.Put(m, layout[m].Place, layout[m].Index);
  // Hands: all four sevens and an ace for seat 0; the rest spread around.
  std::vector<int32_t> hands[SeatCount], deck;
  bool used[DeckSize] = {};
  for (int32_t card : {6, 19, 32, 45, 0}) {
    hands[0].push_back(card);
    used[card] = true;
  }
  for (int32_t c = 0; c < DeckSize; ++c) {
    if (used[c]) continue;
    std::vector<int32_t>& hand = hands[1 + c % 3];
    (hand.size() < size_t{HandSize} ? hand : deck).push_back(c);
  }
  for (int32_t s = 0; s < SeatCount; ++s) build.Hand(s, hands[s]);
  build.Deck(deck).Discards({}).Turn(0).Await(false).SevenLeft(0).Penalty(-1);
  return g;
}

void BM_LegalMoves(benchmark::State& state) {
  const auto& positions = SelfPlayPositions();
  TMoveList list;
  size_t i = 0;
  for (auto _ : state) {
    const TDravGame& g = *positions[i++ % positions.size()];
    g.LegalMoves(g.Turn(), list);
    benchmark::DoNotOptimize(list.Count);
  }
}
BENCHMARK(BM_LegalMoves);

void BM_AssignAndPlayMove(benchmark::State& state) {
  const auto& positions = SelfPlayPositions();
  std::vector<TMove> chosen;
  TMoveList list;
  for (const GamePtr& g : positions) {
    g->LegalMoves(g->Turn(), list);
    chosen.push_back(list[list.Count / 2]);
  }
  auto scratch = std::make_unique<TDravGame>();
  scratch->SetQuiet(true);
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++ % positions.size();
    scratch->Assign(*positions[k]);
    scratch->PlayMove(chosen[k]);
    benchmark::DoNotOptimize(scratch->Turn());
  }
}
BENCHMARK(BM_AssignAndPlayMove);

void BM_Assign(benchmark::State& state) {
  const auto& positions = SelfPlayPositions();
  auto scratch = std::make_unique<TDravGame>();
  size_t i = 0;
  for (auto _ : state) {
    scratch->Assign(*positions[i++ % positions.size()]);
    benchmark::DoNotOptimize(scratch->Turn());
  }
}
BENCHMARK(BM_Assign);

// Every self-play position once per iteration; reports the median and the
// slowest single call (best of the iterations for each position).
void BM_ChooseMoveSpread(benchmark::State& state) {
  const auto& positions = SelfPlayPositions();
  std::vector<double> best(positions.size(), 1e30);
  TRng rng;
  RngSeed(rng, 5);
  for (auto _ : state) {
    for (size_t k = 0; k < positions.size(); ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      const TMove m = ChooseMove(*positions[k], rng, skNormal);
      const double us =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      benchmark::DoNotOptimize(m.CardIdx);
      best[k] = std::min(best[k], us);
    }
  }
  std::vector<double> sorted = best;
  std::sort(sorted.begin(), sorted.end());
  state.counters["positions"] = static_cast<double>(positions.size());
  state.counters["median_us"] = sorted[sorted.size() / 2];
  state.counters["p99_us"] = sorted[sorted.size() * 99 / 100];
  state.counters["max_us"] = sorted.back();
}
BENCHMARK(BM_ChooseMoveSpread)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ChooseMoveSevenStress(benchmark::State& state) {
  const GamePtr g = SevenStress();
  TRng rng;
  RngSeed(rng, 5);
  TMoveList list;
  g->LegalMoves(0, list);
  state.counters["moves"] = list.Count;
  for (auto _ : state) benchmark::DoNotOptimize(ChooseMove(*g, rng, skNormal).CardIdx);
}
BENCHMARK(BM_ChooseMoveSevenStress)->Unit(benchmark::kMicrosecond);

void BM_LegalMovesSevenStress(benchmark::State& state) {
  const GamePtr g = SevenStress();
  TMoveList list;
  for (auto _ : state) {
    g->LegalMoves(0, list);
    benchmark::DoNotOptimize(list.Count);
  }
}
BENCHMARK(BM_LegalMovesSevenStress)->Unit(benchmark::kMicrosecond);

// A whole game, four computer seats at normal skill, every optional rule.
void BM_SelfPlayGame(benchmark::State& state) {
  auto g = std::make_unique<TDravGame>();
  TRng ai;
  RngSeed(ai, 1);
  int32_t seed = 1;
  int64_t actions = 0;
  for (auto _ : state) {
    g->NewGame(4, state.range(0) != 0, AllRules, seed++);
    while (!g->Over()) {
      g->ClearEvents();
      if (g->Await())
        g->Discard(ChooseDiscard(*g, ai));
      else
        g->PlayMove(ChooseMove(*g, ai, skNormal));
      ++actions;
    }
  }
  state.counters["actions_per_game"] =
      benchmark::Counter(static_cast<double>(actions) / static_cast<double>(state.iterations()));
  state.counters["games_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SelfPlayGame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
