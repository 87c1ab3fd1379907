// The playing table as drawn: marbles in their seat colours where the
// controller says they stand, move highlights, holes, corners and the turn
// frame, the catch animation, the deal banner and the game-over panel, at
// the window's design size and at a few others down to the smallest window.
// Pixels are read back from frames drawn offscreen; the checks are facts a
// broken drawing would change, not whole images.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <string>
#include <vector>

#include "RenderTestUtil.h"
#include "DravPalette.h"

namespace {

using testutil::ColourDistance;
using testutil::RenderHarness;

constexpr TColor Gold = palette::Gold;
constexpr TColor Green = palette::TargetGreen;
constexpr TColor White = palette::White;
constexpr TColor TurnBlue = palette::MyTurn;
constexpr TColor Wood = palette::Parchment;
constexpr TColor Tile = palette::Red;
constexpr TColor Maroon = palette::Maroon;
constexpr TColor HoleShadow = palette::Shadow;
constexpr TColor IdleStartRing = palette::IdleStart;

// Thin strokes are antialiased: at the smallest board a ring is one pixel
// wide and its best pixel only mostly covered.
constexpr int Solid = 24;
constexpr int Stroke = 48;

struct TSize {
  int32_t W, H;
};
// The design size, the size before the first resize, a portrait window and
// the smallest window (a 200-pixel board at 0.2 pixels per board unit, its
// bottom 12 pixels outside the window).
constexpr TSize Sizes[] = {{1100, 760}, {800, 600}, {600, 900}, {200, 200}};

std::string Name(TSize s) { return std::to_string(s.W) + "x" + std::to_string(s.H); }

int32_t Card(int32_t rank, int32_t suit = 0) { return suit * 13 + rank - 1; }

using testutil::TPut;

// A local game in progress at one window size whose position each test
// writes by hand; the user (seat 0) is prompted at once.
class Table : public RenderHarness {
public:
  explicit Table(TSize size, int32_t players = 4) {
    Boot(size.W, size.H);
    Ctrl->DoAction({acPlayers, players});
    Ctrl->DoAction(acStart);
  }

  TDravController& C() { return *Ctrl; }
  TDravGame& G() { return Peer::Local(*Ctrl).Game(); }
  double Scale() const { return Ctrl->Layout().Scale; }

  // Marbles not put anywhere wait in their break areas.
  void Position(const std::vector<TPut>& marbles, const std::vector<int32_t>& hand) {
    testutil::SetUserTurn(C(), marbles, hand, Peer::Local(C()).Game().Setup().Opts());
  }

  // Plays the only card of the hand to the target at a board point.
  void PlayTo(TPt to) {
    ClickCard(0);
    for (int32_t i = 0; i < C().TargetCount(); ++i)
      if (C().GetTarget(i).X == to.X && C().GetTarget(i).Y == to.Y) {
        ClickBoard(to.X, to.Y);
        return;
      }
    ADD_FAILURE() << "no target at " << to.X << "," << to.Y;
  }
  // Starts showing the next queued event, the current one ending first.
  void NextShown() {
    if (C().Anim().Animating) {
      Peer::Anim(C()).Elapsed = Peer::Anim(C()).Duration;
      C().Tick(0);
    }
    C().Tick(0);
    ASSERT_TRUE(C().Anim().Animating);
  }

  TPointF MarblePx(int32_t m) const {
    double x = 0, y = 0, lift = 0;
    Ctrl->MarblePos(m, x, y, lift);
    return Ctrl->BoardToScreen(x, y);
  }
  void ClickMarble(int32_t m) {
    const TPointF p = MarblePx(m);
    Ctrl->MouseDown(p.X, p.Y);
  }
  TPointF Px(TPt p) const { return Ctrl->BoardToScreen(p.X, p.Y); }
  TPointF Px(TPointF p) const { return Ctrl->BoardToScreen(p.X, p.Y); }
  TPointF Px(double bx, double by) const { return Ctrl->BoardToScreen(bx, by); }
  // A pixel r board units to the right of another.
  TPointF Right(TPointF p, double r) const { return TPointF{p.X + r * Scale(), p.Y}; }

