#include <gtest/gtest.h>

#include "ControllerTestUtil.h"

namespace {

void ExpectRect(const TRectF& r, double x, double y, double w, double h, const char* what) {
  EXPECT_NEAR(r.X, x, 0.5) << what;
  EXPECT_NEAR(r.Y, y, 0.5) << what;
  EXPECT_NEAR(r.W, w, 0.5) << what;
  EXPECT_NEAR(r.H, h, 0.5) << what;
}

}  // namespace

TEST(Layout, FiguresAtTheSizesThatMatter) {
  TDravController c;  // laid out for 800 x 600 before any resize
  const TLayout& L = c.Layout();
  EXPECT_TRUE(L.Landscape);
  ExpectRect(L.Board, 12, 68, 464, 464, "board 800x600");
  EXPECT_NEAR(L.Scale, 0.464, 1e-9);
  ExpectRect(L.Panel, 488, 12, 300, 576, "panel");
  EXPECT_NEAR(L.Font, 10.91, 0.01);
  EXPECT_NEAR(L.Title.H, 39.3, 0.1);
  EXPECT_NEAR(L.Buttons.H, 34.9, 0.1);
  EXPECT_EQ(L.CardCols, 3);
  EXPECT_NEAR(L.CardW, 94.7, 0.1);
  EXPECT_NEAR(L.CardH, 134.2, 0.1);
  EXPECT_NEAR(L.Info.H, 157.4, 0.1);
  ExpectRect(L.Hand, 488, 263.6, 300, 292.4, "hand");
  ExpectRect(L.Footer, 488, 564, 300, 24, "footer");

  c.Resize(1100, 760);
  EXPECT_TRUE(L.Landscape);
  ExpectRect(L.Board, 12, 35, 690, 690, "board 1100x760");
  ExpectRect(L.Panel, 714, 12, 374, 736, "panel 1100x760");
  EXPECT_DOUBLE_EQ(L.Buttons.H, 44);
  EXPECT_EQ(L.CardCols, 3);
  EXPECT_NEAR(L.CardW, 119.3, 0.1);
  EXPECT_NEAR(L.CardH, 169.2, 0.1);

  c.Resize(600, 900);
  EXPECT_FALSE(L.Landscape);
  ExpectRect(L.Board, 30, 12, 540, 540, "board 600x900");
  ExpectRect(L.Panel, 12, 564, 576, 324, "panel 600x900");
  EXPECT_DOUBLE_EQ(L.Title.H, 0);
  EXPECT_EQ(L.CardCols, 5);
  EXPECT_NEAR(L.CardW, 85.4, 0.1);
  EXPECT_NEAR(L.CardH, 121.1, 0.1);

  c.Resize(150, 90);  // never below 200 x 200
  EXPECT_EQ(c.Layout().Width, 200);
  EXPECT_EQ(c.Layout().Height, 200);
  EXPECT_FALSE(L.Landscape);
  EXPECT_DOUBLE_EQ(L.Board.W, 200);
  EXPECT_LT(L.Panel.H, 0);  // off screen, but nothing fails
}

TEST(Layout, CardRowsAreCentredEachOnItsOwn) {
  TDravController c;
  c.Resize(1100, 760);  // three columns
  const TLayout& L = c.Layout();
  const TRectF first = c.CardRect(0, 5), fourth = c.CardRect(3, 5), fifth = c.CardRect(4, 5);
  EXPECT_NEAR(first.X + 3 * L.CardW + 2 * 8 - L.Hand.X, L.Hand.X + L.Hand.W - first.X, 1e-9);
  EXPECT_NEAR(fourth.Y, first.Y + L.CardH + 8, 1e-9);
  // The second row of two sits centred under the first row.
  EXPECT_NEAR((fourth.X + fifth.X + fifth.W) / 2, L.Hand.X + L.Hand.W / 2, 1e-9);
  c.Resize(600, 900);  // five columns: four cards form one centred row
  const TRectF a = c.CardRect(0, 4), d = c.CardRect(3, 4);
  EXPECT_DOUBLE_EQ(a.Y, d.Y);
  EXPECT_NEAR((a.X + d.X + d.W) / 2, c.Layout().Hand.X + c.Layout().Hand.W / 2, 1e-9);
}

TEST(Layout, BoardMappingAndTheUsersView) {
  testutil::ControllerHarness h;
  TDravController& c = *h.Ctrl;
  c.Resize(1100, 760);
  for (auto [x, y] : {std::pair{0.0, 0.0}, {-500.0, 500.0}, {123.5, -77.25}}) {
    const TPointF s = c.BoardToScreen(x, y);
    const TPointF b = c.ScreenToBoard(s.X, s.Y);
    EXPECT_NEAR(b.X, x, 1e-9);
    EXPECT_NEAR(b.Y, y, 1e-9);
  }
  EXPECT_NEAR(c.BoardToScreen(-500, -500).X, 12, 1e-9);
  const TRectF over = c.OverPanelRect();
  EXPECT_NEAR(over.X, 12 + 69, 1e-9);
  EXPECT_NEAR(over.H, 0.32 * 690, 1e-9);

  // Online the user's seat is drawn at the bottom: seat 1's start hole and
  // lane where seat 0's are offline.
  TFakeLink* link = nullptr;
  testutil::JoinOnlineGame(c, link, 1);
  ASSERT_EQ(c.MySeat(), 1);
  EXPECT_EQ(c.ViewSeat(1), 0);
  EXPECT_EQ(c.ViewSeat(0), 3);
  EXPECT_EQ(c.ViewHole(18), 0);
  const TPointF start = c.PlacePoint(4, plRing, 18);
  EXPECT_DOUBLE_EQ(start.X, -50);
  EXPECT_DOUBLE_EQ(start.Y, 450);
  const TPointF lane = c.PlacePoint(5, plLane, 0);
  EXPECT_DOUBLE_EQ(lane.Y, 400);
  const TPointF brk = c.PlacePoint(7, plBreak, 99);  // the index is not used
  EXPECT_DOUBLE_EQ(brk.X, -410);
  EXPECT_DOUBLE_EQ(brk.Y, 410);
  EXPECT_DOUBLE_EQ(c.PlacePoint(0, plHeaven, 0).X, 0);
}
