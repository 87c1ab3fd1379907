// The table's geometry: a square board and a panel beside or below it,
// recomputed on every resize.
#pragma once

#include <algorithm>
#include <cstdint>

#include "DravGfx.h"

struct TLayout {
  int32_t Width = 0;
  int32_t Height = 0;
  bool Landscape = false;  // panel right of the board, else below it
  double BoardX = 0;
  double BoardY = 0;
  double Scale = 0;  // pixels per board unit
  TRectF Board;
  TRectF Panel;
  TRectF Title;  // zero height when not landscape
  TRectF Buttons;
  TRectF Info;
  TRectF Hand;
  TRectF Footer;
  double CardW = 0;
  double CardH = 0;
  int32_t CardCols = 5;  // 5 (one row) or 3 (two rows)
  double Font = 0;       // base text size in pixels
  // How much larger than at 1100 x 760 the panels, buttons and their text
  // are drawn: 1 up to that size, so that small windows keep their layout,
  // and in proportion to the window beyond it, so that a large or dense
  // screen shows the same screens larger rather than lost in the middle.
  double Ui = 1;
};

// The window size the panels are designed at (and the window opens at),
// and the scale for a window.
inline constexpr int32_t DesignWidth = 1100;
inline constexpr int32_t DesignHeight = 760;
inline double UiScale(double width, double height) {
  return std::max(1.0, std::min(width / DesignWidth, height / DesignHeight));
}

// Height over width of a card face.
inline constexpr double CardRatio = 1.4176829268292683;

// The centred column of the online screens, which the chat panel and its
// ticker over them follow: C wide and starting at L, with two buttons side
// by side as halves of it; U is the layout's Ui.
struct TColumn {
  double C = 0;
  double L = 0;
  double U = 1;
  double Full() const { return C - 40 * U; }
  double Half() const { return (C - 40 * U) / 2 - 4 * U; }
  double LeftX() const { return L + 20 * U; }
  double RightX() const { return L + 28 * U + Half(); }
};

inline TColumn ColumnFor(double width, double ui) {
  const double c = width > 520 * ui + 23 ? 520 * ui : width - 24.0;
  return TColumn{c, (width - c) / 2, ui};
}

// The rows of the connect screen and the room list: room for `rows` rows of
// R pixels centred in the window, the first button row at Y (below the
// title), and where "Cancel" goes while a request is under way.
struct TLobbyRows {
  TColumn Col;
  double R = 0;
  double Y = 0;
  TRectF Cancel() const { return RectF(Col.LeftX(), Y + 1.2 * R, Col.Full(), R - 6 * Col.U); }
};

inline TLobbyRows LobbyRows(int32_t width, int32_t height, int32_t rows, double ui) {
  TLobbyRows l;
  l.Col = ColumnFor(width, ui);
  l.R = std::clamp((height - 40) / static_cast<double>(rows), 28.0, 46.0 * ui);
  l.Y = std::max(8.0, (height - rows * l.R) / 2) + 1.6 * l.R;
  return l;
}
