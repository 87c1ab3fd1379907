// The side panel, the buttons and the two full-window screens as the player
// sees them: frames drawn offscreen and read back at the points where a
// wrong drawing would show (a face not drawn, a shade missing, a colour
// swapped, text spilling out of its area), over several window sizes.
#include <gtest/gtest.h>

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "RenderTestUtil.h"
#include "DravPalette.h"

using testutil::ColourDistance;
using testutil::RenderHarness;

namespace {

constexpr TColor Background = palette::WindowBackground;
constexpr TColor Gold = palette::Gold;
constexpr TColor Red = palette::Red;
constexpr TColor Ink = palette::Ink;
constexpr TColor PanelFace = palette::Parchment;
constexpr TColor Paper = palette::Paper;
constexpr TColor ButtonFace = palette::Slate;
constexpr TColor Cream = palette::Cream;
constexpr TColor Grey = palette::Grey;  // footer and empty-hand notes

struct TSize {
  int32_t W, H;
};
// The design size, the size before the first resize, and a portrait window.
const TSize PanelSizes[] = {{1100, 760}, {800, 600}, {600, 900}};

int32_t Card(int32_t rank, int32_t suit = 0) { return suit * 13 + rank - 1; }
int Px(double v) { return static_cast<int>(std::lrint(v)); }
int Luma(TColor c) { return 3 * ((c >> 16) & 255) + 6 * ((c >> 8) & 255) + ((c & 255)); }

// Pixels of the last frame inside r (clipped to the image).
template <class Fn>
void ForPixels(const RenderHarness& h, const TRectF& r, Fn fn) {
  const int x0 = std::max(0, static_cast<int>(std::floor(r.X)));
  const int y0 = std::max(0, static_cast<int>(std::floor(r.Y)));
  const int x1 = std::min(h.Image.width(), static_cast<int>(std::ceil(r.X + r.W)));
  const int y1 = std::min(h.Image.height(), static_cast<int>(std::ceil(r.Y + r.H)));
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) fn(h.At(x, y));
}

TColor Brightest(const RenderHarness& h, const TRectF& r) {
  TColor best = 0;
  ForPixels(h, r, [&](TColor c) { best = Luma(c) > Luma(best) ? c : best; });
  return best;
}

TColor Darkest(const RenderHarness& h, const TRectF& r) {
  TColor best = 0xFFFFFF;
  ForPixels(h, r, [&](TColor c) { best = Luma(c) < Luma(best) ? c : best; });
  return best;
}

int CountNear(const RenderHarness& h, const TRectF& r, TColor colour, int tolerance = 24) {
  int n = 0;
  ForPixels(h, r, [&](TColor c) { n += ColourDistance(c, colour) <= tolerance; });
  return n;
}

// Whether every pixel of r has exactly this colour.
bool AllOf(const RenderHarness& h, const TRectF& r, TColor colour) {
  bool all = true;
  ForPixels(h, r, [&](TColor c) { all = all && c == colour; });
  return all;
}

