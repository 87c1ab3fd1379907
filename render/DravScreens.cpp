// The full-window screens drawn around the controller's buttons: the title
// menu with its row labels, and the scrolling rules text; also the panel,
// bounds and labels that the online screens draw in the same style.
#include <algorithm>
#include <string>
#include <vector>

#include "DravRender.h"
#include "DravPalette.h"
#include "RulesText.h"

namespace {

constexpr TColor PanelFace = palette::Parchment;
constexpr TColor PanelEdge = palette::Walnut;
constexpr TColor TitleRed = palette::Red;  // titles, rules headings, bullet dots
constexpr TColor Ink = palette::Ink;

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

enum TRulesKind { rlHeading, rlText, rlBullet, rlBulletMore };

// One wrapped line of the rules, Y from the top of the whole text.
struct TRulesLine {
  std::string Text;
  TRulesKind Kind;
  double Y;
};

}  // namespace

const TRegion* FindRegion(const TDravController& ctl, TActionKind kind) {
  for (int32_t i = 0; i < ctl.RegionCount(); ++i)
    if (ctl.GetRegion(i).Action.Kind == kind) return &ctl.GetRegion(i);
  return nullptr;
}

TBox RegionsBox(const TDravController& ctl) {
  TBox b{1e9, 1e9, 0, 0};
  for (int32_t i = 0; i < ctl.RegionCount(); ++i) {
    if (IsChatPanelRegion(ctl.GetRegion(i))) continue;
    const TRectF& r = ctl.GetRegion(i).Rect;
    b.MinX = std::min(b.MinX, r.X);
    b.MinY = std::min(b.MinY, r.Y);
    b.MaxX = std::max(b.MaxX, r.X + r.W);
    b.MaxY = std::max(b.MaxY, r.Y + r.H);
  }
  return b;
}

TBox RegionsBounds(const TDravController& ctl, double marginTop, double marginBottom) {
  TBox b = RegionsBox(ctl);
  const double u = ctl.Layout().Ui;
  b.MinX -= 12 * u;
  b.MaxX += 12 * u;
  b.MinY -= marginTop;
  b.MaxY += marginBottom;
  return b;
}

void DrawScreenPanel(TGfx& g, const TBox& b) {
  const double w = b.MaxX - b.MinX, h = b.MaxY - b.MinY;
  g.FillRoundRect(b.MinX, b.MinY, w, h, 18, PanelFace);
  g.StrokeRoundRect(b.MinX + 3, b.MinY + 3, w - 6, h - 6, 16, 3, PanelEdge);
}

void DrawOptionLabels(const TRenderContext& c, double left, double rowH) {
  TGfx& g = *c.Gfx;
  const TDravController& ctl = *c.Ctl;
  // Each label ends short of what lies right of it: its row's first button,
  // or for the heading above the optional rules the end of their rows.
  auto label = [&](const TRectF& row, double y, const char* text) {
    DrawFitted(g, RectF(left, y - 0.5 * rowH, row.X - 8 - left, rowH), text, 0.45 * rowH, Ink, taLeft,
               true);
  };
  // Each label sits level with the first button of its row.
  static const struct {
    TActionKind Row;
    const char* Label;
  } Rows[] = {{acPlayers, "Players"}, {acTeams, "Partners"}, {acSkill, "Computer"},
              {acTimer, "Timer (s)"}};
  for (const auto& row : Rows)
    if (const TRegion* r = FindRegion(ctl, row.Row)) label(r->Rect, r->Rect.Y + r->Rect.H / 2, row.Label);
  if (const TRegion* r = FindRegion(ctl, acOptRule)) {
    const TRectF& q = r->Rect;
    label(RectF(q.X + q.W + 8, q.Y, 0, 0), q.Y - 0.45 * rowH, "Optional rules");
  }
}

void DrawAllRegions(const TRenderContext& c) {
  for (int32_t i = 0; i < c.Ctl->RegionCount(); ++i)
    if (!IsChatPanelRegion(c.Ctl->GetRegion(i))) DrawRegion(c, c.Ctl->GetRegion(i));
}

void DrawMenu(const TRenderContext& c) {
  TGfx& g = *c.Gfx;
  const TDravController& ctl = *c.Ctl;
  const TLayout& lay = ctl.Layout();
  g.FillRect(0, 0, lay.Width, lay.Height, WindowBackground);

  TBox b = RegionsBox(ctl);
  const TRegion* players = FindRegion(ctl, acPlayers);
  if (!players) return;

  // The panel encloses the buttons with room for the labels on the left
  // of the player-count row and for the title above the first row.
  const TRectF& p = players->Rect;
  const double u = lay.Ui;
  const double rowH = p.H + 6 * u;
  b.MinX = std::min(b.MinX, p.X - 150 * u) - 8 * u;
  b.MaxX = std::max(b.MaxX, p.X + 3 * (p.W + 6 * u)) + 8 * u;
  b.MinY -= 1.6 * rowH;
  // A message (the saved game set aside) takes a row under the buttons.
  const std::string& message = ctl.Texts().Status;
  const double messageY = b.MaxY + 0.3 * rowH;
  if (!message.empty()) b.MaxY = messageY + rowH;
  b.MaxY += 0.6 * rowH;
  DrawScreenPanel(g, b);
  if (!message.empty())
    DrawFitted(g, RectF(b.MinX + 24 * u, messageY, b.MaxX - b.MinX - 48 * u, rowH), message, 0.4 * rowH,
               TitleRed, taCenter, false);

  g.Text((b.MinX + b.MaxX) / 2, b.MinY + 0.8 * rowH, "vaskel", std::min(38.0 * u, 0.95 * rowH),
         TitleRed, taCenter, true);
  DrawOptionLabels(c, b.MinX + 24 * u, rowH);
  DrawAllRegions(c);
}

