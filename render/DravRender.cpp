// The playing table: board, seat corners, marbles with the catch animation,
// move highlights, the deal banner and the game-over panel, and the frame
// composition that puts them together with the side panel and the screens.
//
// Every length on the board is in board units multiplied by the scale, so
// the table looks the same at every window size. Nothing is remembered
// between frames except scratch storage for polygon vertices.
#include "DravRender.h"
#include "DravPalette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

namespace {

// Like a seat's label, the card it played last grows toward 30 pixels wide
// on a small board, at most 1.6 times.
double SeatCardGrowth(double scale) { return std::clamp(30 / (52 * scale), 1.0, 1.6); }

TCardSize SeatCardSize(double scale) {
  const double m = SeatCardGrowth(scale);
  return {52 * m * scale, 74 * m * scale};
}

constexpr double Pi = std::numbers::pi;

// Fixed colours of the table.
constexpr TColor Wood = palette::Parchment;
constexpr TColor WoodBorder = palette::Walnut;
constexpr TColor Ebony = 0x1D1A19;  // the cross, the star, the medallion rim
constexpr TColor Groove = 0xF1E7CF;
constexpr TColor HoleRim = 0x4D3B2A;
constexpr TColor Shadow = palette::Shadow;
constexpr TColor Tile = palette::Red;
constexpr TColor Maroon = palette::Maroon;
constexpr TColor IdleStart = palette::IdleStart;
constexpr TColor Gold = palette::Gold;
constexpr TColor MyTurn = palette::MyTurn;
constexpr TColor TargetGreen = palette::TargetGreen;
constexpr TColor White = palette::White;
constexpr TColor Cream = palette::Cream;
constexpr TColor CountText = 0xE8D7B8;
constexpr TColor BadgeText = palette::Ink;
constexpr TColor CatchShade = 0x05070A;
constexpr TColor Night = palette::Shade;  // ghost trail tint and game-over shade

// A seat that does not play keeps its corner, faded into the wood.
const TColor IdleTile = Blend(Tile, Wood, 0.55);
const TColor IdleSuit = Blend(Tile, Wood, 0.35);

constexpr double GrooveHalf = 29;  // half the width of the groove, board units
constexpr double MarbleRadius = 18;

// The caught marble stands struck for the first part of the catch, flies
// home until the hop at the end.
constexpr double StruckEnd = 0.18;
constexpr double HopStart = 0.82;

// Vertex storage reused from frame to frame: the hot path draws many
// polygons and need not allocate for any of them.
TPointFArray& Scratch(size_t n) {
  static TPointFArray points;
  points.resize(n);
  return points;
}

double U(const TRenderContext& c, double units) { return units * c.Scale; }

const TDravGame& Game(const TRenderContext& c) { return c.Ctl->Game(); }

// The drawing point of ring hole h, with the user's seat turned to the bottom.
TPt HolePt(const TRenderContext& c, int32_t h) { return RingPoint(c.Ctl->ViewHole(h)); }

// Top-left corner of a seat's corner tile, in board units: the tile fills the
// quarter between the board's margin and the arms of the cross.
void TileCorner(const TRenderContext& c, int32_t seat, double& x0, double& y0) {
  const TPt p = SeatPoint(c.Ctl->ViewSeat(seat));
  x0 = p.X > 0 ? 140 : -486;
  y0 = p.Y > 0 ? 140 : -486;
}

// The groove under a straight row of holes from p to q: as wide as a hole's
// groove disc, with square ends.
void JoinHoles(const TRenderContext& c, TPt p, TPt q) {
  const double x0 = std::min(p.X, q.X) - GrooveHalf, y0 = std::min(p.Y, q.Y) - GrooveHalf;
  const double x1 = std::max(p.X, q.X) + GrooveHalf, y1 = std::max(p.Y, q.Y) + GrooveHalf;
  c.Gfx->FillRect(BX(c, x0), BY(c, y0), U(c, x1 - x0), U(c, y1 - y0), Groove);
}

bool Turns(TPt a, TPt b, TPt c) { return (b.X - a.X) * (c.Y - b.Y) != (b.Y - a.Y) * (c.X - b.X); }

// The groove of the ring and the lanes. Every strip between two neighbouring
// holes covers the square of groove around both, so the groove disc of each
// hole lies inside the strips and consecutive strips in one row merge into
// one rectangle: the ring is drawn as its straight runs from corner to
// corner, each lane as one run from its entry hole to its last hole. This
// gives the same picture with a fifth of the calls.
void DrawGrooves(const TRenderContext& c) {
  std::array<TPt, RingHoles> pts{};
  for (int32_t h = 0; h < RingHoles; ++h) pts[h] = RingPoint(h);
  const auto at = [&](int32_t h) { return pts[static_cast<size_t>(NormHole(h))]; };
  int32_t first = 0;
  while (!Turns(at(first - 1), at(first), at(first + 1))) ++first;
  for (int32_t h = first; h < first + RingHoles;) {
    int32_t end = h + 1;
    while (!Turns(at(end - 1), at(end), at(end + 1))) ++end;
    JoinHoles(c, at(h), at(end));
    h = end;
  }
  for (int32_t side = 0; side < SeatCount; ++side)
    JoinHoles(c, RingPoint(LaneEntryHole(side)), LanePoint(side, LaneHoles - 1));
}

// A hole sunk into the wood, its inside shaded toward the lower right, with
// an optional coloured ring (ringWidth in board units, 0 for none).
void DrawHole(const TRenderContext& c, TPt p, TColor ring, double ringWidth) {
  const double cx = BX(c, p.X), cy = BY(c, p.Y);
  c.Gfx->FillCircle(cx, cy, U(c, 21), HoleRim);
  c.Gfx->FillCircle(cx + U(c, 1.5), cy + U(c, 2), U(c, 17), Shadow);
  if (ringWidth > 0) c.Gfx->StrokeCircle(cx, cy, U(c, 26), ringWidth * c.Scale, ring);
}

// The heart curve, 40 points on a unit of 1/17 of the size, point down.
const std::array<TPointF, 40>& HeartCurve() {
  static const std::array<TPointF, 40> curve = [] {
    std::array<TPointF, 40> a{};
    for (size_t i = 0; i < a.size(); ++i) {
      const double t = static_cast<double>(i + 1) * 2 * Pi / 40;
      const double s = std::sin(t);
      a[i].X = 16 * s * s * s / 17;
      a[i].Y =
          -(13 * std::cos(t) - 5 * std::cos(2 * t) - 2 * std::cos(3 * t) - std::cos(4 * t)) / 17;
    }
    return a;
  }();
  return curve;
}

void FillHeart(TGfx& g, bool pointUp, double cx, double cy, double size, TColor color) {
  const auto& curve = HeartCurve();
  TPointFArray& pts = Scratch(curve.size());
  const double fy = pointUp ? -size : size;
  for (size_t i = 0; i < curve.size(); ++i)
    pts[i] = TPointF{cx + curve[i].X * size, cy + curve[i].Y * fy};
  g.FillPolygon(pts, color);
}

void FillQuad(TGfx& g, TPointF a, TPointF b, TPointF c, TPointF d, TColor color) {
  TPointFArray& pts = Scratch(4);
  pts[0] = a;
  pts[1] = b;
  pts[2] = c;
  pts[3] = d;
  g.FillPolygon(pts, color);
}

// A marble: a dark body with a lighter face set up and left, and a gloss
// spot; lifted marbles grow and cast a shadow down and right.
void DrawMarble(const TRenderContext& c, double x, double y, int32_t seat, double lift) {
  TGfx& g = *c.Gfx;
  const double r = (1 + 0.28 * lift) * U(c, MarbleRadius);
  const TColor light = SeatLight[seat];
  if (lift > 0.01) g.FillCircle(x + U(c, 6 * lift), y + U(c, 6 * lift + 2), 0.95 * r, Shadow);
  g.FillCircle(x, y, r, SeatDark[seat]);
  g.FillCircle(x - 0.05 * r, y - 0.05 * r, 0.88 * r, light);
  g.FillCircle(x - 0.32 * r, y - 0.36 * r, 0.27 * r, Blend(light, White, 0.7));
}

void DrawMarblePass(const TRenderContext& c, bool raised) {
  const TDravController& ctl = *c.Ctl;
  const TDravGame& game = Game(c);
  for (int32_t m = 0; m < MarbleCount; ++m) {
    const int32_t seat = OwnerOf(m);
    if (!game.Setup().IsActive(seat) || ctl.IsStruck(m) || ctl.IsRaised(m) != raised) continue;
    double x = 0, y = 0, lift = 0;
    ctl.MarblePos(m, x, y, lift);
    DrawMarble(c, BX(c, x), BY(c, y), seat, lift);
  }
}

// The board darkens while a catch is shown, most at its middle.
void DrawCatchShade(const TRenderContext& c, double p) {
  const double b = std::min(1.0, p * 1.05);
  const double alpha = 0.5 * std::sin(b * Pi);
  if (alpha > 0.01)
    c.Gfx->FillRectAlpha(BX(c, -500) + U(c, 14), BY(c, -500) + U(c, 14), U(c, 972), U(c, 972),
                         CatchShade, alpha);
}

// Fading copies of the caught marble trailing behind it on its way home.
void DrawCatchTrail(const TRenderContext& c, double p) {
  if (p < StruckEnd || p > HopStart) return;
  const TDravController& ctl = *c.Ctl;
  const TColor light = SeatLight[OwnerOf(ctl.Anim().CatchMarble)];
  const TPointF from = ctl.Anim().CatchFrom, to = ctl.Anim().CatchTo;
  for (int f = 4; f >= 1; --f) {
    double g = (p - StruckEnd) / (HopStart - StruckEnd) - 0.07 * f;
    if (g <= 0) continue;
    g = (3 - 2 * g) * g * g;
    const double x = from.X + (to.X - from.X) * g, y = from.Y + (to.Y - from.Y) * g;
    const double r = (1 + 0.672 * std::sin(g * Pi)) * U(c, MarbleRadius) * (1 - 0.17 * f);
    c.Gfx->FillCircle(BX(c, x), BY(c, y), r, Blend(light, Night, 0.35 + 0.14 * f));
  }
}

// Flash, ring and rays where the marble was hit, in the catcher's colour.
void DrawCatchBurst(const TRenderContext& c, double p) {
  if (p >= 0.5) return;
  TGfx& g = *c.Gfx;
  const TDravController& ctl = *c.Ctl;
  const TColor light = SeatLight[ctl.Anim().CatchSeat & 3];
  const double gx = BX(c, ctl.Anim().CatchFrom.X), gy = BY(c, ctl.Anim().CatchFrom.Y);
  const double a = 2 * p;
  const double e = 1 - (1 - a) * (1 - a);
  if (p < StruckEnd)
    g.FillCircle(gx, gy, U(c, (1 - p / StruckEnd) * 46 + 12), Blend(White, light, 0.25));
  g.StrokeCircle(gx, gy, U(c, 95 * e + 20), U(c, (1 - a) * 13 + 1.5),
                 Blend(White, light, 0.45 * a));
  const double o = U(c, 80 * e + 30);
  const double len = U(c, (1 - a) * 40 + 14);
  const double width = U(c, (1 - a) * 5 + 1);
  const TColor odd = Blend(Gold, light, 0.3);
  for (int i = 0; i < 10; ++i) {
    const double th = i * 36 * Pi / 180 + 0.3;
    const double dx = std::cos(th), dy = std::sin(th);
    g.Line(gx + dx * o, gy + dy * o, gx + dx * (o + len), gy + dy * (o + len), width,
           i % 2 == 0 ? White : odd);
  }
}

void DrawCatchLanding(const TRenderContext& c, double p) {
  if (p <= HopStart) return;
  const TDravController& ctl = *c.Ctl;
  const double v = (p - HopStart) / (1 - HopStart);
  c.Gfx->StrokeCircle(BX(c, ctl.Anim().CatchTo.X), BY(c, ctl.Anim().CatchTo.Y), U(c, 46 * v + 16),
                      U(c, (1 - v) * 7 + 1),
                      Blend(White, SeatLight[OwnerOf(ctl.Anim().CatchMarble)], 0.5));
}

// "SENT HOME!" over the half of the board away from the catch: it springs
// to full size and shrinks again as the marble lands.
void DrawCatchBanner(const TRenderContext& c, double p) {
  if (p <= 0.04 || p >= 0.96) return;
  TGfx& g = *c.Gfx;
  const TDravController& ctl = *c.Ctl;
  const double m = std::min(1.0, p / 0.14);
  double o = 0.78 + 0.22 * (1 - (1 - m) * (1 - m));
  if (p > 0.88) o *= 1 - 0.5 * (p - 0.88) / 0.08;
  const double w = U(c, 600 * o), h = U(c, 112 * o);
  const double x = BX(c, 0);
  const double y = BY(c, ctl.Anim().CatchFrom.Y < 0 ? 250 : -250) - h / 2;
  g.FillRoundRect(x - w / 2, y, w, h, U(c, 26), Maroon);
  g.StrokeRoundRect(x - w / 2 + 1, y + 1, w - 2, h - 2, U(c, 26), U(c, 4),
                    SeatLight[ctl.Anim().CatchSeat & 3]);
  // The words keep inside the banner's edge: the title above its middle,
  // who sent whom (names are long) in the lower part.
  const double inner = w - U(c, 48 * o);
  DrawFitted(g, RectF(x - inner / 2, y + 0.09 * h, inner, 0.5 * h), "SENT HOME!",
             std::max(12.0, U(c, 54 * o)), Gold, taCenter, true);
  DrawFitted(g, RectF(x - inner / 2, y + 0.59 * h, inner, 0.32 * h), ctl.Anim().CatchBanner,
             std::max(10.0, U(c, 27 * o)), Cream, taCenter, false);
}

// The user's turn: the outline of a rounded square drawn clockwise from its
// top-left corner, t from 0 (nothing) to 1 (closed), eased out.
void DrawTurnOutline(TGfx& g, double x, double y, double side, double r, double width, double t) {
  if (t <= 0) return;
  t = std::min(t, 1.0);
  const double e = 1 - (1 - t) * (1 - t);

  std::array<TPointF, 37> pts{};
  size_t n = 0;
  const auto arc = [&](double cx, double cy, double startDeg) {
    for (int i = 1; i <= 8; ++i) {
      const double a = (startDeg + i * 11.25) * Pi / 180;
      pts[n++] = TPointF{cx + r * std::cos(a), cy + r * std::sin(a)};
    }
  };
  pts[n++] = TPointF{x + r, y};
  pts[n++] = TPointF{x + side - r, y};
  arc(x + side - r, y + r, -90);
  pts[n++] = TPointF{x + side, y + side - r};
  arc(x + side - r, y + side - r, 0);
  pts[n++] = TPointF{x + r, y + side};
  arc(x + r, y + side - r, 90);
  pts[n++] = TPointF{x, y + r};
  arc(x + r, y + r, 180);

  double total = 0;
  for (size_t i = 1; i < n; ++i)
    total += std::hypot(pts[i].X - pts[i - 1].X, pts[i].Y - pts[i - 1].Y);
  const double goal = e * total;

  g.FillCircle(pts[0].X, pts[0].Y, width * 0.5, MyTurn);
  double done = 0;
  for (size_t i = 1; i < n; ++i) {
    const TPointF a = pts[i - 1], b = pts[i];
    const double len = std::hypot(b.X - a.X, b.Y - a.Y);
    TPointF end = b;
    const bool last = done + len > goal + 0.001;
    if (last) {
      const double f = len > 0 ? (goal - done) / len : 0;
      end = TPointF{a.X + (b.X - a.X) * f, a.Y + (b.Y - a.Y) * f};
    }
    g.Line(a.X, a.Y, end.X, end.Y, width, MyTurn);
    g.FillCircle(end.X, end.Y, width * 0.5, MyTurn);  // round joins
    if (last) break;
    done += len;
  }
}

// "5 cards  ·  home 2/4  ·  27 s" into a buffer kept between frames.
const std::string& CardLine(const TRenderContext& c, int32_t seat) {
  static std::string line;
  const TDravGame& game = Game(c);
  const int32_t cards = game.HandCount(seat);
  line.clear();
  line += cards == 1 ? "1 card" : std::to_string(cards) + " cards";
  line += "  \xC2\xB7  home ";
  line += std::to_string(game.HomeCount(seat));
  line += '/';
  line += std::to_string(MarblesPerSeat);
  const int32_t secs = c.Ctl->ClockSecs(seat);
  if (secs > 0) {
    line += "  \xC2\xB7  ";
    line += std::to_string(secs);
    line += " s";
  }
  return line;
}

void DrawSeatLabel(const TRenderContext& c, int32_t seat) {
  TGfx& g = *c.Gfx;
  const TDravController& ctl = *c.Ctl;
  const TDravGame& game = Game(c);
  const TPt cp = SeatPoint(ctl.ViewSeat(seat));
  const double cx = cp.X, cy = cp.Y;

  // No turn is marked while the game waits for the server to come back.
  if (ctl.Mode() == mdPlaying && game.Turn() == seat && !game.Over() && !ctl.ConnectionLost()) {
    double x0 = 0, y0 = 0;
    TileCorner(c, seat, x0, y0);
    if (ctl.IsMe(seat))
      DrawTurnOutline(g, BX(c, x0 + 4), BY(c, y0 + 4), U(c, 338), U(c, 38), U(c, 7),
                      ctl.TurnPulse());
    else
      g.StrokeRoundRect(BX(c, x0 + 4), BY(c, y0 + 4), U(c, 338), U(c, 338), U(c, 38), U(c, 7),
                        Gold);
  }

  // On a small board the label grows until its name is 12 pixels high, but
  // never past 1.4 times its own size.
  const double k = std::clamp(12 / (24 * c.Scale), 1.0, 1.4);
  g.FillRoundRect(BX(c, cx - 118 * k), BY(c, cy - 34 * k), U(c, 236 * k), U(c, 68 * k), U(c, 14),
                  Maroon);
  g.FillCircle(BX(c, cx - 98 * k), BY(c, cy - 14 * k), U(c, 9 * k), SeatLight[seat]);
  // The name right of the dot up to the tag's edge, on its middle line, in
  // two lines at most above the counts; the counts on the lower one.
  DrawFitted(g, RectF(BX(c, cx - 80 * k), BY(c, cy - 34 * k), U(c, 190 * k), U(c, 40 * k)),
             ctl.SeatLabel(seat), U(c, 24 * k), Cream, taLeft, true);
  DrawFitted(g, RectF(BX(c, cx - 110 * k), BY(c, cy + 2 * k), U(c, 220 * k), U(c, 24 * k)),
             CardLine(c, seat), U(c, 17 * k), CountText, taCenter, false);

  if (game.Dealer() == seat) {
    g.FillRoundRect(BX(c, cx + 20 * k), BY(c, cy - 56 * k), U(c, 92 * k), U(c, 26 * k), U(c, 8),
                    Gold);
    g.Text(BX(c, cx + 66 * k), BY(c, cy - 43 * k), "DEALER", U(c, 17 * k), BadgeText, taCenter,
           true);
  }

  const int32_t card = ctl.SeatLastCard(seat);
  if (card >= 0) {
    const double m = SeatCardGrowth(c.Scale);
    const double x = BX(c, cx - 26 * m), y = BY(c, cy + 46 * m);
    const TCardSize size = SeatCardSize(c.Scale);
    const double w = size.W, h = size.H;
    g.FillRoundRect(x - 1, y - 1, w + 2, h + 2, U(c, 4), Maroon);
    g.DrawCard(card, x, y, w, h);
  }
}

}  // namespace