::testing::AssertionResult ColourIs(TColor actual, TColor expected, int tolerance) {
  if (ColourDistance(actual, expected) <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hex << "got #" << actual << ", wanted #" << expected
                                       << std::dec << " within " << tolerance;
}
#define EXPECT_COLOUR(actual, expected, tolerance) \
  EXPECT_TRUE(ColourIs((actual), (expected), (tolerance)))

// Draws one region alone on a surface of the given size and colour.
void DrawAlone(RenderHarness& h, const TRegion& r, int w, int hgt, TColor fill) {
  h.Image = QImage(w, hgt, QImage::Format_ARGB32_Premultiplied);
  h.Image.fill(QColor(static_cast<int>(fill >> 16), static_cast<int>((fill >> 8) & 255),
                      static_cast<int>(fill & 255)));
  QPainter painter(&h.Image);
  painter.setRenderHint(QPainter::Antialiasing);
  h.Gfx.Canvas = &painter;
  DrawRegion(TRenderContext{&h.Gfx, h.Ctrl.get()}, r);
  h.Gfx.Canvas = nullptr;
}

// A running local game whose position a test writes by hand: every marble
// waits in its break area and the user (seat 0) holds the given cards and
// is prompted at once.
class GameFrames {
public:
  explicit GameFrames(TSize size) : c(*h.Ctrl) {
    h.Boot(size.W, size.H);
    c.DoAction(acStart);
  }

  void Position(const std::vector<int32_t>& hand, bool noPlayDiscard = false) {
    testutil::SetUserTurn(c, {}, hand, {}, noPlayDiscard);
  }

  TRectF Slot(int32_t i) const { return c.CardRect(i, c.Game().HandCount(0)); }

  // The face of a card as DrawCard makes it at this size, on the window
  // background, for comparing with what the frame shows.
  QImage Face(int32_t card, double w, double hgt) {
    QImage img(std::max(8, Px(w)), std::max(8, Px(hgt)), QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(0x14, 0x18, 0x1E));
    QPainter painter(&img);
    painter.setRenderHint(QPainter::Antialiasing);
    h.Gfx.Canvas = &painter;
    h.Gfx.DrawCard(card, 0, 0, w, hgt);
    h.Gfx.Canvas = nullptr;
    return img;
  }

  // Whether slot i shows its card's face with its top at y, shaded or not.
  // Points under `avoid` (a note lying over the cards) are not compared.
  void ExpectFace(int32_t i, double y, bool shaded, const TRectF& avoid = {}) {
    SCOPED_TRACE("card slot " + std::to_string(i) + (shaded ? ", shaded" : ", clear"));
    const TRectF r = Slot(i);
    const QImage face = Face(c.Game().HandCard(0, i), r.W, r.H);
    const double a = 140.0 / 255;  // the shade's 0.55 as the surface stores it
    int compared = 0;
    for (int kx = 0; kx < 5; ++kx)
      for (int ky = 0; ky < 5; ++ky) {
        const int dx = Px(face.width() * (0.15 + 0.175 * kx));
        const int dy = Px(face.height() * (0.15 + 0.175 * ky));
        const int x = Px(r.X) + dx, py = Px(y) + dy;
        if (PtInRectF(RectF(avoid.X - 3, avoid.Y - 3, avoid.W + 6, avoid.H + 6), x, py)) continue;
        const TColor want = face.pixel(dx, dy) & 0xFFFFFF;
        EXPECT_COLOUR(h.At(x, py), shaded ? Blend(want, 0x10141A, a) : want, shaded ? 3 : 1);
        ++compared;
      }
    EXPECT_GE(compared, 8);
  }

  // The pixel just above the card's top edge, where the frames run.
  TColor AboveCard(int32_t i, double lift, int rowsUp) const {
    const TRectF r = Slot(i);
    return h.At(r.X + r.W / 2, Px(r.Y - lift) - rowsUp);
  }

  RenderHarness h;
  TDravController& c;
};

}  // namespace

// ------------------------------------------------------------ word wrapping

TEST(WrapText, BreaksGreedilyAtSpaces) {
  TLclGfx g;
  const double size = 15;
  auto w = [&](const char* s, bool bold = false) { return g.TextWidth(s, size, bold); };
  const double wide = 10000;
  struct Case {
    const char* text;
    bool bold;
    double width;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a  b", false, wide, {"a b"}},
      {"a  b", false, std::max(w("a"), w("b")) + 1, {"a", "b"}},
      {"  lead and trail  ", false, wide, {"lead and trail"}},
      {"", false, wide, {""}},
      {"   ", false, wide, {""}},
      {"one two three", false, w("one two"), {"one two", "three"}},  // exactly full stays
      {"one two three", true, w("one two"), {"one", "two", "three"}},  // bold is wider
      {"go extraordinarily far", false, w("go far"), {"go", "extraordinarily", "far"}},
      {"extraordinarily", false, 5, {"extraordinarily"}},
  };
  ASSERT_LT(std::max(w("a"), w("b")) + 1, w("a b"));
  ASSERT_GT(w("one two", true), w("one two"));
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string("\"") + k.text + "\" in " + std::to_string(k.width));
    EXPECT_EQ(WrapText(g, k.text, k.bold, size, k.width), k.lines);
  }
}

// ------------------------------------------------------------------ regions

