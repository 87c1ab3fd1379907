// Card faces are the costly part of a frame: drawing one at a cached size,
// the resampling that a new size costs, and making a whole deck ahead (as
// before the window shows, and after a resize).
#include <benchmark/benchmark.h>

#include <QPainter>

#include "LclGfx.h"

namespace {

struct TSurface {
  QImage Image{1100, 760, QImage::Format_ARGB32_Premultiplied};
  QPainter Painter{&Image};
  TLclGfx Gfx;
  TSurface() {
    Painter.setRenderHint(QPainter::Antialiasing);
    Gfx.Canvas = &Painter;
  }
};

void BM_DrawCardCached(benchmark::State& state) {
  TSurface s;
  const double w = static_cast<double>(state.range(0));
  for (int32_t c = 0; c < 52; ++c) s.Gfx.DrawCard(c, 10, 10, w, w * 465 / 328);
  int32_t card = 0;
  for (auto _ : state) s.Gfx.DrawCard(card++ % 52, 10, 10, w, w * 465 / 328);
}
BENCHMARK(BM_DrawCardCached)->Arg(60)->Arg(120)->Unit(benchmark::kMicrosecond);

// Every call at a new size: the face is resampled from the full-size source.
void BM_DrawCardNewSize(benchmark::State& state) {
  TSurface s;
  const double w = static_cast<double>(state.range(0));
  s.Gfx.DrawCard(0, 10, 10, w, w * 465 / 328);  // decode the source once
  int step = 0;
  for (auto _ : state) {
    const double ww = w + (++step % 8);  // more sizes than are kept
    s.Gfx.DrawCard(0, 10, 10, ww, ww * 465 / 328);
  }
}
BENCHMARK(BM_DrawCardNewSize)->Arg(60)->Arg(120)->Arg(170)->Unit(benchmark::kMicrosecond);

// A whole deck at the hand's size at 1100 x 760 and at 2560 x 1440, on the
// threads WarmAllFaces uses.
void BM_WarmDeck(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  for (auto _ : state) {
    TLclGfx gfx;
    gfx.ExpectCardSize(w, h, 1.0);
    gfx.WarmAllFaces();
    benchmark::DoNotOptimize(gfx.FaceCache().Bytes);
  }
}
BENCHMARK(BM_WarmDeck)->Args({119, 169})->Args({364, 516})->Unit(benchmark::kMillisecond);

}  // namespace
