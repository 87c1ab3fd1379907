// Past games: the list of records on its parchment panel, set in columns
// (date, players, result, length), and the replay's bar under the table's
// log: which move the table stands after, the slider over the moves, and
// the step buttons' symbols.
#include <algorithm>
#include <string>

#include "DravPalette.h"
#include "DravRender.h"
#include "PastRows.h"
#include "ReplayBar.h"

namespace {

constexpr TColor Ink = palette::Ink;
constexpr TColor QuietInk = palette::QuietInk;
constexpr TColor TitleRed = palette::Red;
constexpr TColor RowFace = palette::Paper;
constexpr TColor RowEdge = 0xB5A27C;
constexpr TColor Picked = palette::Gold;
constexpr TColor Notice = palette::LobbyNotice;
constexpr TColor Cream = palette::Cream;
constexpr TColor Track = 0x2A2F36;
constexpr TColor TrackEdge = 0x55657A;
constexpr TColor Gold = palette::Gold;
constexpr TColor CaptionGrey = palette::Grey;

// A row's columns: the date and the length as wide as they need, the
// players and the result sharing the rest. Each stays on one line: a long
// name shrinks, and past the floor ends in an ellipsis, rather than wrapping.
constexpr double PlayersShare = 0.56;

void DrawPastRow(const TRenderContext& c, const TRegion& r, const TPastRowText& text) {
  TGfx& g = *c.Gfx;
  const TRectF& q = r.Rect;
  if (r.On) {
    g.FillRoundRect(q.X, q.Y, q.W, q.H, 8, Picked);
  } else {
    g.FillRoundRect(q.X, q.Y, q.W, q.H, 8, RowFace);
    g.StrokeRoundRect(q.X + 0.5, q.Y + 0.5, q.W - 1, q.H - 1, 8, 1.5, RowEdge);
  }
  const double u = c.Ctl->Layout().Ui;
  const double size = std::max(12.0, std::min(0.38 * q.H, 1.25 * c.Ctl->Layout().Font));
  const double pad = 10 * u, gap = 12 * u;
  const double lineY = q.Y + q.H / 2 - 0.65 * size, lineH = 1.3 * size;
  const double dateW = g.TextWidth(text.Date, size, true);
  // As wide as the longest game needs, so that the columns line up.
  const double lengthW = g.TextWidth("0000 moves", size, false);
  const double left = q.X + pad + dateW + gap, right = q.X + q.W - pad - lengthW - gap;
  const double playersW = PlayersShare * (right - left);
  g.Text(q.X + pad, q.Y + q.H / 2, text.Date, size, Ink, taLeft, true);
  DrawFitted(g, RectF(left, lineY, playersW - gap, lineH), text.Players, size, Ink, taLeft, false);
  DrawFitted(g, RectF(left + playersW, lineY, right - left - playersW, lineH), text.Result, size, Ink, taLeft,
             false);
  g.Text(q.X + q.W - pad, q.Y + q.H / 2, text.Length, size, Ink, taRight, false);
}

// The symbols of the step buttons, s about a quarter of the button's height.
void Triangle(TGfx& g, double tipX, double cy, double s, int32_t dir, TColor color) {
  g.FillPolygon({PointF(tipX, cy), PointF(tipX - dir * 1.5 * s, cy - s), PointF(tipX - dir * 1.5 * s, cy + s)},
                color);
}

void Bar(TGfx& g, double x, double cy, double s, TColor color) {
  g.FillRect(x - 0.2 * s, cy - s, 0.4 * s, 2 * s, color);
}

void DrawStepSymbol(TGfx& g, const TRegion& r, double cx, double cy, double s, TColor color) {
  switch (r.Action.Kind) {
    case acReplayStart:
      Bar(g, cx - 1.6 * s, cy, s, color);
      Triangle(g, cx - 1.3 * s, cy, s, -1, color);
      Triangle(g, cx + 0.2 * s, cy, s, -1, color);
      break;
    case acReplayBack:
      Triangle(g, cx - 0.9 * s, cy, s, -1, color);
      Bar(g, cx + 0.9 * s, cy, s, color);
      break;
    case acReplayPlay:
      if (r.On) {  // playing: the pause symbol
        g.FillRect(cx - 0.75 * s, cy - s, 0.5 * s, 2 * s, color);
        g.FillRect(cx + 0.25 * s, cy - s, 0.5 * s, 2 * s, color);
      } else {
        Triangle(g, cx + 0.8 * s, cy, 1.1 * s, 1, color);
      }
      break;
    case acReplayForward:
      Bar(g, cx - 0.9 * s, cy, s, color);
      Triangle(g, cx + 0.9 * s, cy, s, 1, color);
      break;
    case acReplayEnd:
      Triangle(g, cx - 0.2 * s, cy, s, 1, color);
      Triangle(g, cx + 1.3 * s, cy, s, 1, color);
      Bar(g, cx + 1.6 * s, cy, s, color);
      break;
    default: break;
  }
}

const char* WhereText(TPastWhere where) {
  switch (where) {
    case pwOnline: return "Played online";
    case pwWatched: return "Watched online";
    default: return "Played offline";
  }
}

}  // namespace