// Every kind of region drawn alone on a panel-coloured surface, probed where
// its kind and state decide the colour.
TEST(DrawRegion, EachKindShowsItsState) {
  RenderHarness h;
  h.Boot(800, 600);
  struct Probe {
    double X, Y;  // pixels from the region's top left corner
    TColor Colour;
  };
  struct Case {
    const char* name;
    TRegionKind kind;
    bool on, enabled;
    double w;
    std::vector<Probe> probes;
  };
  const double H = 40;
  const double e = 0.62 * H;         // check box side
  const double s = 0.2 * H;          // icon scale of a square region
  const double q = H / 2 - 0.3 * s;  // the speaker's reference line
  const Probe boxFace = {0.5 * e, H / 2 - 0.25 * e, Paper};
  const Probe tickCorner = {0.42 * e, H / 2 + 0.22 * e, Red};
  const Probe tickCornerClear = {0.42 * e, H / 2 + 0.22 * e, Paper};
  const Case cases[] = {
      {"button", rkButton, false, true, 160, {{6, H / 2, ButtonFace}}},
      {"disabled button", rkButton, false, false, 160, {{6, H / 2, 0x2A2F36}}},
      {"toggle off", rkToggle, false, true, 160, {boxFace, tickCornerClear}},
      {"toggle on", rkToggle, true, true, 160, {boxFace, tickCorner}},
      {"disabled toggle on", rkToggle, true, false, 160, {boxFace, tickCorner}},
      {"chosen option", rkChoice, true, true, 160, {{6, H / 2, Gold}}},
      {"chosen option, disabled", rkChoice, true, false, 160, {{6, H / 2, Gold}}},
      {"other option", rkChoice, false, true, 160, {{6, H / 2, Paper}}},
      {"speaker on", rkSpeaker, true, true, H,
       {{q - 1.15 * s, H / 2, Cream}, {q + 1.5 * s, H / 2, ButtonFace}}},
      {"speaker muted", rkSpeaker, false, true, H,
       {{q - 1.15 * s, H / 2, Cream},
        {q + 1.2 * s, H / 2 - 0.35 * s, Red},
        {q + 1.2 * s, H / 2 + 0.35 * s, Red}}},
      {"chat", rkChat, false, true, H,
       {{H / 2 - 0.45 * s, H / 2 - 0.04 * H - 0.3 * s, Cream}, {H - 7, 7, ButtonFace}}},
      {"chat with unread lines", rkChat, true, true, H,
       {{H / 2 - 0.45 * s, H / 2 - 0.04 * H - 0.3 * s, Cream}, {H - 7, 7, Red}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TRegion r;
    r.Rect = RectF(20, 20, k.w, H);
    r.Caption = "Hint";
    r.Kind = k.kind;
    r.On = k.on;
    r.Enabled = k.enabled;
    DrawAlone(h, r, 240, 80, PanelFace);
    for (const Probe& p : k.probes) EXPECT_COLOUR(h.At(Px(20 + p.X), Px(20 + p.Y)), p.Colour, 12);

    // Captions: light on buttons (grey when disabled), dark beside a check
    // box (greyed when disabled), none on the icon buttons.
    const TRectF inside = RectF(24, 26, k.w - 8, H - 12);
    const TRectF caption = RectF(20 + e + 8, 20, k.w - e - 8, H);
    if (k.kind == rkButton) {
      EXPECT_COLOUR(Brightest(h, inside), k.enabled ? Cream : 0x7B8088, 12);
    } else if (k.kind == rkToggle) {
      EXPECT_COLOUR(Darkest(h, caption), k.enabled ? Ink : 0xA39A86, 12);
    } else if (k.kind == rkChoice) {
      EXPECT_COLOUR(Darkest(h, inside), Ink, 12);
    }
  }
}

TEST(DrawRegion, UnknownKindDrawsNothing) {
  RenderHarness h;
  h.Boot(800, 600);
  TRegion r;
  r.Rect = RectF(10, 10, 100, 40);
  r.Caption = "Hint";
  r.Kind = static_cast<TRegionKind>(rkStep + 1);
  DrawAlone(h, r, 120, 60, Background);
  EXPECT_TRUE(AllOf(h, RectF(0, 0, 120, 60), Background));
}

// A caption wider than its button is made smaller instead of spilling over
// the button's edges onto the window.
TEST(DrawRegion, CaptionStaysInsideANarrowButton) {
  RenderHarness h;
  h.Boot(800, 600);
  TRegion r;
  r.Rect = RectF(60, 10, 80, 40);
  r.Caption = "New game";
  DrawAlone(h, r, 200, 60, Background);
  ASSERT_GT(h.Gfx.TextWidth(r.Caption, 18, true), r.Rect.W);
  EXPECT_TRUE(AllOf(h, RectF(0, 0, 60, 60), Background));
  EXPECT_TRUE(AllOf(h, RectF(140, 0, 60, 60), Background));
  EXPECT_COLOUR(Brightest(h, r.Rect), Cream, 40);
}

// --------------------------------------------------------------------- menu

TEST(MenuScreen, PanelLabelsAndOptionsAroundTheButtons) {
  for (const TSize size : {TSize{1100, 760}, TSize{800, 600}, TSize{600, 900}, TSize{200, 200}}) {
    SCOPED_TRACE(std::to_string(size.W) + "x" + std::to_string(size.H));
    RenderHarness h;
    h.Boot(size.W, size.H);
    h.Frame();
    const TRectF p = h.Ctrl->GetRegion(h.RegionOf({acPlayers, 2})).Rect;
    const double rowH = p.H + 6;
    EXPECT_EQ(h.At(1, 1), Background);
    EXPECT_EQ(h.At(p.X - 10, p.Y + p.H / 2), PanelFace);
    // Title above the first row, labels left of the rows.
    EXPECT_GT(CountNear(h, RectF(0, p.Y - 1.3 * rowH, size.W, rowH), Red), 20);
    EXPECT_COLOUR(Darkest(h, RectF(p.X - 134, p.Y, 110, p.H)), Ink, 40);  // "Players"
    const TRectF back4 = h.Ctrl->GetRegion(h.RegionOf({acOptRule, orBack4})).Rect;
    EXPECT_COLOUR(Darkest(h, RectF(p.X - 134, back4.Y - 0.7 * rowH, 110, 0.5 * rowH)), Ink, 40);
    if (size.W < 400) continue;  // the option buttons have no width left

    const TRectF four = h.Ctrl->GetRegion(h.RegionOf({acPlayers, 4})).Rect;
    EXPECT_COLOUR(h.At(four.X + 5, four.Y + four.H / 2), Gold, 8);   // chosen: 4 players
    EXPECT_COLOUR(h.At(p.X + 5, p.Y + p.H / 2), Paper, 8);           // not chosen: 2
    const double e = 0.62 * back4.H;
    const TPointF box = PointF(back4.X + 0.5 * e, back4.Y + back4.H / 2 - 0.25 * e);
    const TPointF tick = PointF(Px(back4.X + 0.42 * e), Px(back4.Y + back4.H / 2 + 0.22 * e));
    EXPECT_COLOUR(h.At(box.X, box.Y), Paper, 8);
    EXPECT_COLOUR(h.At(tick.X, tick.Y), Paper, 8);
    const TRectF teams = h.Ctrl->GetRegion(h.RegionOf(acTeams)).Rect;
    const TRectF teamsCaption = RectF(teams.X + 0.62 * teams.H + 8, teams.Y, 100, teams.H);
    EXPECT_COLOUR(Darkest(h, teamsCaption), Ink, 12);

    // Switching the rule on ticks its box; two players grey out the teams.
    h.Click({acOptRule, orBack4});
    h.Click({acPlayers, 2});
    h.Frame();
    EXPECT_COLOUR(h.At(tick.X, tick.Y), Red, 12);
    EXPECT_COLOUR(h.At(p.X + 5, p.Y + p.H / 2), Gold, 8);
    EXPECT_COLOUR(h.At(four.X + 5, four.Y + four.H / 2), Paper, 8);
    EXPECT_COLOUR(Darkest(h, teamsCaption), 0xA39A86, 12);
  }
}

TEST(MenuScreen, WithoutPlayerButtonsOnlyTheBackground) {
  RenderHarness h;
  h.Boot(800, 600);
  Peer::RegionCount(*h.Ctrl) = 0;
  h.Frame();
  EXPECT_TRUE(AllOf(h, RectF(0, 0, 800, 600), Background));
}

// -------------------------------------------------------------------- rules

TEST(RulesScreen, PanelWidthAndScrollRange) {
  struct Case {
    TSize size;
    double panelW;
  };
  const Case cases[] = {{{500, 700}, 476}, {{900, 700}, 700}, {{1100, 760}, 700},
                        {{800, 600}, 700}, {{600, 900}, 576}, {{200, 200}, 176}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.size.W) + "x" + std::to_string(k.size.H));
    RenderHarness h;
    h.Boot(k.size.W, k.size.H);
    h.Click(acRules);
    h.Frame();
    const double px = (k.size.W - k.panelW) / 2, y = k.size.H / 2.0;
    EXPECT_EQ(h.At(px + 8, y), PanelFace);
    EXPECT_EQ(h.At(px + k.panelW - 8, y), PanelFace);
    if (px >= 3) {
      EXPECT_EQ(h.At(px - 3, y), Background);
    }
    EXPECT_EQ(h.At(std::min(px + k.panelW + 2, k.size.W - 1.0), y),
              px >= 3 ? Background : PanelFace);
    EXPECT_GT(h.Ctrl->Rules().ScrollMax, 0);
  }

  // A window tall enough for the whole text has nothing to scroll.
  RenderHarness tall;
  tall.Boot(1000, 3200);
  tall.Click(acRules);
  tall.Frame();
  EXPECT_EQ(tall.Ctrl->Rules().ScrollMax, 0);
}

