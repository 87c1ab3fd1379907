/*
 * Stateless helpers that build points and rectangles, hit-test them, and pack or mix colours
 * channel by channel.
 */
#include "DravGfx.h"

#include <cmath>

TPointF PointF(double x, double y) { return TPointF{x, y}; }

TRectF RectF(double x, double y, double w, double h) { return TRectF{x, y, w, h}; }

bool PtInRectF(const TRectF& r, double x, double y) {
  return r.X <= x && x < r.X + r.W && r.Y <= y && y < r.Y + r.H;
}

// Channels must be 0..255; a larger one spills into its neighbour.
TColor Rgb(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }

TColor Blend(TColor a, TColor b, double t) {
  TColor out = 0;
  for (int shift = 16; shift >= 0; shift -= 8) {
    const double ca = (a >> shift) & 255, cb = (b >> shift) & 255;
    const double v = std::nearbyint(ca + (cb - ca) * t);
    // A t outside 0..1 overshoots: from 200 to 250 at t = 2 gives 300, held at 255.
    out |= static_cast<TColor>(v < 0 ? 0 : v > 255 ? 255 : v) << shift;
  }
  return out;
}