// ------------------------------------------------------------- suit symbols

void DrawSuit(TGfx& g, int32_t suit, double cx, double cy, double s, TColor color) {
  switch (suit) {
    case 1:  // diamonds
      FillQuad(g, {cx, cy - s}, {cx + 0.66 * s, cy}, {cx, cy + s}, {cx - 0.66 * s, cy}, color);
      break;
    case 2:  // hearts
      FillHeart(g, false, cx, cy + 0.05 * s, s, color);
      break;
    case 3:  // spades: a heart upside down on a flared stem
      FillHeart(g, true, cx, cy - 0.12 * s, 0.95 * s, color);
      FillQuad(g, {cx - 0.12 * s, cy + 0.15 * s}, {cx + 0.12 * s, cy + 0.15 * s},
               {cx + 0.34 * s, cy + 0.95 * s}, {cx - 0.34 * s, cy + 0.95 * s}, color);
      break;
    case 0:  // clubs: three leaves, a filled middle and a stem
      g.FillCircle(cx, cy - 0.42 * s, 0.4 * s, color);
      g.FillCircle(cx - 0.44 * s, cy + 0.12 * s, 0.4 * s, color);
      g.FillCircle(cx + 0.44 * s, cy + 0.12 * s, 0.4 * s, color);
      g.FillCircle(cx, cy + 0.02 * s, 0.3 * s, color);
      FillQuad(g, {cx - 0.12 * s, cy + 0.1 * s}, {cx + 0.12 * s, cy + 0.1 * s},
               {cx + 0.3 * s, cy + 0.95 * s}, {cx - 0.3 * s, cy + 0.95 * s}, color);
      break;
    default:
      break;
  }
}