// Scrolled to the end of a smaller window's text, which scrolls further, and
// the window grown: the offset is pulled back to the end of this one, and the
// frame shows the last line one line above the bottom of the text area. An
// offset past the end is drawn pulled back in any case.
TEST(RulesScreen, ScrollingPastTheEndClampsAtTheNextFrame) {
  const struct {
    TSize Size, Smaller;
  } cases[] = {{PanelSizes[0], {1100, 720}}, {PanelSizes[1], {650, 600}}, {PanelSizes[2], {600, 860}}};
  for (const auto& [size, smaller] : cases) {
    SCOPED_TRACE(std::to_string(size.W) + "x" + std::to_string(size.H));
    RenderHarness h;
    h.Boot(size.W, size.H);
    h.Click(acRules);
    h.Frame();
    const TLayout& lay = h.Ctrl->Layout();
    const double pw = std::min(700.0, size.W - 24.0), px = (size.W - pw) / 2;
    const double top = 14 + 6 + std::max(32.0, 3 * lay.Font) + 14;
    const double bottom = size.H - 28;
    const double f = std::max(12.0, std::min(18.0, 1.45 * lay.Font)), lineH = 1.35 * f;
    // At the top the first heading stands in red at the top of the area.
    EXPECT_GT(CountNear(h, RectF(px + 24, top, 100, 1.6 * lineH), Red), 10);

    const double max = h.Ctrl->Rules().ScrollMax;
    ASSERT_GT(max, 0);
    h.Ctrl->Resize(smaller.W, smaller.H);
    ASSERT_GT(h.Ctrl->Rules().ScrollMax, max);
    h.Ctrl->KeyPress("End");
    h.Ctrl->Resize(size.W, size.H);
    h.Frame();
    EXPECT_EQ(h.Ctrl->Rules().Scroll, max);
    EXPECT_EQ(h.Ctrl->Rules().ScrollMax, max);
    const TRectF text = RectF(px + 24, 0, pw - 56, 0);
    EXPECT_TRUE(AllOf(h, RectF(text.X, bottom - lineH + 2, text.W, lineH - 4), PanelFace));
    EXPECT_GT(CountNear(h, RectF(text.X, bottom - 2 * lineH, text.W, lineH), Ink, 40), 20);

    const QImage atEnd = h.Image;
    Peer::Rules(*h.Ctrl).Scroll = max + 1000;
    h.Frame();
    EXPECT_TRUE(h.Image == atEnd) << "drawn as at the end";
  }
}

