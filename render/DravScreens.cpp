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

const TRegion* FindRegion(const TDravController& ctl, TAction action) {
  for (int32_t i = 0; i < ctl.RegionCount(); ++i)
    if (ctl.GetRegion(i).Action == action) return &ctl.GetRegion(i);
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
  b.MinX -= 12;
  b.MaxX += 12;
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
  auto label = [&](double y, const char* text) {
    g.Text(left, y, text, 0.45 * rowH, Ink, taLeft, true);
  };
  // Each label sits level with the first button of its row.
  static const struct {
    TAction Row;
    const char* Label;
  } Rows[] = {{acPlayers2, "Players"}, {acTeams, "Partners"}, {acEasy, "Computer"},
              {acTimer0, "Timer (s)"}};
  for (const auto& row : Rows)
    if (const TRegion* r = FindRegion(ctl, row.Row)) label(r->Rect.Y + r->Rect.H / 2, row.Label);
  if (const TRegion* r = FindRegion(ctl, acOptBack4))
    label(r->Rect.Y - 0.45 * rowH, "Optional rules");
}

void DrawAllRegions(const TRenderContext& c) {
  for (int32_t i = 0; i < c.Ctl->RegionCount(); ++i)
    if (!IsChatPanelRegion(c.Ctl->GetRegion(i))) DrawRegion(c, c.Ctl->GetRegion(i));
}

void DrawMenu(const TRenderContext& c) {
  TGfx& g = *c.Gfx;
  const TDravController& ctl = *c.Ctl;
  const TLayout& lay = ctl.FLayout;
  g.FillRect(0, 0, lay.Width, lay.Height, WindowBackground);

  TBox b = RegionsBox(ctl);
  const TRegion* players = FindRegion(ctl, acPlayers2);
  if (!players) return;

  // The panel encloses the buttons with room for the labels on the left
  // of the player-count row and for the title above the first row.
  const TRectF& p = players->Rect;
  const double rowH = p.H + 6;
  b.MinX = std::min(b.MinX, p.X - 150) - 8;
  b.MaxX = std::max(b.MaxX, p.X + 3 * (p.W + 6)) + 8;
  b.MinY -= 1.6 * rowH;
  b.MaxY += 0.6 * rowH;
  DrawScreenPanel(g, b);

  g.Text((b.MinX + b.MaxX) / 2, b.MinY + 0.8 * rowH, "vaskel", std::min(38.0, 0.95 * rowH),
         TitleRed, taCenter, true);
  DrawOptionLabels(c, b.MinX + 24, rowH);
  DrawAllRegions(c);
}

void DrawRules(const TRenderContext& c) {
  TGfx& g = *c.Gfx;
  TDravController& ctl = *c.Ctl;
  const TLayout& lay = ctl.FLayout;
  const double font = lay.Font;
  g.FillRect(0, 0, lay.Width, lay.Height, WindowBackground);

  const double pw = std::min(700.0, lay.Width - 24.0);
  const double px = (lay.Width - pw) / 2;
  const double py = 14;
  const double ph = lay.Height - 28.0;
  g.FillRoundRect(px, py, pw, ph, 16, PanelFace);
  g.StrokeRoundRect(px + 3, py + 3, pw - 6, ph - 6, 14, 3, PanelEdge);

  const double th = std::max(32.0, 3 * font);
  g.Text(px + 22, py + 6 + th / 2, "Rules", 2.6 * font, TitleRed, taLeft, true);

  const double f = std::max(12.0, std::min(18.0, 1.45 * font));
  const double lineH = 1.35 * f;
  const double top = py + 6 + th + 14;
  const double areaH = py + ph - 14 - top;
  // Lay the text out first: the scroll range depends on how it wraps, and
  // an offset beyond it (the window grew, the text now wraps into fewer
  // lines) is pulled back before anything is drawn, so no frame ever shows
  // the text scrolled out of sight.
  std::vector<TRulesLine> lines;
  double total = 0;
  for (int32_t i = 0; i < RulesLineCount(); ++i) {
    std::string s = RulesLine(i);
    TRulesKind kind = rlText;
    double indent = 0;
    if (s.size() >= 2 && StartsWith(s, "# ")) {
      kind = rlHeading;
      s.erase(0, 2);
      total += 0.3 * lineH;
    } else if (s.size() >= 2 && StartsWith(s, "- ")) {
      kind = rlBullet;
      s.erase(0, 2);
      indent = 1.4 * f;
    }
    if (s.empty()) {
      total += 0.6 * lineH;
      continue;
    }
    const bool heading = kind == rlHeading;
    const std::vector<std::string> wrapped =
        WrapText(g, s, heading, heading ? 1.15 * f : f, pw - 56 - indent);
    for (size_t j = 0; j < wrapped.size(); ++j) {
      // Only a bullet's first line carries the dot.
      const TRulesKind k = kind == rlBullet && j > 0 ? rlBulletMore : kind;
      lines.push_back({wrapped[j], k, total});
      total += lineH;
    }
  }
  ctl.FRulesScrollMax = std::max(0.0, total - areaH + lineH);
  if (ctl.FRulesScroll > ctl.FRulesScrollMax) ctl.FRulesScroll = ctl.FRulesScrollMax;

  g.SetClip(px + 10, top, pw - 20, areaH);
  for (const TRulesLine& line : lines) {
    const double y = top - ctl.FRulesScroll + line.Y;
    if (y + lineH <= top || y >= top + areaH) continue;  // hidden by the clip anyway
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
