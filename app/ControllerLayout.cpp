// The table's geometry: where the board, the panel and the cards go for a
// window size, and how board units map to pixels with the user's seat at
// the bottom.
#include <algorithm>

#include "DravController.h"

namespace {

constexpr double Gap = 8;

// When the bounds cross, lo wins: the button height in LayoutPanel stays at 30 even if 44 * Ui
// falls below that.
double Clamp(double v, double lo, double hi) { return std::max(lo, std::min(hi, v)); }

}  // namespace

void TDravController::ComputeLayout() {
  TLayout& L = FLayout;
  const double W = L.Width, H = L.Height;
  // Both arrangements are sized first and the one with the larger board wins, a tie going to
  // landscape. The 36 is three margins of 12. At 1280 by 720, side is 435.2, sL is 696 and sP is
  // 424.8, so the panel goes beside the board.
  const double side = Clamp(0.34 * W, 300, 560);
  const double sL = std::min(W - side - 36, H - 24);
  const double below = std::max(190.0, 0.36 * H);
  const double sP = std::min(H - below - 36, W - 24);
  L.Landscape = sL >= sP;
  double S;
  if (L.Landscape) {
    S = std::max(200.0, sL);
    L.BoardX = 12;
    L.BoardY = (H - S) / 2;
    L.Panel = RectF(S + 24, 12, W - S - 36, H - 24);
  } else {
    S = std::max(200.0, sP);
    L.BoardX = (W - S) / 2;
    L.BoardY = 12;
    L.Panel = RectF(12, S + 24, W - 24, H - S - 36);
  }
  L.Scale = S / 1000;
  L.Board = RectF(L.BoardX, L.BoardY, S, S);
  L.Font = std::max(9.0, std::min(W, H) / 55);
  L.Ui = UiScale(W, H);
  // Comes last because it reads the Panel, Landscape, Font and Ui set above.
  LayoutPanel();
}

void TDravController::LayoutPanel() {
  TLayout& L = FLayout;
  const TRectF P = L.Panel;
  const double bh = Clamp(3.2 * L.Font, 30, 44 * L.Ui);
  const double fh = 2.2 * L.Font;
  double y = P.Y;
  if (L.Landscape) {
    L.Title = RectF(P.X, y, P.W, 3.6 * L.Font);
    y += 3.6 * L.Font + 4;
  } else {
    L.Title = RectF(P.X, y, P.W, 0);
  }
  L.Buttons = RectF(P.X, y, P.W, bh);
  y += bh + Gap;
  const double ih = L.Landscape ? 5.2 * L.Font : 11 * L.Font;
  L.Info = RectF(P.X, y, P.W, ih);
  y += ih + Gap;
  L.Footer = RectF(P.X, P.Y + P.H - fh, P.W, fh);
  // The floor of 40 keeps the card sizes below positive when the panel is too short for its other
  // rows.
  const double hh = std::max(40.0, L.Footer.Y - Gap - y);
  L.Hand = RectF(P.X, y, P.W, hh);

  double w5 = (P.W - 4 * Gap) / 5, h5 = w5 * CardRatio;
  if (h5 > hh) {
    h5 = hh;
    w5 = h5 / CardRatio;
  }
  double w3 = (P.W - 2 * Gap) / 3, h3 = w3 * CardRatio;
  if (2 * h3 + Gap > hh) {
    h3 = (hh - Gap) / 2;
    w3 = h3 / CardRatio;
  }
  // Both sizes already fit the hand's height here. Two rows of three must make the cards over 15%
  // wider to be preferred to a single row of five.
  if (w3 > 1.15 * w5) {
    L.CardCols = 3;
    L.CardW = w3;
    L.CardH = h3;
  } else {
    L.CardCols = 5;
    L.CardW = w5;
    L.CardH = h5;
  }
  if (L.CardW > 14 * L.Font) {
    L.CardW = 14 * L.Font;
    L.CardH = L.CardW * CardRatio;
  }
  // Height the cards do not need goes to the information area above them.
  const int rows = L.CardCols == 5 ? 1 : 2;
  // One Gap stays free above and below the cards. Info grows by exactly what Hand gives up at its
  // top, so the hand's bottom edge stays put.
  double slack = hh - ((rows - 1) * Gap + rows * L.CardH) - 2 * Gap;
  if (slack > 0) {
    slack = std::min(slack, 16 * L.Font);
    L.Info.H += slack;
    L.Hand = RectF(L.Hand.X, L.Hand.Y + slack, L.Hand.W, L.Hand.H - slack);
  }
}

// Board units have their origin at the board's centre and span -500 to 500. ScreenToBoard is the
// exact inverse, so the two must change together.
TPointF TDravController::BoardToScreen(double bx, double by) const {
  return PointF((bx + 500) * FLayout.Scale + FLayout.BoardX, (by + 500) * FLayout.Scale + FLayout.BoardY);
}

TPointF TDravController::ScreenToBoard(double x, double y) const {
  return PointF((x - FLayout.BoardX) / FLayout.Scale - 500, (y - FLayout.BoardY) / FLayout.Scale - 500);
}

// Each row is centred by its own card count: with 5 cards in 3 columns, slot 4 is row 1, col 1 of
// a row of k = 2.
TRectF TDravController::CardRect(int32_t slot, int32_t count) const {
  const TLayout& L = FLayout;
  const int32_t c = L.CardCols;
  const int32_t row = slot / c, col = slot % c;
  const int32_t rows = (count + c - 1) / c;
  const int32_t k = std::min(c, count - row * c);
  const double rowW = k * L.CardW + (k - 1) * Gap;
  const double totalH = rows * L.CardH + (rows - 1) * Gap;
  const double x0 = L.Hand.X + (L.Hand.W - rowW) / 2;
  const double y0 = L.Hand.Y + std::max(0.0, (L.Hand.H - totalH) / 2);
  return RectF(x0 + col * (L.CardW + Gap), y0 + row * (L.CardH + Gap), L.CardW, L.CardH);
}

TRectF TDravController::OverPanelRect() const {
  const TRectF B = FLayout.Board;
  return RectF(B.X + 0.1 * B.W, B.Y + 0.3 * B.H, 0.8 * B.W, 0.32 * B.H);
}

// The user's seat becomes 0; adding SeatCount keeps the remainder from going negative.
int32_t TDravController::ViewSeat(int32_t seat) const { return (seat - MySeat() + SeatCount) % SeatCount; }

int32_t TDravController::ViewHole(int32_t hole) const { return NormHole(hole - ArmHoles * MySeat()); }

// The result is in board units. A lane index needs no turning, since the owner's seat already
// carries it.
TPointF TDravController::PlacePoint(int32_t marble, TPlace place, int32_t index) const {
  TPt p;
  switch (place) {
    case plBreak: p = BreakPoint(ViewSeat(OwnerOf(marble)), BreakSlot(marble)); break;
    case plRing: p = RingPoint(ViewHole(index)); break;
    case plLane: p = LanePoint(ViewSeat(OwnerOf(marble)), index); break;
    case plHeaven: p = HeavenPoint(); break;
  }
  return PointF(p.X, p.Y);
}