// -------------------------------------------------------------------- board

void DrawBoard(const TRenderContext& c) {
  TGfx& g = *c.Gfx;
  const TDravController& ctl = *c.Ctl;
  const TDravGame& game = Game(c);

  g.FillRoundRect(BX(c, -500), BY(c, -500), U(c, 1000), U(c, 1000), U(c, 34), Wood);
  g.StrokeRoundRect(BX(c, -498), BY(c, -498), U(c, 996), U(c, 996), U(c, 33), U(c, 6), WoodBorder);

  for (int32_t s = 0; s < SeatCount; ++s) {
    const TPt p = SeatPoint(ctl.ViewSeat(s));
    double x0 = 0, y0 = 0;
    TileCorner(c, s, x0, y0);
    const bool active = game.Setup().IsActive(s);
    g.FillRoundRect(BX(c, x0), BY(c, y0), U(c, 346), U(c, 346), U(c, 42), active ? Tile : IdleTile);
    g.StrokeRoundRect(BX(c, x0 + 10), BY(c, y0 + 10), U(c, 326), U(c, 326), U(c, 34), U(c, 3),
                      Maroon);
    DrawSuit(g, SeatSuit[s], BX(c, p.X), BY(c, p.Y), U(c, 78), active ? Maroon : IdleSuit);
  }

  g.FillRect(BX(c, -486), BY(c, -140), U(c, 972), U(c, 280), Ebony);
  g.FillRect(BX(c, -140), BY(c, -486), U(c, 280), U(c, 972), Ebony);

  const double mx = BX(c, 0), my = BY(c, 0);
  g.FillCircle(mx, my, U(c, 114), Wood);
  g.StrokeCircle(mx, my, U(c, 114), U(c, 5), Ebony);
  g.StrokeCircle(mx, my, U(c, 98), U(c, 3), Tile);

  // A sixteen-point star with its first point straight up.
  TPointFArray& star = Scratch(16);
  for (size_t j = 0; j < star.size(); ++j) {
    const double a = static_cast<double>(j) * Pi / 8 - Pi / 2;
    const double d = j % 2 == 0 ? 86 : 42;
    star[j] = TPointF{BX(c, d * std::cos(a)), BY(c, d * std::sin(a))};
  }
  g.FillPolygon(star, Ebony);

  DrawGrooves(c);

  for (int32_t h = 0; h < RingHoles; ++h) {
    const TPt p = HolePt(c, h);
    if (IsStartHole(h)) {
      const int32_t s = h / ArmHoles;
      if (game.Setup().IsActive(s))
        DrawHole(c, p, SeatLight[s], 4.5);
      else
        DrawHole(c, p, IdleStart, 2.5);
    } else if (IsShortcutHole(h)) {
      DrawHole(c, p, Gold, 3.5);
    } else {
      DrawHole(c, p, 0, 0);
    }
  }
  for (int32_t s = 0; s < SeatCount; ++s) {
    const int32_t side = ctl.ViewSeat(s);
    const bool active = game.Setup().IsActive(s);
    for (int32_t k = 0; k < LaneHoles; ++k) DrawHole(c, LanePoint(side, k), SeatLight[s], active ? 2.5 : 0);
  }
  // A seat that does not play has no break area at all.
  for (int32_t s = 0; s < SeatCount; ++s) {
    if (!game.Setup().IsActive(s)) continue;
    const int32_t side = ctl.ViewSeat(s);
    for (int32_t k = 0; k < MarblesPerSeat; ++k) DrawHole(c, BreakPoint(side, k), SeatLight[s], 3);
  }
  DrawHole(c, HeavenPoint(), Gold, 4);

  // A small gold arrow outside each shortcut hole, pointing at heaven.
  for (int32_t arm = 0; arm < SeatCount; ++arm) {
    const TPt p = HolePt(c, ShortcutHole(arm));
    const double ox = 1.3 * p.X, oy = 1.3 * p.Y;
    const double a = std::atan2(-static_cast<double>(p.Y), -static_cast<double>(p.X));
    TPointFArray& tri = Scratch(3);
    tri[0] = TPointF{BX(c, ox + 15 * std::cos(a)), BY(c, oy + 15 * std::sin(a))};
    tri[1] = TPointF{BX(c, ox + 11 * std::cos(a + 2.5)), BY(c, oy + 11 * std::sin(a + 2.5))};
    tri[2] = TPointF{BX(c, ox + 11 * std::cos(a - 2.5)), BY(c, oy + 11 * std::sin(a - 2.5))};
    g.FillPolygon(tri, Gold);
  }
}