  // Smallest distance to the colour among the pixels within reach of a
  // point (a thin antialiased stroke lands on a pixel or its neighbour).
  int Nearest(TPointF p, TColor want, int reach = 1) const {
    int best = 255;
    for (int dy = -reach; dy <= reach; ++dy)
      for (int dx = -reach; dx <= reach; ++dx) {
        const double x = p.X + dx, y = p.Y + dy;
        if (x < 0 || y < 0 || x >= Image.width() || y >= Image.height()) continue;
        best = std::min(best, ColourDistance(At(x, y), want));
      }
    return best;
  }
  // Largest share of pixels close to a colour along any pixel row between
  // two board heights, across a band of board x.
  double RowShare(TColor want, double by0, double by1, double bx0, double bx1) const {
    const TPointF a = Px(bx0, by0), b = Px(bx1, by1);
    double best = 0;
    for (int y = static_cast<int>(a.Y); y <= static_cast<int>(b.Y); ++y) {
      int hits = 0, all = 0;
      for (int x = static_cast<int>(a.X); x <= static_cast<int>(b.X); ++x, ++all)
        if (ColourDistance(At(x, y), want) <= Solid) ++hits;
      if (all > 0) best = std::max(best, static_cast<double>(hits) / all);
    }
    return best;
  }
};

// A point well inside a seat's corner tile, clear of its label and suit.
TPt TileSpot(int32_t side) {
  const TPt c = SeatPoint(side);
  return TPt{c.X > 0 ? 170 : -170, c.Y > 0 ? 170 : -170};
}

}  // namespace

// ------------------------------------------------------------- a turn in play

// With the jack marble 0 can go eleven holes on or swap with West's marble;
// marble 1 can use the card too. Marble 0 is chosen and the eleven holes
// are the hint.
TEST(RenderBoard, TurnInPlayShowsMarblesHighlightsAndHoles) {
  for (const TSize size : Sizes) {
    SCOPED_TRACE(Name(size));
    Table t(size);
    t.Position({{0, plRing, 3}, {1, plRing, 20}, {4, plRing, 40}, {8, plLane, 2}}, {Card(11)});
    t.ClickCard(0);
    t.ClickMarble(0);
    ASSERT_EQ(t.C().Selection().Marble, 0);
    ASSERT_EQ(t.C().TargetCount(), 2);
    ASSERT_TRUE(t.C().IsLit(1));
    const TPt step = RingPoint(14);
    const int32_t hint = t.C().GetTarget(0).X == step.X && t.C().GetTarget(0).Y == step.Y ? 0 : 1;
    Peer::Selection(t.C()).HintMove = t.C().GetTarget(hint).Move;
    t.Frame();

    // The face of each marble, down and right of the centre: clear of the
    // gloss and of a spot on the marble that can be swapped with.
    for (int32_t m = 0; m < 16; ++m) {
      const TPointF p = t.MarblePx(m);
      const TPointF face{p.X + 8 * t.Scale(), p.Y + 8 * t.Scale()};
      EXPECT_LE(t.Nearest(face, SeatLight[OwnerOf(m)]), Solid) << "marble " << m;
    }

    struct Spot {
      const char* what;
      TPointF at;
      TColor colour;
      int tolerance;
    };
    const Spot spots[] = {
        {"green spot on West's marble", t.MarblePx(4), Green, Solid},
        {"gold spot of the hint", t.Px(step), Gold, Solid},
        {"selected marble's ring", t.Right(t.MarblePx(0), 27), Gold, Stroke},
        {"lit marble's ring", t.Right(t.MarblePx(1), 26), White, Solid},
        {"heaven", t.Right(t.Px(HeavenPoint()), 26), Gold, Stroke},
        {"shortcut hole", t.Right(t.Px(RingPoint(26)), 26), Gold, Stroke},
        {"North's start hole", t.Right(t.Px(RingPoint(36)), 26), SeatLight[2], Stroke},
        {"empty hole", t.Px(RingPoint(41)), HoleShadow, Solid},
        {"East's lane hole", t.Right(t.Px(LanePoint(3, 1)), 26), SeatLight[3], Stroke},
        {"West's break hole", t.Right(t.Px(BreakPoint(1, 0)), 26), SeatLight[1], Stroke},
        {"playing seat's tile", t.Px(TileSpot(1)), Tile, Solid},
    };
    for (const Spot& s : spots) EXPECT_LE(t.Nearest(s.at, s.colour), s.tolerance) << s.what;
    EXPECT_GT(t.Nearest(t.Right(t.Px(RingPoint(41)), 26), White), Solid)
        << "unlit hole has no ring";

    // While an event is shown (here one that moves no marble) the user
    // cannot act: the selection stays but is not drawn.
    Peer::Anim(t.C()).Animating = true;
    Peer::Anim(t.C()).Static = true;
    t.Frame();
    EXPECT_GT(t.Nearest(t.Px(step), Gold), Solid);
    EXPECT_GT(t.Nearest(t.Right(t.MarblePx(1), 26), White), Solid);
  }
}

