// The chat of an online room and its game: while the panel is closed, a
// ticker of the newest lines over the bottom of the room or the side panel;
// while it is open, the panel with the conversation (or the block list's
// help) above a shade over everything else. Which lines exist, how old they
// are and where everything lies is the controller's; drawn here is only how
// they look.
//
// Chat text is whatever other people typed. Words too long for a row are cut
// into pieces that fit, and every row is drawn inside a clip, so that no
// text (right to left, emoji, stacked marks, a font measuring oddly) can
// spill out of the panel or off its ticker row.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "DravRender.h"
#include "DravPalette.h"

namespace {

constexpr TColor TickerFace = palette::Slate;
constexpr TColor TickerText = palette::Cream;
constexpr TColor Shade = palette::Shade;
constexpr TColor PanelFace = palette::Parchment;
constexpr TColor PanelEdge = palette::Walnut;
constexpr TColor TitleRed = palette::Red;
constexpr TColor Ink = palette::Ink;
constexpr TColor QuietInk = palette::QuietInk;  // "Nothing said yet."
constexpr TColor NoSeatGrey = palette::Grey;

constexpr int32_t TickerRows = 3;

TColor SeatColour(int32_t seat) { return seat >= 0 && seat < SeatCount ? SeatLight[seat] : NoSeatGrey; }

std::string Prefix(const TChatRow& row) { return row.Name + ": "; }

// ------------------------------------------------------------ rows

// One row: the speaker's dot and name on the first row of a line, the text
// always, so that continuation rows line up under the first row's text.
void DrawChatRow(TGfx& g, const TChatRow& row, TColor nameColour, TColor textColour, double x,
                 double y, double size) {
  const std::string prefix = Prefix(row);
  const double pw = g.TextWidth(prefix, size, true);
  if (row.First) {
    g.FillCircle(x + 0.4 * size, y, 0.3 * size, SeatColour(row.Seat));
    g.Text(x + size, y, prefix, size, nameColour, taLeft, true);
  }
  g.Text(x + size + pw, y, row.Text, size, textColour, taLeft, false);
}

// The last `want` rows of the first `count` lines, oldest first. Built from
// the newest line back, so that a long conversation of long words costs
// only the lines that show, and the text cache keeps what it measured.
template <class LineAt>
TChatRows LastRows(TGfx& g, int32_t count, LineAt lineAt, size_t want, double size, double width) {
  std::vector<TChatRows> built;
  size_t total = 0;
  for (int32_t i = count - 1; i >= 0 && total < want; --i) {
    built.emplace_back();
    BuildChatRows(g, lineAt(i), built.back(), size, width);
    total += built.back().size();
  }
  TChatRows rows;
  for (auto it = built.rbegin(); it != built.rend(); ++it)
    rows.insert(rows.end(), it->begin(), it->end());
  if (rows.size() > want) rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(want));
  return rows;
}

// ------------------------------------------------------------ ticker

// Each row on a dark strip of its own, only as wide as its words, so that
// little of the table or room is hidden; the newest row at the bottom.
void DrawTicker(const TRenderContext& c) {
  const TDravController& ctl = *c.Ctl;
  const int32_t n = ctl.RecentCount();
  if (n == 0) return;
  TGfx& g = *c.Gfx;
  const TRectF t = ctl.RecentRect();
  const double rowH = t.H / TickerRows;
  const double size = std::max(12.0, 0.5 * rowH);
  const TChatRows rows = LastRows(
      g, n, [&](int32_t i) -> const TChatLine& { return ctl.RecentLine(i); }, TickerRows, size,
      t.W - 2.4 * size);
  const double count = static_cast<double>(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const TChatRow& row = rows[i];
    const double y = t.Y + t.H - (count - static_cast<double>(i)) * rowH;
    const double words = g.TextWidth(Prefix(row), size, true) + size +
                         g.TextWidth(row.Text, size, false) + 0.8 * size;
    const double w = std::min(t.W, words);
    g.FillRoundRect(t.X, y + 2, w, rowH - 4, 9, TickerFace);
    g.SetClip(t.X, y + 2, w, rowH - 4);
    DrawChatRow(g, row, TickerText, TickerText, t.X + 0.3 * size, y + rowH / 2, size);
    g.ResetClip();  // before the next strip, which this clip would cut off
  }
}

// ------------------------------------------------------------ panel

// Lines came while the user read back: a tab at the bottom right of the
// conversation says so, over its last row.
void DrawNewLinesMark(TGfx& g, const TRectF& l, double rowH, double size) {
  const std::string mark = "new lines below";
  const double s = 0.8 * size;
  const double w = std::min(l.W, g.TextWidth(mark, s, true) + 1.2 * s);
  const TRectF tab = RectF(l.X + l.W - w, l.Y + l.H - rowH + 2, w, rowH - 2);
  g.FillRoundRect(tab.X, tab.Y, tab.W, tab.H, 0.4 * tab.H, TickerFace);
  DrawFitted(g, RectF(tab.X + 0.6 * s, tab.Y, tab.W - 1.2 * s, tab.H), mark, s, TickerText, taCenter,
             true);
}