// ------------------------------------------------------------ seat corners

void DrawCorners(const TRenderContext& c) {
  const TDravGame& game = Game(c);
  for (int32_t s = 0; s < SeatCount; ++s)
    if (game.Setup().IsActive(s)) DrawSeatLabel(c, s);
}

// ------------------------------------------------------------------ marbles

void DrawMarbles(const TRenderContext& c) {
  const double p = c.Ctl->CatchProgress();
  DrawMarblePass(c, false);
  if (p >= 0) {
    DrawCatchShade(c, p);
    DrawCatchTrail(c, p);
  }
  // The moving marbles, and the one that has just landed on a catch, above
  // all others and above the shade.
  DrawMarblePass(c, true);
  if (p >= 0) {
    DrawCatchBurst(c, p);
    DrawCatchLanding(c, p);
    DrawCatchBanner(c, p);
  }
}

// --------------------------------------------------------------- highlights

void DrawTableFocus(const TRenderContext& c);

void DrawHighlights(const TRenderContext& c) {
  const TDravController& ctl = *c.Ctl;
  if (!ctl.CanAct()) return;
  TGfx& g = *c.Gfx;
  for (int32_t m = 0; m < MarbleCount; ++m) {
    if (!ctl.IsLit(m)) continue;
    double x = 0, y = 0, lift = 0;
    ctl.MarblePos(m, x, y, lift);
    if (m == ctl.Selection().Marble)
      g.StrokeCircle(BX(c, x), BY(c, y), U(c, 27), U(c, 5), Gold);
    else
      g.StrokeCircle(BX(c, x), BY(c, y), U(c, 26), U(c, 4), White);
  }
  for (int32_t i = 0; i < ctl.TargetCount(); ++i) {
    const TTarget& t = ctl.GetTarget(i);
    const double x = BX(c, t.X), y = BY(c, t.Y);
    if (ctl.IsHintTarget(t.Move)) {
      g.StrokeCircle(x, y, U(c, 30), U(c, 6), Gold);
      g.FillCircle(x, y, U(c, 9), Gold);
    } else {
      g.StrokeCircle(x, y, U(c, 27), U(c, 5), TargetGreen);
      g.FillCircle(x, y, U(c, 8), TargetGreen);
    }
  }
  DrawTableFocus(c);
}

