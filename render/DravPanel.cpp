// The side panel beside or below the board (title, play bar, message log,
// hand, footer), the drawing of a clickable region, and word wrapping.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "DravRender.h"
#include "DravPalette.h"
#include "ReplayBar.h"
#include "VaskelVersion.h"

namespace {

constexpr TColor Gold = palette::Gold;
constexpr TColor VersionGrey = 0x7B8590;
constexpr TColor LogNewest = 0xE9E2D0;
constexpr TColor LogOlder = 0x8B94A3;
constexpr TColor FooterGrey = palette::Grey;
constexpr TColor CardShadow = palette::Shade;
constexpr TColor CardShade = 0x10141A;
constexpr TColor PlayableFrame = 0x5F7A5C;
constexpr TColor NoteRed = palette::Maroon;
constexpr TColor Cream = palette::Cream;  // button text, note text, icons
constexpr TColor ButtonFace = palette::Slate;
constexpr TColor ButtonFaceOff = 0x2A2F36;
constexpr TColor ButtonEdge = 0x55657A;
constexpr TColor ButtonTextOff = 0x7B8088;
constexpr TColor PaperFace = palette::Paper;  // check box, unchosen option
constexpr TColor Ink = palette::Ink;
constexpr TColor InkOff = 0xA39A86;
constexpr TColor OptionEdge = 0xB5A27C;
constexpr TColor Red = palette::Red;  // tick, muted cross, unread dot

enum TLogKind { lkStatus, lkNewest, lkOlder };

struct TLogLine {
  std::string Text;
  TLogKind Kind;
};

// A caption centred in its region, kept 5 pixels clear of its sides.
void CentredCaption(TGfx& g, const TRectF& r, const std::string& caption, double size,
                    TColor color, bool bold) {
  DrawFitted(g, RectF(r.X + 5, r.Y, r.W - 10, r.H), caption, size, color, taCenter, bold);
}

void ButtonBack(TGfx& g, const TRectF& r, bool enabled) {
  g.FillRoundRect(r.X, r.Y, r.W, r.H, 8, enabled ? ButtonFace : ButtonFaceOff);
  g.StrokeRoundRect(r.X + 0.5, r.Y + 0.5, r.W - 1, r.H - 1, 8, 1.5, ButtonEdge);
}

void DrawSpeaker(TGfx& g, bool on, double cx, double cy, double s) {
  const double q = cx - 0.3 * s;
  g.FillPolygon({PointF(q - 1.6 * s, cy - 0.6 * s), PointF(q - 0.7 * s, cy - 0.6 * s),
                 PointF(q + 0.3 * s, cy - 1.5 * s), PointF(q + 0.3 * s, cy + 1.5 * s),
                 PointF(q - 0.7 * s, cy + 0.6 * s), PointF(q - 1.6 * s, cy + 0.6 * s)},
                Cream);
  if (on) {
    // Two sound waves as chevrons, the outer one wider.
    g.Line(q + 0.85 * s, cy - 0.7 * s, q + 1.2 * s, cy, 2.2, Cream);
    g.Line(q + 1.2 * s, cy, q + 0.85 * s, cy + 0.7 * s, 2.2, Cream);
    g.Line(q + 1.4 * s, cy - 1.4 * s, q + 1.95 * s, cy, 2.2, Cream);
    g.Line(q + 1.95 * s, cy, q + 1.4 * s, cy + 1.4 * s, 2.2, Cream);
  } else {
    g.Line(q + 0.9 * s, cy - 0.7 * s, q + 2.1 * s, cy + 0.7 * s, 3, Red);
    g.Line(q + 0.9 * s, cy + 0.7 * s, q + 2.1 * s, cy - 0.7 * s, 3, Red);
  }
}

void DrawChatIcon(TGfx& g, double cx, double cy, double s, bool enabled) {
  const TColor ink = enabled ? Cream : ButtonTextOff;
  g.FillRoundRect(cx - 1.8 * s, cy - 1.5 * s, 3.6 * s, 2.4 * s, 0.7 * s, ink);
  g.FillPolygon({PointF(cx - s, cy + 0.8 * s), PointF(cx - 1.1 * s, cy + 1.8 * s),
                 PointF(cx + 0.3 * s, cy + 0.8 * s)},
                ink);
  for (int32_t i = -1; i <= 1; ++i)
    g.FillCircle(cx + 0.9 * s * i, cy - 0.3 * s, 0.25 * s, enabled ? ButtonFace : ButtonFaceOff);
}

// The newest messages that fit, with the status line under them in gold
// whenever it says something the log does not. A long status shrinks the
// text of the whole log rather than pushing the messages out.
void DrawMessageLog(const TRenderContext& c, const TRectF& area) {
  TGfx& g = *c.Gfx;
  const TDravController& ctl = *c.Ctl;
  const double wrapW = area.W - 4;

  const std::string last = ctl.LogCount() > 0 ? ctl.LogLine(ctl.LogCount() - 1) : std::string();
  const std::string& top = ctl.Texts().Status.empty() ? last : ctl.Texts().Status;

  double size = 1.8 * ctl.Layout().Font;
  for (;;) {
    const double n = static_cast<double>(WrapText(g, top, false, size, wrapW).size());
    if (n * size * 1.25 <= area.H) break;
    // One pixel smaller. A smaller size never wraps into more lines, so the
    // count just measured tells whether it fits now.
    size -= 1;
    if (n * size * 1.25 <= area.H || size < 10) break;
  }
  const double lineH = 1.25 * size;
  const double maxLines = std::trunc(area.H / lineH);

  // Collected from the newest line up.
  std::vector<TLogLine> lines;
  auto take = [&lines](const std::vector<std::string>& wrapped, TLogKind kind) {
    for (auto it = wrapped.rbegin(); it != wrapped.rend(); ++it) lines.push_back({*it, kind});
  };
  if (top != last) take(WrapText(g, top, false, size, wrapW), lkStatus);
  for (int32_t i = ctl.LogCount() - 1; i >= 0; --i) {
    const std::vector<std::string> wrapped = WrapText(g, ctl.LogLine(i), false, size, wrapW);
    if (!lines.empty() && static_cast<double>(lines.size() + wrapped.size()) > maxLines) break;
    take(wrapped, i == ctl.LogCount() - 1 ? lkNewest : lkOlder);
  }
  if (lines.empty()) return;

  const double count = static_cast<double>(lines.size());
  const double y0 = maxLines < 3 ? area.Y : area.Y + area.H - count * lineH;
  for (size_t k = 0; k < lines.size(); ++k) {
    const TLogLine& line = lines[lines.size() - 1 - k];
    const TColor color =
        line.Kind == lkStatus ? Gold : line.Kind == lkNewest ? LogNewest : LogOlder;
    g.Text(area.X + 2, y0 + 0.7 * size + static_cast<double>(k) * lineH, line.Text, size, color,
           taLeft, false);
  }
}

void DrawHand(const TRenderContext& c) {
  TGfx& g = *c.Gfx;
  const TDravController& ctl = *c.Ctl;
  const TDravGame& game = ctl.Game();
  const TLayout& lay = ctl.Layout();
  const int32_t seat = ctl.MySeat();
  const int32_t n = ctl.Watching() ? 0 : game.HandCount(seat);
  const bool canAct = ctl.CanAct();
  const bool noPlay = ctl.NoPlayDiscard();

  for (int32_t i = 0; i < n; ++i) {
    const TRectF r = ctl.CardRect(i, n);
    const bool sel = ctl.Selection().Card == i && canAct;
    const bool playable = ctl.CardPlayable(i);
    const double lift = sel ? 0.07 * r.H : 0;
    const double y = r.Y - lift;

    g.FillRoundRect(r.X + 2, y + 3, r.W, r.H, 0.07 * r.W, CardShadow);
    g.DrawCard(game.HandCard(seat, i), r.X, y, r.W, r.H);
    if ((canAct && !playable) || (noPlay && !sel))
      g.FillRectAlpha(r.X + 0.03 * r.W, y + 0.02 * r.H, 0.94 * r.W, 0.96 * r.H, CardShade, 0.55);
    if (sel)
      g.StrokeRoundRect(r.X - 2, y - 2, r.W + 4, r.H + 4, 0.08 * r.W, 4, Gold);
    else if (canAct && playable && !game.Await())
      g.StrokeRoundRect(r.X - 1, r.Y - 1, r.W + 2, r.H + 2, 0.08 * r.W, 2, PlayableFrame);
  }

  const TRectF& h = lay.Hand;
  const double f = lay.Font;
  if (noPlay) {
    // The note is made wide enough for its words, and the words small
    // enough for the hand, so that they never run over its gold edge.
    const std::string note = "No cards are playable.";
    double size = std::max(12.0, 1.7 * f);
    const double words = g.TextWidth(note, size, true);
    const double d = std::min(h.W - 8, std::max(19 * f, words + 2.4 * f));
    if (words > d - 1.6 * f && d > 1.6 * f) size *= (d - 1.6 * f) / words;
    const double nh = 3.6 * f;
    const double x = h.X + (h.W - d) / 2;
    const double y = h.Y + h.H / 2 - nh / 2;
    g.FillRoundRect(x, y, d, nh, 10, NoteRed);
    g.StrokeRoundRect(x + 1, y + 1, d - 2, nh - 2, 10, 2.5, Gold);
    g.Text(h.X + h.W / 2, h.Y + h.H / 2, note, size, Cream, taCenter, true);
  }
  if (ctl.Watching())
    DrawFitted(g, h, "You are watching", 1.6 * f, FooterGrey, taCenter, false);
  else if (n == 0)
    DrawFitted(g, h, "No cards in hand", 1.6 * f, FooterGrey, taCenter, false);
}

}  // namespace