// The user's turn outline grows clockwise from the top-left corner of the
// own tile; before a card is chosen no marble is lit.
TEST(RenderBoard, TurnOutlineGrowsAndNothingIsLitBeforeACard) {
  struct Moment {
    double ms;
    bool top, right, bottom, left;
  };
  // Halfway through the pulse the eased outline is three quarters round.
  const Moment moments[] = {{0, false, false, false, false},
                            {550, true, true, true, false},
                            {1100, true, true, true, true}};
  for (const TSize size : {Sizes[0], Sizes[2]}) {
    SCOPED_TRACE(Name(size));
    Table t(size);
    t.Position({{0, plRing, 3}, {1, plRing, 20}}, {Card(11)});
    for (const Moment& m : moments) {
      SCOPED_TRACE(m.ms);
      Peer::Anim(t.C()).TurnSeat = 0;
      Peer::Anim(t.C()).TurnTime = m.ms;
      t.Frame();
      // The user's tile spans (-486, 140) to (-140, 486), the outline 4 units inside.
      EXPECT_EQ(t.Nearest(t.Px(-313, 144), TurnBlue) <= Stroke, m.top);
      EXPECT_EQ(t.Nearest(t.Px(-144, 313), TurnBlue) <= Stroke, m.right);
      EXPECT_EQ(t.Nearest(t.Px(-313, 482), TurnBlue) <= Stroke, m.bottom);
      EXPECT_EQ(t.Nearest(t.Px(-482, 313), TurnBlue) <= Stroke, m.left);
      EXPECT_GT(t.Nearest(t.Right(t.MarblePx(0), 27), Gold), Stroke);
      EXPECT_GT(t.Nearest(t.Right(t.MarblePx(1), 26), White), Solid);
    }
  }
}

// Beside each seat its last card, above it the dealer's badge; on a small
// board the label grows past its normal size so that the name stays legible.
TEST(RenderBoard, LastCardsDealerBadgeAndLabelSize) {
  struct Case {
    TSize size;
    bool grown;
  };
  for (const Case k : {Case{Sizes[0], false}, Case{Sizes[3], true}}) {
    SCOPED_TRACE(Name(k.size));
    Table t(k.size);
    t.Position({}, {Card(5)});
    Peer::Texts(t.C()).SeatCard = {-1, Card(5, 1), -1, -1};
    TGameBuilder(t.G()).Dealer(2);
    t.Frame();
    const TPt west = SeatPoint(1), north = SeatPoint(2), east = SeatPoint(3);
    // The card stands below the label, at least 52 units wide and 74 high.
    const auto lightShare = [&](TPt c) {
      int light = 0, all = 0;
      const TPointF a = t.Px(c.X - 20, c.Y + 84), b = t.Px(c.X + 20, c.Y + 84);
      for (int x = static_cast<int>(a.X); x <= static_cast<int>(b.X); ++x, ++all)
        if (qGray(t.Image.pixel(x, static_cast<int>(a.Y))) > 200) ++light;
      return static_cast<double>(light) / all;
    };
    EXPECT_GT(lightShare(west), 0.5) << "West's card";
    EXPECT_EQ(lightShare(east), 0) << "no card beside East";
    EXPECT_LE(t.Nearest(t.Px(north.X + 28, north.Y - 43), Gold), Solid) << "North's badge";
    EXPECT_GT(t.Nearest(t.Px(west.X + 28, west.Y - 43), Gold), Solid) << "no badge for West";
    // Just outside the plate's normal size, below the card line.
    EXPECT_EQ(t.Nearest(t.Px(east.X - 125, east.Y + 40), Maroon, 0) <= Solid, k.grown);
  }
}

// ------------------------------------------------------------ idle seats

