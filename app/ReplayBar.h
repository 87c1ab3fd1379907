// Where a replay's controls go: under the message log, at the foot of the
// side panel (where the hand is in play): a line saying which move the
// table stands after, a slider over the moves, and a row of buttons (to the
// start, back, play or pause, forward, to the end, the speed). The screen's
// regions and the drawing both take their places from here.
#pragma once

#include <array>
#include <cstdint>

#include "Layout.h"

struct TReplayBar {
  TRectF Caption;  // "Move 57 of 312"
  TRectF Slider;   // the band a click on the slider hits
  // To the start, back, play or pause, forward, to the end.
  std::array<TRectF, 5> Steps;
  TRectF Speed;
  double Top = 0;  // the log ends above it
};

TReplayBar ReplayBarLayout(const TLayout& lay);

// The slider's knob stands at this x for the table after `move` of `moves`
// moves; a click at x on the slider goes to the move nearest it.
double SliderX(const TRectF& slider, int32_t move, int32_t moves);
int32_t SliderMove(const TRectF& slider, double x, int32_t moves);
// The knob's radius: the track ends that far inside the band.
inline double SliderKnob(const TRectF& slider) { return 0.32 * slider.H; }