void DrawConversation(const TRenderContext& c, const TRectF& l, int32_t k, double rowH,
                      double size) {
  TGfx& g = *c.Gfx;
  const TDravController& ctl = *c.Ctl;
  const int32_t shown = ctl.ShownChatCount();
  if (shown == 0) {
    g.Text(l.X + l.W / 2, l.Y + l.H / 2, "Nothing said yet.", size, QuietInk, taCenter, false);
    return;
  }
  // Read back, the conversation ends that many lines before the newest.
  const TChatRows rows = LastRows(
      g, shown - ctl.Chat().Back, [&](int32_t i) -> const TChatLine& { return ctl.ShownChatLine(i); },
      static_cast<size_t>(k), size, l.W - 1.2 * size);
  // Each row in a clip of its own: letters under a pile of marks must not
  // scribble over the rows next to them.
  for (size_t i = 0; i < rows.size(); ++i) {
    const double top = l.Y + static_cast<double>(i) * rowH;
    g.SetClip(l.X, top, l.W, rowH);
    DrawChatRow(g, rows[i], Ink, Ink, l.X, top + rowH / 2, size);
  }
  g.ResetClip();
  if (ctl.Chat().NewBelow) DrawNewLinesMark(g, l, rowH, size);
}

// The names to tap are the panel's buttons; the rows say what tapping does.
void DrawBlockHelp(const TRenderContext& c, const TRectF& l, int32_t k, double rowH, double size) {
  TGfx& g = *c.Gfx;
  const std::vector<std::string> lines =
      WrapText(g, c.Ctl->BlockHint(), false, size, l.W - 0.4 * size);
  g.SetClip(l.X, l.Y, l.W, l.H);
  for (size_t j = 0; j < std::min(lines.size(), static_cast<size_t>(k)); ++j)
    g.Text(l.X, l.Y + static_cast<double>(j) * rowH + rowH / 2, lines[j], size, Ink, taLeft, false);
  g.ResetClip();
}

// Level with the buttons of the top row, which is as high as this band. In
// a narrow window those buttons come close: the title shrinks to stay
// clear of the first of them, and is left out rather than shown illegibly.
void DrawTitle(const TRenderContext& c, double size) {
  TGfx& g = *c.Gfx;
  const TDravController& ctl = *c.Ctl;
  const TRectF& p = ctl.Chat().PanelRect;
  const std::string title = ctl.Chat().BlockPicker ? "Block" : "Chat";
  const TRegion* first = FindRegion(ctl, ctl.Chat().BlockPicker ? acChatClose : acChatBlock);
  const double left = p.X + 18;
  const double room = (first ? first->Rect.X : p.X + p.W) - 10 - left;
  double titleSize = 1.4 * size;
  const double w = g.TextWidth(title, titleSize, true);
  if (w > room) titleSize *= std::max(0.0, room) / w;
  if (titleSize < 10) return;
  const double u = ctl.Layout().Ui;
  const double band = std::clamp(3 * ctl.Layout().Font, 28.0, 40.0 * u);
  g.Text(left, p.Y + 6 * u + (band - 6 * u) / 2, title, titleSize, TitleRed, taLeft, true);
}

// The whole window goes dark under the panel: the buttons beneath stay
// visible but plainly out of reach until the panel closes.
void DrawChatPanel(const TRenderContext& c) {
  TGfx& g = *c.Gfx;
  const TDravController& ctl = *c.Ctl;
  const TLayout& lay = ctl.Layout();
  g.FillRectAlpha(0, 0, lay.Width, lay.Height, Shade, 0.45);

  const TRectF& p = ctl.Chat().PanelRect;
  g.FillRoundRect(p.X, p.Y, p.W, p.H, 16, PanelFace);
  g.StrokeRoundRect(p.X + 3, p.Y + 3, p.W - 6, p.H - 6, 14, 3, PanelEdge);

  const TRectF& l = ctl.Chat().TextRect;
  const int32_t k = std::max(1, ctl.Chat().Rows);
  const double rowH = l.H / k;
  const double size = std::max(12.0, 0.66 * rowH);
  DrawTitle(c, size);

  if (ctl.Chat().BlockPicker)
    DrawBlockHelp(c, l, k, rowH, size);
  else
    DrawConversation(c, l, k, rowH, size);

  // Only the panel's own buttons: those of the screen beneath stay under
  // the shade.
  for (int32_t i = 0; i < ctl.RegionCount(); ++i)
    if (IsChatPanelRegion(ctl.GetRegion(i))) DrawRegion(c, ctl.GetRegion(i));
}

}  // namespace

void DrawChat(const TRenderContext& c) {
  if (!c.Ctl->ChatAvailable()) return;
  if (c.Ctl->Chat().Open)
    DrawChatPanel(c);
  else
    DrawTicker(c);
}

void BuildChatRows(TGfx& g, const TChatLine& line, TChatRows& rows, double size, double width) {
  const double pw = g.TextWidth(line.Name + ": ", size, true);
  const double avail = std::max(40.0, width - pw);
  const std::string text = BreakLongWords(g, line.Text, size, avail);
  const std::vector<std::string> lines = WrapText(g, text, false, size, avail);
  for (size_t j = 0; j < lines.size(); ++j)
    rows.push_back({line.Seat, line.Name, lines[j], j == 0});
}
