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
  c.SetPastGamesDir("");
  c.Start();
  c.StartLocalGame(4, false, TOptRules{}, 20261217);
  int turns = 0;
  for (int i = 0; i < 400000 && !c.Game().Over() && turns < 12; ++i) {
    if (c.CanAct() && c.Selection().AwaitInput) {
      if (c.Game().Await()) {
        c.CardClick(0);
        c.CardClick(0);
      } else {
        c.Hint();
        if (turns < 11) c.PlayUserMove(std::max(0, c.Selection().HintMove));
      }
      ++turns;
      continue;
    }
    c.Tick(16);
  }
}

// The busy game in a settings folder of its own, with an image to draw on
// at the benchmark's size.
class TBusyTable {
public:
  explicit TBusyTable(const benchmark::State& state)
      : Dir(MakeConfigDir()),
        Image(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
              QImage::Format_ARGB32_Premultiplied) {
    C.Resize(Image.width(), Image.height());
    BusyGame(C);
  }
  ~TBusyTable() {
    C.FlushFiles();
    std::filesystem::remove_all(Dir);
  }
  // As the window does before it shows: the first frame and every face of
  // the sizes in use made ahead.
  void Prepare(TLclGfx& gfx) {
    for (const TCardSize& s : CardSizesInUse(C.Layout())) gfx.ExpectCardSize(s.W, s.H, 1.0);
    gfx.Prepare(Image, [&](TGfx& g) { Render(g, C); });
  }

  std::string Dir;  // first: the controller finds its settings there
  TDravController C;
  QImage Image;

private:
  static std::string MakeConfigDir() {
    char tmpl[] = "/tmp/vaskel-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    return dir;
  }
};

void BM_RenderBusyFrame(benchmark::State& state) {
  TBusyTable table(state);
  TLclGfx gfx;
  table.Prepare(gfx);
  std::vector<double> ms;
  for (auto _ : state) {
    QPainter painter(&table.Image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    gfx.Canvas = &painter;
    const auto t0 = std::chrono::steady_clock::now();
    Render(gfx, table.C);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["best_ms"] = ms.front();  // the least disturbed by a noisy machine
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["worst_ms"] = ms.back();
}
BENCHMARK(BM_RenderBusyFrame)->Args({1100, 760})->Args({2560, 1440})->Unit(benchmark::kMillisecond);

// The first frame and every face of the sizes in use, made before the
// window shows: how long the user waits for it at start.
void BM_PrepareFirstFrame(benchmark::State& state) {
  TBusyTable table(state);
  for (auto _ : state) {
    TLclGfx gfx;
    table.Prepare(gfx);
  }
}
BENCHMARK(BM_PrepareFirstFrame)
    ->Args({1100, 760})
    ->Args({2560, 1440})
    ->Unit(benchmark::kMillisecond);

}  // namespace
