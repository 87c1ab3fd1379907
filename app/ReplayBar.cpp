/*
 * Stacks a replay's controls upward from the foot of the hand area, and converts between move
 * numbers and knob positions. SliderX and SliderMove must use the same inset track, or a click
 * would pick another move than the knob shows.
 */
#include "ReplayBar.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double Gap = 8;

}  // namespace

TReplayBar ReplayBarLayout(const TLayout& lay) {
  TReplayBar b;
  const TRectF& h = lay.Hand;
  const double rowH = lay.Buttons.H;
  const double captionH = std::max(14.0, 1.7 * lay.Font);
  const double sliderH = 0.8 * rowH;
  // From the footer up: the buttons, the slider, the caption.
  const double stepsY = h.Y + h.H - rowH;
  const double sliderY = stepsY - Gap - sliderH;
  const double captionY = sliderY - captionH;
  b.Top = captionY - Gap;
  b.Caption = RectF(h.X, captionY, h.W, captionH);
  b.Slider = RectF(h.X, sliderY, h.W, sliderH);
  // Five steps and the speed, a little wider, side by side.
  const double unit = (h.W - 5 * Gap) / 6.4;
  double x = h.X;
  for (TRectF& r : b.Steps) {
    r = RectF(x, stepsY, unit, rowH);
    x += unit + Gap;
  }
  // Takes the 1.4 units left over: at h.W 360 a unit is 50, x reaches 290 and this is 70 wide.
  b.Speed = RectF(x, stepsY, h.X + h.W - x, rowH);
  return b;
}

double SliderX(const TRectF& slider, int32_t move, int32_t moves) {
  const double r = SliderKnob(slider);
  const double share = moves > 0 ? static_cast<double>(std::clamp(move, 0, moves)) / moves : 0.0;
  return slider.X + r + share * (slider.W - 2 * r);
}

int32_t SliderMove(const TRectF& slider, double x, int32_t moves) {
  const double r = SliderKnob(slider);
  const double track = slider.W - 2 * r;
  // A band no wider than the knob leaves no track to divide by.
  if (moves <= 0 || track <= 0) return 0;
  const double share = std::clamp((x - slider.X - r) / track, 0.0, 1.0);
  // Nearest move: share 0.26 of 10 moves gives 3.
  return static_cast<int32_t>(std::lround(share * moves));
}