void DrawPanel(const TRenderContext& c) {
  TGfx& g = *c.Gfx;
  const TDravController& ctl = *c.Ctl;
  const TLayout& lay = ctl.Layout();
  const double f = lay.Font;
  // A window too small for the panel shows the board alone; the panel's
  // lines would otherwise land on top of it.
  if (lay.Panel.H <= 0 || lay.Panel.W <= 0) return;

  if (lay.Landscape) {
    const TRectF& t = lay.Title;
    g.Text(t.X + 2, t.Y + t.H / 2, "vaskel", 3 * f, Gold, taLeft, true);
    g.Text(t.X + t.W - 2, t.Y + t.H / 2, std::string("v") + VaskelVersion, 1.2 * f, VersionGrey, taRight, false);
  }
  for (int32_t i = 0; i < ctl.RegionCount(); ++i) {
    const TRegion& r = ctl.GetRegion(i);
    if (PtInRectF(lay.Panel, r.Rect.X, r.Rect.Y)) DrawRegion(c, r);
  }
  if (ctl.Replay()) {
    // A replay's bar takes the hand's place, and the log reaches down to it.
    const TRectF& info = lay.Info;
    DrawMessageLog(c, RectF(info.X, info.Y, info.W, ReplayBarLayout(lay).Top - info.Y));
    DrawReplayBar(c);
  } else {
    DrawMessageLog(c, lay.Info);
    DrawHand(c);
  }
  if (ctl.InGame()) {
    const TRectF& ft = lay.Footer;
    DrawFitted(g, RectF(ft.X + 2, ft.Y, ft.W - 4, ft.H), ctl.InfoLine(), 1.25 * f, FooterGrey, taLeft,
               false);
  }
}