// With two players seats 1 and 3 keep faded corners with faded suits, a
// plain start hole, lane holes without rings, no break holes, no label and
// no marbles; the computer's turn is framed in gold.
TEST(RenderBoard, SeatsThatDoNotPlayAreFaded) {
  for (const TSize size : Sizes) {
    SCOPED_TRACE(Name(size));
    Table t(size, 2);
    ASSERT_FALSE(t.G().Setup().IsActive(1));
    t.Position({}, {Card(5)});
    TGameBuilder(t.G()).Turn(2);
    t.Frame();
    const TColor idleTile = Blend(Tile, Wood, 0.55);
    for (int32_t s : {1, 3}) {
      SCOPED_TRACE(s);
      EXPECT_LE(t.Nearest(t.Px(TileSpot(s)), idleTile, 0), Solid) << "tile";
      EXPECT_LE(t.Nearest(t.Px(SeatPoint(s)), Blend(Tile, Wood, 0.35)), Solid) << "suit, no label";
      for (int32_t k = 0; k < 4; ++k)
        EXPECT_LE(t.Nearest(t.Px(BreakPoint(s, k)), idleTile, 0), Solid) << "break " << k;
      EXPECT_LE(t.Nearest(t.Right(t.Px(RingPoint(18 * s)), 26), IdleStartRing), Stroke);
      EXPECT_GT(t.Nearest(t.Right(t.Px(LanePoint(s, 1)), 26), SeatLight[s]), Stroke);
    }
    EXPECT_LE(t.Nearest(t.Px(TileSpot(2)), Tile, 0), Solid);
    EXPECT_LE(t.Nearest(t.Right(t.Px(HeavenPoint()), 26), Gold), Stroke) << "heaven";
    EXPECT_LE(t.Nearest(t.Px(140 + 4 + 169, -486 + 4), Gold), Stroke) << "North's turn frame";
  }
}

// Online the user's seat is drawn at the bottom: with seat 2 there, its
// start hole, break area and label sit where seat 0's do offline.
TEST(RenderBoard, TheUsersSeatIsTurnedToTheBottom) {
  Table t(Sizes[0]);
  TFakeLink* link = nullptr;
  testutil::JoinOnlineGame(t.C(), link, 2);
  t.Frame();
  for (int32_t k = 0; k < 4; ++k) {
    EXPECT_LE(t.Nearest(t.Px(BreakPoint(0, k)), SeatLight[2]), Solid) << k;
    EXPECT_LE(t.Nearest(t.Px(BreakPoint(2, k)), SeatLight[0]), Solid) << k;
  }
  EXPECT_LE(t.Nearest(t.Right(t.Px(RingPoint(0)), 26), SeatLight[2]), Stroke) << "start hole";
  const TPt c = SeatPoint(0);
  EXPECT_LE(t.Nearest(t.Px(c.X - 98, c.Y - 14), SeatLight[2]), Solid) << "label dot";
}

// ------------------------------------------------------------- animations

// Three holes along the ring; halfway the marble is between two holes, lifted
// with its shadow, and the hole it left is empty.
TEST(RenderBoard, MovingMarbleIsDrawnBetweenHoles) {
  for (const TSize size : Sizes) {
    SCOPED_TRACE(Name(size));
    Table t(size);
    t.Position({{0, plRing, 20}}, {Card(3)});
    t.PlayTo(RingPoint(23));
    t.NextShown();
    ASSERT_TRUE(t.C().IsMoving(0));
    Peer::Anim(t.C()).Elapsed = 0.5 * Peer::Anim(t.C()).Duration;
    t.Frame();

    double x = 0, y = 0, lift = 0;
    t.C().MarblePos(0, x, y, lift);
    const TPt a = RingPoint(21), b = RingPoint(22);
    ASSERT_NEAR(x, (a.X + b.X) / 2.0, 1e-6);
    ASSERT_NEAR(y, (a.Y + b.Y) / 2.0, 1e-6);
    EXPECT_LE(t.Nearest(t.MarblePx(0), SeatLight[0]), Solid) << "moving marble";
    EXPECT_LE(t.Nearest(t.Px(RingPoint(20)), HoleShadow), Solid) << "hole left behind";
    // Down and right of the lifted marble, outside its body: its shadow.
    EXPECT_LE(t.Nearest(t.Px(x + 14, y + 24), HoleShadow), Solid) << "shadow";
  }
}