// --------------------------------------------------------------- side panel

TEST(SidePanel, TitleButtonsAndFooter) {
  for (const TSize size : PanelSizes) {
    SCOPED_TRACE(std::to_string(size.W) + "x" + std::to_string(size.H));
    GameFrames t(size);
    t.Position({Card(1), Card(5)});
    t.h.Frame();
    const TLayout& lay = t.c.Layout();
    const TRectF top = RectF(lay.Panel.X, lay.Panel.Y, lay.Panel.W, 3.6 * lay.Font);
    if (lay.Landscape) {
      EXPECT_GT(CountNear(t.h, RectF(top.X, top.Y, top.W / 2, top.H), Gold), 20);
      EXPECT_COLOUR(Brightest(t.h, RectF(top.X + 0.8 * top.W, top.Y, 0.2 * top.W, top.H)),
                    0x7B8590, 12);
    } else {
      // No title strip in portrait: nothing gold in the gap above the panel
      // nor on the button bar.
      EXPECT_EQ(CountNear(t.h, RectF(top.X, top.Y - 11, top.W, top.H + 11), Gold), 0);
    }
    const TRectF b = t.c.GetRegion(t.h.RegionOf(acNew)).Rect;
    EXPECT_COLOUR(t.h.At(b.X + 4, b.Y + b.H / 2), ButtonFace, 8);
    EXPECT_COLOUR(Brightest(t.h, lay.Footer), Grey, 12);  // deck and dealer line
  }
}