// Just outside the lit or hinted ring it marks, so that both stay visible.
void DrawTableFocus(const TRenderContext& c) {
  const TDravController& ctl = *c.Ctl;
  if (!ctl.FocusShown() || ctl.Focus().Kind == fkRegion) return;
  double x = 0, y = 0, lift = 0;
  if (ctl.Focus().Kind == fkMarble) {
    ctl.MarblePos(ctl.Focus().Marble, x, y, lift);
  } else {
    x = ctl.GetTarget(ctl.Focus().Target).X;
    y = ctl.GetTarget(ctl.Focus().Target).Y;
  }
  TGfx& g = *c.Gfx;
  g.StrokeCircle(BX(c, x), BY(c, y), U(c, 37), U(c, 8), FocusEdge);
  g.StrokeCircle(BX(c, x), BY(c, y), U(c, 37), U(c, 5), FocusRing);
}

// ------------------------------------------------------- banners and panels

void DrawDealBanner(const TRenderContext& c) {
  const std::string text = c.Ctl->DealBannerText();
  if (text.empty()) return;
  TGfx& g = *c.Gfx;
  const TRectF& b = c.Ctl->Layout().Board;
  const double font = c.Ctl->Layout().Font;
  const double bh = std::min(0.16 * b.H, 5.5 * font);
  const double bw = std::min(6.5 * bh, 0.6 * b.W);
  const double bx = b.X + (b.W - bw) / 2, by = b.Y + (b.H - bh) / 2;
  g.FillRoundRect(bx, by, bw, bh, 18, Wood);
  g.StrokeRoundRect(bx + 3, by + 3, bw - 6, bh - 6, 15, 4, Gold);
  DrawFitted(g, RectF(bx + 12, by, bw - 24, bh), text, 0.46 * bh, Tile, taCenter, true);
}