// West's marble is caught on hole 10 by a 3 from hole 7; the catch is shown
// at several moments of its 900 ms.
TEST(RenderBoard, CatchShadeBurstBannerAndFlight) {
  enum TShade { Clear, Faint, Dark };
  struct Moment {
    double p;
    TShade shade;
    bool banner;  // "SENT HOME!" stands in the half away from the catch
    bool flash;   // the burst's flash covers the spot of the catch
    bool landed;  // the caught marble is drawn on its break hole
  };
  const Moment moments[] = {
      {0.10, Dark, true, true, false},
      {0.50, Dark, true, false, false},
      {0.90, Faint, true, false, true},
      {0.98, Clear, false, false, true},
  };
  for (const TSize size : Sizes) {
    SCOPED_TRACE(Name(size));
    Table t(size);
    t.Position({{0, plRing, 7}, {4, plRing, 10}}, {Card(3)});
    t.PlayTo(RingPoint(10));
    t.NextShown();
    t.NextShown();
    ASSERT_GE(t.C().CatchProgress(), 0);
    const TPointF from = t.C().Anim().CatchFrom, to = t.C().Anim().CatchTo;
    ASSERT_GT(from.Y, 0);  // the banner goes to the top half

    for (const Moment& m : moments) {
      SCOPED_TRACE(m.p);
      Peer::Anim(t.C()).Elapsed = m.p * Peer::Anim(t.C()).Duration;
      t.Frame();

      const TColor tile = t.AtBoard(TileSpot(3).X, TileSpot(3).Y);
      if (m.shade == Dark) {
        EXPECT_GT(ColourDistance(tile, Tile), 20);
      } else if (m.shade == Clear) {
        EXPECT_LE(ColourDistance(tile, Tile), 6);
      }
      // Across the middle of the top half, clear of the seat labels.
      const double share = t.RowShare(Maroon, -320, -180, -90, 90);
      if (m.banner) {
        EXPECT_GT(share, 0.6);
      } else {
        EXPECT_EQ(share, 0);
      }
      // The flash covers the spot at first; then the catcher stands there,
      // above the shade, in its own colour.
      const TColor atFrom = m.flash ? Blend(White, SeatLight[0], 0.25) : SeatLight[0];
      EXPECT_LE(t.Nearest(t.Px(from), atFrom), Solid) << "spot of the catch";
      if (m.p >= 0.18) {
        EXPECT_LE(t.Nearest(t.MarblePx(4), SeatLight[1]), Solid) << "caught marble";
      }
      if (m.landed) {
        EXPECT_LE(t.Nearest(t.Px(to), SeatLight[1]), Solid) << "landed";
      }
    }
  }
}

// ---------------------------------------------------------------- banners

TEST(RenderBoard, DealBannerWhileTheDealIsShown) {
  for (const TSize size : Sizes) {
    SCOPED_TRACE(Name(size));
    Table t(size);
    t.C().Tick(16);
    ASSERT_GT(t.C().Anim().DealBanner, 0);
    ASSERT_FALSE(t.C().DealBannerText().empty());
    t.Frame();
    const TRectF& b = t.C().Layout().Board;
    const double bh = std::min(0.16 * b.H, 5.5 * t.C().Layout().Font);
    const double bw = std::min(6.5 * bh, 0.6 * b.W);
    const TPointF edge{b.X + (b.W - bw) / 2 + 5, b.Y + b.H / 2};
    const TPointF inside{b.X + (b.W - bw) / 2 + 9.5, b.Y + b.H / 2};  // before the text
    EXPECT_LE(t.Nearest(edge, Gold), Stroke) << "frame";
    EXPECT_LE(t.Nearest(inside, Wood, 0), Solid) << "face";

    Peer::Anim(t.C()).DealBanner = 0;
    t.Frame();
    EXPECT_GT(t.Nearest(edge, Gold), Stroke) << "gone";
  }
}

// The user brings the last marble home; the panel and its two buttons stand
// over the shaded board until "Look at the board" takes them away.
TEST(RenderBoard, GameOverPanelAndItsButtons) {
  for (const TSize size : Sizes) {
    SCOPED_TRACE(Name(size));
    Table t(size);
    t.Position({{0, plRing, 71}, {1, plLane, 1}, {2, plLane, 2}, {3, plLane, 3}}, {Card(1)});
    t.PlayTo(LanePoint(0, 0));
    ASSERT_TRUE(t.TickUntil([&] { return t.C().Mode() == mdOver; }));
    t.Frame();

    const TRectF r = t.C().OverPanelRect();
    const TPointF face{r.X + 20, r.Y + 0.5 * r.H};
    const TPointF rim{r.X + 5, r.Y + 0.5 * r.H};
    EXPECT_LE(t.Nearest(face, Wood, 0), Solid) << "panel";
    EXPECT_LE(t.Nearest(rim, Gold), Stroke) << "panel's rim";
    const TPt east = TileSpot(3);
    EXPECT_GT(ColourDistance(t.AtBoard(east.X, east.Y), Tile), 40) << "shade";
    int buttons = 0;
    for (int32_t i = 0; i < t.C().RegionCount(); ++i) {
      const TRectF& b = t.C().GetRegion(i).Rect;
      if (!PtInRectF(r, b.X + 1, b.Y + 1)) continue;
      ++buttons;
      EXPECT_GT(ColourDistance(t.At(b.X + b.W / 2, b.Y + 4), Wood), 60) << "button " << i;
    }
    EXPECT_EQ(buttons, 2);

    ASSERT_TRUE(t.Click(acDismiss));
    t.Frame();
    EXPECT_GT(t.Nearest(rim, Gold), Stroke) << "panel gone";
    EXPECT_LE(ColourDistance(t.AtBoard(east.X, east.Y), Tile), 16) << "no shade";
  }
}