TEST(SidePanel, HandShowsFacesShadesAndFrames) {
  for (const TSize size : PanelSizes) {
    SCOPED_TRACE(std::to_string(size.W) + "x" + std::to_string(size.H));
    GameFrames t(size);
    // All marbles wait at home: only the ace and the king can be played.
    t.Position({Card(1, 1), Card(5), Card(8), Card(13, 3), Card(3)});
    ASSERT_TRUE(t.c.CanAct());
    const bool playable[5] = {true, false, false, true, false};
    t.h.Frame();
    for (int32_t i = 0; i < 5; ++i) {
      t.ExpectFace(i, t.Slot(i).Y, !playable[i]);
      EXPECT_COLOUR(t.AboveCard(i, 0, 1), playable[i] ? 0x5F7A5C : Background, 10);
    }

    t.h.ClickCard(0);
    ASSERT_EQ(t.c.Selection().Card, 0);
    t.h.Frame();
    const double lift = 0.07 * t.Slot(0).H;
    t.ExpectFace(0, t.Slot(0).Y - lift, false);
    EXPECT_COLOUR(t.AboveCard(0, lift, 1), Gold, 10);
    EXPECT_COLOUR(t.AboveCard(3, 0, 1), 0x5F7A5C, 10);
    for (int32_t i : {1, 2, 4}) t.ExpectFace(i, t.Slot(i).Y, true);
  }
}

TEST(SidePanel, NothingPlayableShadesTheHandUnderANote) {
  for (const TSize size : PanelSizes) {
    SCOPED_TRACE(std::to_string(size.W) + "x" + std::to_string(size.H));
    GameFrames t(size);
    t.Position({Card(3), Card(5), Card(8)}, true);
    ASSERT_TRUE(t.c.NoPlayDiscard());
    const TLayout& lay = t.c.Layout();
    const TRectF& hand = lay.Hand;
    const double nh = 3.6 * lay.Font;
    const double cx = hand.X + hand.W / 2, cy = hand.Y + hand.H / 2;

    t.h.Frame();
    // The note's red face, found along a row below its words.
    const double row = cy + 0.38 * nh;
    ASSERT_TRUE(ColourIs(t.h.At(cx, row), 0x6E1317, 8));
    double left = cx, right = cx;
    while (ColourDistance(t.h.At(left - 1, row), 0x6E1317) <= 8) --left;
    while (ColourDistance(t.h.At(right + 1, row), 0x6E1317) <= 8) ++right;
    EXPECT_GE(right - left, std::min(hand.W - 8, 19 * lay.Font) - 10);
    const TRectF note = RectF(left - 3, cy - nh / 2, right - left + 6, nh);
    // Its words stand inside it, nothing of them on the shaded cards.
    EXPECT_COLOUR(Brightest(t.h, RectF(note.X + 10, note.Y + 4, note.W - 20, nh - 8)), Cream, 12);
    const double band = 0.7 * lay.Font;
    EXPECT_EQ(CountNear(t.h, RectF(hand.X, cy - band, note.X - hand.X, 2 * band), Cream, 10), 0);
    EXPECT_EQ(CountNear(t.h, RectF(note.X + note.W, cy - band, hand.X + hand.W - note.X - note.W,
                                   2 * band),
                        Cream, 10),
              0);
    for (int32_t i = 0; i < 3; ++i) {
      t.ExpectFace(i, t.Slot(i).Y, true, note);
      EXPECT_EQ(t.AboveCard(i, 0, 1), Background);  // no green frames
    }

    // The card picked for the discard comes out of the shade, framed.
    t.h.ClickCard(1);
    t.h.Frame();
    const double lift = 0.07 * t.Slot(1).H;
    t.ExpectFace(1, t.Slot(1).Y - lift, false, note);
    EXPECT_COLOUR(t.AboveCard(1, lift, 1), Gold, 10);
    for (int32_t i : {0, 2}) t.ExpectFace(i, t.Slot(i).Y, true, note);
  }
}

