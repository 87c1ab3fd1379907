// Drawing a busy frame: the animation timer fires every 16 ms, so a frame
// must take a small fraction of that (at most 8 ms at 1100 x 760, 12 ms at
// 2560 x 1440); and what the window does before it shows.
#include <benchmark/benchmark.h>

#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "DravRender.h"
#include "LclGfx.h"

namespace {

// A game some turns in, at the user's turn with the hint shown: the hand, the
// cards beside the seats, a selected marble, its spots and a full log.
void BusyGame(TDravController& c) {
  c.OnSound = [](TSoundKind) {};
  c.Start();
  c.FLocalGame->NewGame(4, false, TOptRules{}, 20261217);
  c.BeginPlay();
  int turns = 0;
  for (int i = 0; i < 400000 && !c.FGame->Over && turns < 12; ++i) {
    if (c.CanAct() && c.FAwaitInput) {
      if (c.FGame->Await) {
        c.CardClick(0);
        c.CardClick(0);
      } else {
        c.Hint();
        if (turns < 11) c.PlayUserMove(std::max(0, c.FHintMove));
      }
      ++turns;
      continue;
    }
    c.Tick(16);
  }
}

void BM_RenderBusyFrame(benchmark::State& state) {
  char tmpl[] = "/tmp/vaskel-bench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  TDravController c;
  c.Resize(w, h);
  BusyGame(c);
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  TLclGfx gfx;
  // As the window does before it shows.
  for (const TCardSize& s : CardSizesInUse(c.FLayout)) gfx.ExpectCardSize(s.W, s.H, 1.0);
  gfx.Prepare(image, [&](TGfx& g) { Render(g, c); });
  std::vector<double> ms;
  for (auto _ : state) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    gfx.Canvas = &painter;
    const auto t0 = std::chrono::steady_clock::now();
    Render(gfx, c);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["best_ms"] = ms.front();  // the least disturbed by a noisy machine
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["worst_ms"] = ms.back();
  c.FlushFiles();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RenderBusyFrame)->Args({1100, 760})->Args({2560, 1440})->Unit(benchmark::kMillisecond);

// The first frame and every face of the sizes in use, made before the
// window shows: how long the user waits for it at start.
void BM_PrepareFirstFrame(benchmark::State& state) {
  char tmpl[] = "/tmp/vaskel-bench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  TDravController c;
  c.Resize(w, h);
  BusyGame(c);
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    TLclGfx gfx;
    for (const TCardSize& s : CardSizesInUse(c.FLayout)) gfx.ExpectCardSize(s.W, s.H, 1.0);
    gfx.Prepare(image, [&](TGfx& g) { Render(g, c); });
  }
  c.FlushFiles();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PrepareFirstFrame)
    ->Args({1100, 760})
    ->Args({2560, 1440})
    ->Unit(benchmark::kMillisecond);

}  // namespace