// ------------------------------------------------------------ suit symbols

// Each suit fills its characteristic parts and leaves its gaps, from small
// to large: points in units of the size around the centre.
TEST(RenderBoard, SuitSymbolsKeepTheirShape) {
  struct Shape {
    int32_t suit;
    std::vector<TPointF> filled, empty;
  };
  const Shape shapes[] = {
      {0,
       {{0, -0.42}, {-0.44, 0.12}, {0.44, 0.12}, {0, 0.8}},
       {{0.5, -0.55}, {-0.5, -0.55}, {0.5, 0.8}, {-0.5, 0.8}, {0, -0.95}}},
      {1, {{0, 0}, {0, -0.7}, {0.4, 0}}, {{0.5, -0.5}, {-0.5, 0.5}, {0.8, 0}, {0, 1.2}}},
      {2, {{0, 0}, {-0.5, -0.3}, {0.5, -0.3}, {0, 0.8}}, {{0, -0.55}, {-0.6, 0.6}, {0.6, 0.6}}},
      {3,
       {{0, -0.8}, {-0.5, -0.1}, {0.5, -0.1}, {0, 0.8}},
       {{0.6, -0.7}, {-0.6, -0.7}, {0.5, 0.8}, {-0.5, 0.8}}},
  };
  TLclGfx gfx;
  for (const double size : {16.0, 30.0, 60.0}) {
    for (const Shape& s : shapes) {
      SCOPED_TRACE(testing::Message() << "suit " << s.suit << " size " << size);
      QImage image(160, 160, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::white);
      {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        gfx.Canvas = &painter;
        DrawSuit(gfx, s.suit, 80, 80, size, 0x000000);
        gfx.Canvas = nullptr;
      }
      const auto dark = [&](TPointF p) {
        return qGray(image.pixel(static_cast<int>(80 + p.X * size),
                                 static_cast<int>(80 + p.Y * size))) < 128;
      };
      for (const TPointF& p : s.filled) EXPECT_TRUE(dark(p)) << p.X << "," << p.Y;
      for (const TPointF& p : s.empty) EXPECT_FALSE(dark(p)) << p.X << "," << p.Y;
    }
  }
}

// ------------------------------------------------------------- the keyboard

// The focus ring is the keyboard's own colour, around the lit marble it is
// on and then around the spot, outside the lit or hinted ring.
TEST(RenderBoard, KeyboardFocusRingShowsOnAMarbleThenOnASpot) {
  constexpr TColor Focus = 0xFF4FD8;
  for (const TSize size : {Sizes[0], Sizes[2]}) {
    SCOPED_TRACE(Name(size));
    Table t(size);
    t.Position({{0, plRing, 3}, {1, plRing, 20}}, {Card(2)});
    t.C().KeyPress("1");
    t.C().KeyPress("Tab");
    t.Frame();
    const TPointF marble = t.MarblePx(0);
    EXPECT_LE(t.Nearest(t.Right(marble, 37), Focus, 2), Stroke);
    EXPECT_GT(t.Nearest(t.Right(t.MarblePx(1), 37), Focus, 2), Stroke) << "only one ring";
    if (const char* dir = std::getenv("VASKEL_SHOT_DIR")) t.Save((std::string(dir) + "/focus-marble-" + Name(size) + ".png").c_str());

    t.C().KeyPress("Space");
    ASSERT_EQ(t.C().TargetCount(), 1);
    t.Frame();
    const TPointF spot = t.Px(t.C().GetTarget(0).X, t.C().GetTarget(0).Y);
    EXPECT_LE(t.Nearest(t.Right(spot, 37), Focus, 2), Stroke);
    EXPECT_LE(t.Nearest(t.Right(spot, 27), Green, 2), Stroke) << "the green ring stays visible inside";
    if (const char* dir = std::getenv("VASKEL_SHOT_DIR")) t.Save((std::string(dir) + "/focus-spot-" + Name(size) + ".png").c_str());
  }
}
