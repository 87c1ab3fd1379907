// The drawing interface: everything the user sees is composed from these
// thirteen operations, and the layout and hit testing share its value types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ByteCache.h"

struct TPointF {
  double X = 0;
  double Y = 0;
};
using TPointFArray = std::vector<TPointF>;

struct TRectF {
  double X = 0;
  double Y = 0;
  double W = 0;
  double H = 0;
};

enum TTextAlign : int32_t { taLeft, taCenter, taRight };

// 0xRRGGBB; translucency is an argument of FillRectAlpha, never of a colour.
using TColor = uint32_t;

TPointF PointF(double x, double y);
TRectF RectF(double x, double y, double w, double h);
// Left and top edges inside, right and bottom outside; NaN is never inside.
bool PtInRectF(const TRectF& r, double x, double y);
TColor Rgb(uint32_t r, uint32_t g, uint32_t b);
// Channel-wise mix: T = 0 gives A, T = 1 gives B, halves round to even.
TColor Blend(TColor a, TColor b, double t);

// A text as set into a box: its size, and its lines (one unless it had
// to wrap; the last ends in an ellipsis when even that was not enough).
struct TFitted {
  double Size = 0;
  std::vector<std::string> Lines;
};

class TGfx {
public:
  TGfx() = default;
  TGfx(const TGfx&) = delete;
  TGfx& operator=(const TGfx&) = delete;
  virtual ~TGfx() = default;

  virtual void FillRect(double x, double y, double w, double h, TColor color) = 0;
  virtual void FillRectAlpha(double x, double y, double w, double h, TColor color, double alpha) = 0;
  virtual void FillRoundRect(double x, double y, double w, double h, double radius, TColor color) = 0;
  virtual void StrokeRoundRect(double x, double y, double w, double h, double radius, double width,
                               TColor color) = 0;
  virtual void FillCircle(double cx, double cy, double r, TColor color) = 0;
  virtual void StrokeCircle(double cx, double cy, double r, double width, TColor color) = 0;
  virtual void Line(double x1, double y1, double x2, double y2, double width, TColor color) = 0;
  virtual void FillPolygon(const TPointFArray& points, TColor color) = 0;
  // One line of text Size pixels high; Y is the vertical middle of the line.
  virtual void Text(double x, double y, const std::string& s, double size, TColor color,
                    TTextAlign align, bool bold) = 0;
  virtual double TextWidth(const std::string& s, double size, bool bold) = 0;
  // Card code 0..51, the face scaled to fill the rectangle.
  virtual void DrawCard(int32_t card, double x, double y, double w, double h) = 0;
  virtual void SetClip(double x, double y, double w, double h) = 0;
  virtual void ResetClip() = 0;

  // Texts set into their boxes (TextFit.h), each string and box measured
  // once: how a text fits depends only on this surface's fonts.
  static constexpr size_t FitBudget = 256u << 10;
  TByteCache<std::string, TFitted> Fits{FitBudget};
};