void DrawRegion(const TRenderContext& c, const TRegion& region) {
  TGfx& g = *c.Gfx;
  const TRectF& r = region.Rect;
  const int32_t focus = c.Ctl->FocusRegion();
  if (focus >= 0 && &c.Ctl->GetRegion(focus) == &region) {
    g.StrokeRoundRect(r.X - 5, r.Y - 5, r.W + 10, r.H + 10, 10, 5, FocusEdge);
    g.StrokeRoundRect(r.X - 4, r.Y - 4, r.W + 8, r.H + 8, 9, 3, FocusRing);
  }
  const double size = std::max(12.0, std::min(0.46 * r.H, 1.7 * c.Ctl->Layout().Font));
  const double cx = r.X + r.W / 2;
  const double cy = r.Y + r.H / 2;

  switch (region.Kind) {
    case rkButton:
      ButtonBack(g, r, region.Enabled);
      CentredCaption(g, r, region.Caption, size, region.Enabled ? Cream : ButtonTextOff, true);
      break;
    case rkToggle: {
      const double e = 0.62 * r.H;
      const double by = r.Y + (r.H - e) / 2;
      const TColor ink = region.Enabled ? Ink : InkOff;
      g.FillRoundRect(r.X, by, e, e, 5, PaperFace);
      g.StrokeRoundRect(r.X + 0.5, by + 0.5, e - 1, e - 1, 5, 2, ink);
      if (region.On) {
        g.Line(r.X + 0.2 * e, cy, r.X + 0.42 * e, cy + 0.22 * e, 3, Red);
        g.Line(r.X + 0.42 * e, cy + 0.22 * e, r.X + 0.82 * e, cy - 0.24 * e, 3, Red);
      }
      DrawFitted(g, RectF(r.X + e + 10, r.Y, r.W - e - 10, r.H), region.Caption, size, ink, taLeft,
                 false);
      break;
    }
    case rkChoice:
      // A group's options stay readable whether or not they can be changed.
      if (region.On) {
        g.FillRoundRect(r.X, r.Y, r.W, r.H, 8, Gold);
        CentredCaption(g, r, region.Caption, size, Ink, true);
      } else {
        g.FillRoundRect(r.X, r.Y, r.W, r.H, 8, PaperFace);
        g.StrokeRoundRect(r.X + 0.5, r.Y + 0.5, r.W - 1, r.H - 1, 8, 2, OptionEdge);
        CentredCaption(g, r, region.Caption, size, Ink, false);
      }
      break;
    case rkSpeaker:
      ButtonBack(g, r, true);
      DrawSpeaker(g, region.On, cx, cy, 0.2 * std::min(r.W, r.H));
      break;
    case rkChat:
      // Greyed while nothing can be said (the connection is lost).
      ButtonBack(g, r, region.Enabled);
      DrawChatIcon(g, cx, cy - 0.04 * r.H, 0.2 * std::min(r.W, r.H), region.Enabled);
      if (region.On) {  // unread lines wait
        g.FillCircle(r.X + r.W - 7, r.Y + 7, 6, Red);
        g.StrokeCircle(r.X + r.W - 7, r.Y + 7, 6, 1.5, Cream);
      }
      break;
    case rkStep:
      DrawStepButton(c, region, region.Enabled ? ButtonFace : ButtonFaceOff, ButtonEdge,
                     region.Enabled ? Cream : ButtonTextOff);
      break;
  }
}