void DrawStepButton(const TRenderContext& c, const TRegion& r, TColor face, TColor edge, TColor ink) {
  TGfx& g = *c.Gfx;
  const TRectF& q = r.Rect;
  g.FillRoundRect(q.X, q.Y, q.W, q.H, 8, face);
  g.StrokeRoundRect(q.X + 0.5, q.Y + 0.5, q.W - 1, q.H - 1, 8, 1.5, edge);
  DrawStepSymbol(g, r, q.X + q.W / 2, q.Y + q.H / 2, 0.2 * std::min(q.H, 0.8 * q.W), ink);
}

void DrawPastList(const TRenderContext& c) {
  TGfx& g = *c.Gfx;
  const TDravController& ctl = *c.Ctl;
  const TLayout& lay = ctl.Layout();
  g.FillRect(0, 0, lay.Width, lay.Height, WindowBackground);
  const TLobbyRows rows = PastListGeometry(lay);
  const TColumn& col = rows.Col;
  const double u = lay.Ui, R = rows.R;
  const TPastList& list = ctl.PastList();

  // The panel holds the whole list's height whatever it holds now, so that
  // the buttons stay put; the notice under them may take it further down.
  TBox b{col.L, rows.Y - 1.6 * R, col.L + col.C, PastButtonsY(rows) + R};
  const TFitted notice = FitText(g, list.Notice, std::max(12.0, 0.4 * R), false, col.Full(), 3 * R);
  if (!list.Notice.empty()) b.MaxY += LineSpacing * notice.Size * static_cast<double>(notice.Lines.size());
  b.MaxY += 0.3 * R;
  DrawScreenPanel(g, b);
  DrawFitted(g, RectF(b.MinX + 24 * u, b.MinY + 0.3 * R, col.C - 48 * u, R), "Past games",
             std::min(38.0 * u, 0.95 * R), TitleRed, taCenter, true);

  const int32_t count = static_cast<int32_t>(list.Entries.size());
  if (count > PastListRows) {
    const std::string shown = std::to_string(list.Top + 1) + " to " +
                              std::to_string(std::min(count, list.Top + PastListRows)) + " of " +
                              std::to_string(count);
    DrawFitted(g, RectF(col.LeftX(), rows.Y - 0.62 * R, col.Full(), 0.6 * R), shown, 0.38 * R, QuietInk,
               taRight, false);
  }
  if (count == 0) {
    const double size = std::max(12.0, 0.42 * R);
    const double mid = col.L + col.C / 2;
    g.Text(mid, rows.Y + 1.5 * R, "No past games yet.", size, Ink, taCenter, false);
    DrawFitted(g, RectF(col.LeftX(), rows.Y + 2 * R, col.Full(), 0.8 * R),
               "Every game you finish is kept here to replay.", size, Ink, taCenter, false);
  }
  for (int32_t i = 0; i < ctl.RegionCount(); ++i) {
    const TRegion& r = ctl.GetRegion(i);
    if (r.Action.Kind == acPastRow)
      DrawPastRow(c, r, PastRowText(list.Entries[static_cast<size_t>(r.Action.Index)].Summary));
    else
      DrawRegion(c, r);
  }
  if (!list.Notice.empty())
    DrawLines(g, col.LeftX(), PastButtonsY(rows) + R + 0.2 * R, notice, Notice, taLeft, false);
}

void DrawReplayBar(const TRenderContext& c) {
  TGfx& g = *c.Gfx;
  const TDravController& ctl = *c.Ctl;
  const TReplayTable* t = ctl.Replay();
  if (!t) return;
  const TReplayBar bar = ReplayBarLayout(ctl.Layout());
  const TRectF& cap = bar.Caption;
  const double size = 0.8 * cap.H;
  const std::string at = "Move " + std::to_string(t->At()) + " of " + std::to_string(t->Moves());
  const double atW = g.TextWidth(at, size, true);
  g.Text(cap.X + 2, cap.Y + cap.H / 2, at, size, Cream, taLeft, true);
  DrawFitted(g, RectF(cap.X + atW + 16, cap.Y, cap.W - atW - 18, cap.H), WhereText(t->Replayed().Where), size,
             CaptionGrey, taRight, false);

  // The track, the part played in gold, and the knob where the table stands.
  const TRectF& s = bar.Slider;
  const double r = SliderKnob(s), cy = s.Y + s.H / 2, th = 0.3 * s.H;
  const double knob = SliderX(s, t->At(), t->Moves());
  g.FillRoundRect(s.X + r - th / 2, cy - th / 2, s.W - 2 * r + th, th, th / 2, Track);
  g.StrokeRoundRect(s.X + r - th / 2, cy - th / 2, s.W - 2 * r + th, th, th / 2, 1, TrackEdge);
  if (knob > s.X + r) g.FillRoundRect(s.X + r - th / 2, cy - th / 2, knob - s.X - r + th, th, th / 2, Gold);
  g.FillCircle(knob, cy, r, Gold);
  g.StrokeCircle(knob, cy, r, 2, Cream);
}
