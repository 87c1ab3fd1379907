// Frames drawn offscreen through TLclGfx for a controller driven like the
// window drives it; pixels are read back to check what a user would see.
#pragma once

#include <QImage>
#include <QPainter>

#include "ControllerTestUtil.h"
#include "DravRender.h"
#include "LclGfx.h"

namespace testutil {

class RenderHarness : public ControllerHarness {
public:
  // As the window does: the rules text is measured by the drawing.
  RenderHarness() {
    Ctrl->OnMeasureRules = [this](const TLayout& layout) { return RulesScrollLimit(Gfx, layout); };
  }

  // Renders one frame at the controller's current size.
  const QImage& Frame() {
    Image = QImage(Ctrl->Layout().Width, Ctrl->Layout().Height, QImage::Format_ARGB32_Premultiplied);
    Image.fill(Qt::black);
    QPainter painter(&Image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    Gfx.Canvas = &painter;
    Render(Gfx, *Ctrl);
    Gfx.Canvas = nullptr;
    return Image;
  }
  // 0xRRGGBB of a pixel of the last frame.
  TColor At(double x, double y) const {
    return Image.pixel(static_cast<int>(x), static_cast<int>(y)) & 0xFFFFFF;
  }
  // The pixel at a board point of the last frame.
  TColor AtBoard(double bx, double by) const {
    const TPointF p = Ctrl->BoardToScreen(bx, by);
    return At(p.X, p.Y);
  }
  // Saves the last frame, for looking at it while writing a test.
  void Save(const char* path) const { Image.save(path); }

  TLclGfx Gfx;
  QImage Image;
};

// Largest per-channel difference between two colours.
inline int ColourDistance(TColor a, TColor b) {
  int d = 0;
  for (int s = 0; s <= 16; s += 8) {
    const int x = static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255);
    d = std::max(d, x < 0 ? -x : x);
  }
  return d;
}

}  // namespace testutil