namespace {

// The rules page at a window's size: where the panel and the text area lie,
// and the text wrapped into lines.
struct TRulesPage {
  double Px = 0, Py = 0, Pw = 0, Ph = 0;
  double TitleH = 0;
  double F = 0;  // text size
  double LineH = 0;
  double Top = 0;  // of the text area
  double AreaH = 0;
  std::vector<TRulesLine> Lines;
  double Total = 0;  // height of the whole text
  double ScrollMax() const { return std::max(0.0, Total - AreaH + LineH); }
};

TRulesPage LayOutRules(TGfx& g, const TLayout& lay) {
  TRulesPage p;
  p.Pw = std::min(700.0 * lay.Ui, lay.Width - 24.0);
  p.Px = (lay.Width - p.Pw) / 2;
  p.Py = 14;
  p.Ph = lay.Height - 28.0;
  p.TitleH = std::max(32.0, 3 * lay.Font);
  p.F = std::max(12.0, std::min(18.0 * lay.Ui, 1.45 * lay.Font));
  p.LineH = 1.35 * p.F;
  p.Top = p.Py + 6 + p.TitleH + 14;
  p.AreaH = p.Py + p.Ph - 14 - p.Top;
  const double f = p.F, lineH = p.LineH;
  for (int32_t i = 0; i < RulesLineCount(); ++i) {
    std::string s = RulesLine(i);
    TRulesKind kind = rlText;
    double indent = 0;
    if (s.size() >= 2 && StartsWith(s, "# ")) {
      kind = rlHeading;
      s.erase(0, 2);
      p.Total += 0.3 * lineH;
    } else if (s.size() >= 2 && StartsWith(s, "- ")) {
      kind = rlBullet;
      s.erase(0, 2);
      indent = 1.4 * f;
    }
    if (s.empty()) {
      p.Total += 0.6 * lineH;
      continue;
    }
    const bool heading = kind == rlHeading;
    const std::vector<std::string> wrapped =
        WrapText(g, s, heading, heading ? 1.15 * f : f, p.Pw - 56 - indent);
    for (size_t j = 0; j < wrapped.size(); ++j) {
      // Only a bullet's first line carries the dot.
      const TRulesKind k = kind == rlBullet && j > 0 ? rlBulletMore : kind;
      p.Lines.push_back({wrapped[j], k, p.Total});
      p.Total += lineH;
    }
  }
  return p;
}

}  // namespace

double RulesScrollLimit(TGfx& g, const TLayout& lay) { return LayOutRules(g, lay).ScrollMax(); }

void DrawRules(const TRenderContext& c) {
  TGfx& g = *c.Gfx;
  const TLayout& lay = c.Ctl->Layout();
  g.FillRect(0, 0, lay.Width, lay.Height, WindowBackground);
  // Laid out before anything is drawn: an offset beyond the scroll range
  // (the window grew, the text now wraps into fewer lines) is drawn pulled
  // back, so no frame ever shows the text scrolled out of sight.
  const TRulesPage p = LayOutRules(g, lay);
  const double scroll = std::min(c.Ctl->Rules().Scroll, p.ScrollMax());

  g.FillRoundRect(p.Px, p.Py, p.Pw, p.Ph, 16, PanelFace);
  g.StrokeRoundRect(p.Px + 3, p.Py + 3, p.Pw - 6, p.Ph - 6, 14, 3, PanelEdge);
  g.Text(p.Px + 22, p.Py + 6 + p.TitleH / 2, "Rules", 2.6 * lay.Font, TitleRed, taLeft, true);

  const double f = p.F, lineH = p.LineH, px = p.Px, top = p.Top;
  g.SetClip(px + 10, top, p.Pw - 20, p.AreaH);
  for (const TRulesLine& line : p.Lines) {
    const double y = top - scroll + line.Y;
    if (y + lineH <= top || y >= top + p.AreaH) continue;  // hidden by the clip anyway
    switch (line.Kind) {
      case rlHeading:
        g.Text(px + 24, y + lineH / 2, line.Text, 1.15 * f, TitleRed, taLeft, true);
        break;
      case rlText:
        g.Text(px + 24, y + lineH / 2, line.Text, f, Ink, taLeft, false);
        break;
      case rlBullet:
        g.FillCircle(px + 24 + 0.5 * f, y + 0.5 * lineH, 0.18 * f, TitleRed);
        [[fallthrough]];
      case rlBulletMore:
        g.Text(px + 24 + 1.4 * f, y + lineH / 2, line.Text, f, Ink, taLeft, false);
        break;
    }
  }
  g.ResetClip();

  DrawAllRegions(c);
}