// A panel over the board, the board shaded beneath it.
void DrawBoardPanel(const TRenderContext& c, const TRectF& r) {
  TGfx& g = *c.Gfx;
  const TRectF& b = c.Ctl->Layout().Board;
  g.FillRectAlpha(b.X + 4, b.Y + 4, b.W - 8, b.H - 8, Night, 0.5);
  g.FillRoundRect(r.X, r.Y, r.W, r.H, 22, Wood);
  g.StrokeRoundRect(r.X + 3, r.Y + 3, r.W - 6, r.H - 6, 19, 4, Gold);
}

void DrawOverPanel(const TRenderContext& c) {
  TGfx& g = *c.Gfx;
  const TDravController& ctl = *c.Ctl;
  const TRectF r = ctl.OverPanelRect();
  DrawBoardPanel(c, r);
  // Two names of a team may need two lines: the band above the buttons,
  // centred where one line goes.
  DrawFitted(g, RectF(r.X + 16, r.Y + 0.05 * r.H, r.W - 32, 0.5 * r.H), ctl.WinText(),
             std::min(r.W / 9, 4 * ctl.Layout().Font), Tile, taCenter, true);
}

// The lost connection: the board shaded as under the game-over panel, and
// the panel's words fitted to the band above its buttons.
void DrawLostPanel(const TRenderContext& c) {
  TGfx& g = *c.Gfx;
  const TDravController& ctl = *c.Ctl;
  const TRectF r = ctl.LostPanelRect();
  DrawBoardPanel(c, r);
  const double size = std::max(12.0, std::min(r.H / 7, 2.4 * ctl.Layout().Font));
  DrawFitted(g, RectF(r.X + 0.07 * r.W, r.Y + 0.08 * r.H, 0.86 * r.W, 0.5 * r.H), ctl.LostText(), size, Tile,
             taCenter, true);
  for (int32_t i = 0; i < ctl.RegionCount(); ++i) {
    const TRegion& reg = ctl.GetRegion(i);
    if (PtInRectF(r, reg.Rect.X + 1, reg.Rect.Y + 1)) DrawRegion(c, reg);
  }
}

