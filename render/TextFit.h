// Text set into the box it is drawn in. Every caption, banner, tag and
// notice follows one rule: drawn at its size when it fits; else shrunk, but
// not below a size that stays readable; else wrapped into as many lines as
// the box holds; and only when even that is not enough, cut short with an
// ellipsis between whole characters.
#pragma once

#include <string>
#include <vector>

#include "DravGfx.h"

// The smallest size a text is shrunk to before it wraps (or is cut): below
// it letters stop being readable; and nor below this share of the size it
// was meant to have, so that a large window's text does not turn into a
// small window's.
inline constexpr double MinTextSize = 10;
inline constexpr double MinTextShare = 0.6;
// Wrapped lines lie this many times their size apart.
inline constexpr double LineSpacing = 1.25;
// U+2026, where a text is cut short.
inline constexpr const char* Ellipsis = "\xE2\x80\xA6";

// The text set into a box width wide and height high, starting from size
// (a text already smaller than minSize is never made larger). Remembered
// in g.Fits, so that drawing it again measures nothing.
TFitted FitText(TGfx& g, const std::string& text, double size, bool bold, double width, double height,
                double minSize = MinTextSize);

// Draws the fitted text in box: its lines centred as a block on the box's
// middle, each at the box's left edge, centre or right edge as align says.
// A text that fits is drawn exactly as g.Text would draw it there.
void DrawFitted(TGfx& g, const TRectF& box, const std::string& text, double size, TColor color,
                TTextAlign align, bool bold, double minSize = MinTextSize);

// Draws fitted lines from the middle of the first, LineSpacing times their
// size apart, for a caller that places a block itself.
void DrawLines(TGfx& g, double x, double firstY, const TFitted& f, TColor color, TTextAlign align,
               bool bold);

// Greedy word wrapping at spaces into lines no wider than maxWidth.
std::vector<std::string> WrapText(TGfx& g, const std::string& text, bool bold, double size,
                                  double maxWidth);

// The whole characters of a word, each with the marks that go with it, so
// that a cut never leaves a mark without its letter or splits one emoji.
std::vector<std::string> Clusters(const std::string& word);

// The text with every word wider than width cut, between whole characters,
// into pieces that fit, separated by spaces.
std::string BreakLongWords(TGfx& g, const std::string& text, double size, double width,
                           bool bold = false);