TEST(SidePanel, WatcherAndEmptyHandShowANoteInsteadOfCards) {
  for (const bool watching : {true, false}) {
    SCOPED_TRACE(watching ? "watching" : "empty hand");
    GameFrames t(TSize{1100, 760});
    t.Position({Card(1), Card(5), Card(8)});
    const std::vector<TRectF> cards = {t.Slot(0), t.Slot(1), t.Slot(2)};
    TFakeLink* link = nullptr;
    if (watching)
      testutil::JoinOnlineGame(t.c, link, -1);
    else
      TGameBuilder(Peer::Game(t.c)).Hand(0, {});
    t.h.Frame();
    for (const TRectF& r : cards) EXPECT_EQ(t.h.At(r.X + 0.1 * r.W, r.Y + 0.1 * r.H), Background);
    const TRectF& hand = t.c.Layout().Hand;
    EXPECT_COLOUR(Brightest(t.h, hand), Grey, 12);
    EXPECT_GT(CountNear(t.h, RectF(hand.X, hand.Y + hand.H / 2 - 10, hand.W, 20), Grey, 30), 20);
  }
}

// The newest messages sit at the bottom of the log area: older ones grey,
// the newest light, and under them the status line in gold when it says
// something else.
TEST(SidePanel, MessageLogColoursByAge) {
  struct Case {
    const char* name;
    std::vector<std::string> log;
    std::string status;
    std::vector<TColor> bands;  // from the top
  };
  const Case cases[] = {
      {"status under the log",
       {"West plays the 5 of Clubs.", "North plays the 3 of Clubs."},
       "Your turn: pick a card.",
       {0x8B94A3, 0xE9E2D0, Gold}},
      {"status repeats the newest",
       {"West plays the 5 of Clubs.", "North plays the 3 of Clubs."},
       "North plays the 3 of Clubs.",
       {0x8B94A3, 0xE9E2D0}},
      {"no status", {"West plays the 5 of Clubs."}, "", {0xE9E2D0}},
      {"nothing to say", {}, "", {}},
  };
  for (const TSize size : PanelSizes) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::to_string(size.W) + "x" + std::to_string(size.H) + ", " + k.name);
      GameFrames t(size);
      t.Position({Card(1)});
      Peer::Texts(t.c).LogCount = 0;
      for (const std::string& line : k.log) Peer::Texts(t.c).Log[Peer::Texts(t.c).LogCount++] = line;
      Peer::Texts(t.c).Status = k.status;
      t.h.Frame();

      const TRectF& info = t.c.Layout().Info;
      const double lineH = 1.25 * 1.8 * t.c.Layout().Font;
      ASSERT_GE(std::trunc(info.H / lineH), 3);
      const double n = static_cast<double>(k.bands.size());
      const double y0 = info.Y + info.H - n * lineH;
      for (size_t i = 0; i < k.bands.size(); ++i) {
        const TRectF band = RectF(info.X, y0 + (i + 0.15) * lineH, info.W, 0.7 * lineH);
        EXPECT_COLOUR(Brightest(t.h, band), k.bands[i], 10);
      }
      EXPECT_TRUE(AllOf(t.h, RectF(info.X, info.Y, info.W, y0 - info.Y), Background));
      if (std::find(k.bands.begin(), k.bands.end(), Gold) == k.bands.end()) {
        EXPECT_EQ(CountNear(t.h, info, Gold, 30), 0);
      }
    }
  }
}

// A status too long for the log area at the usual size is drawn smaller,
// inside the area, rather than running up over the buttons.
TEST(SidePanel, LongStatusShrinksIntoTheLogArea) {
  for (const TSize size : PanelSizes) {
    SCOPED_TRACE(std::to_string(size.W) + "x" + std::to_string(size.H));
    GameFrames t(size);
    t.Position({Card(1)});
    const TRectF& info = t.c.Layout().Info;
    const double usual = 1.8 * t.c.Layout().Font;
    std::string status = "Pick";
    while (static_cast<double>(WrapText(t.h.Gfx, status, false, usual, info.W - 4).size()) *
               usual * 1.25 <=
           info.H + usual)
      status += " one of the marbles that light up";
    Peer::Texts(t.c).Status = status;
    t.h.Frame();
    EXPECT_GT(CountNear(t.h, RectF(info.X, info.Y, info.W, info.H / 3), Gold, 10), 20);
    EXPECT_EQ(CountNear(t.h, RectF(info.X, info.Y - 8, info.W, 8), Gold, 60), 0);
  }
}