// -------------------------------------------------------------------- frame

std::vector<TCardSize> CardSizesInUse(const TLayout& lay) {
  return {SeatCardSize(lay.Scale), {lay.CardW, lay.CardH}};
}

void Render(TGfx& gfx, const TDravController& ctl) {
  const TLayout& lay = ctl.Layout();
  TRenderContext c;
  c.Gfx = &gfx;
  c.Ctl = &ctl;
  c.Scale = lay.Scale;
  c.BoardX = lay.BoardX;
  c.BoardY = lay.BoardY;

  gfx.FillRect(0, 0, lay.Width, lay.Height, WindowBackground);

  // The rules cover every mode.
  if (ctl.Rules().Open) {
    DrawRules(c);
    return;
  }
  if (ctl.Mode() == mdOnline) {
    if (!ctl.InRoom()) {
      DrawLobby(c);
      return;
    }
    DrawRoom(c);
    DrawChat(c);  // over the room, as over the table
    return;
  }
  if (ctl.Mode() == mdMenu) {
    DrawMenu(c);
    return;
  }
  if (ctl.Mode() == mdPast) {
    DrawPastList(c);
    return;
  }

  DrawBoard(c);
  DrawCorners(c);
  DrawMarbles(c);
  DrawHighlights(c);
  DrawPanel(c);
  DrawDealBanner(c);

  if (ctl.ConnectionLost()) DrawLostPanel(c);
  if (ctl.OverPanelShown()) {
    DrawOverPanel(c);
    // The panel's own buttons; those of the side panel came with it above.
    const TRectF over = ctl.OverPanelRect();
    for (int32_t i = 0; i < ctl.RegionCount(); ++i) {
      const TRegion& r = ctl.GetRegion(i);
      if (PtInRectF(over, r.Rect.X + 1, r.Rect.Y + 1)) DrawRegion(c, r);
    }
  }

  // Last, above everything else: the open panel shades the whole table.
  DrawChat(c);
}
