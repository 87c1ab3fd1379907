#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>

#include "ControllerTestUtil.h"
#include "FakeLink.h"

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

namespace {

// The screens laid out by the controller, each from a fresh start.
struct TLayoutScene {
  const char* Name;
  void (*Enter)(testutil::ControllerHarness& h, TFakeLink*& link);
  bool Centred;  // a column in the middle of the window, not the table's panel
};

void Online(testutil::ControllerHarness& h, TFakeLink*& link, const char* request,
            std::initializer_list<std::string> lines) {
  TDravController& c = *h.Ctrl;
  c.LinkFactory = FakeLinkFactory(link);
  c.TextEntered(tpName, "Mira");
  c.DoAction(acOnline);
  c.DoAction(request[0] == 'l' ? acList : acCreate);
  link->QueueState(lsOpen);
  for (const std::string& l : lines) link->QueueLine(l);
  c.PollNet(50);
}

const TLayoutScene LayoutScenes[] = {
    {"menu", [](testutil::ControllerHarness&, TFakeLink*&) {}, true},
    {"rules", [](testutil::ControllerHarness& h, TFakeLink*&) { h.Ctrl->DoAction(acRules); }, true},
    {"connect", [](testutil::ControllerHarness& h, TFakeLink*&) { h.Ctrl->DoAction(acOnline); }, true},
    {"room list",
     [](testutil::ControllerHarness& h, TFakeLink*& link) {
       Online(h, link, "list", {"ok", "rooms 2", "rl KX7P lobby 4 2 60 0 Mira", "rl QQ2D playing 3 3 0 1 Tomas"});
     },
     true},
    {"room",
     [](testutil::ControllerHarness& h, TFakeLink*& link) {
       Online(h, link, "create", {"ok", "room KX7P 0 1 tok-1", "lobby 4 1 9 1 60 1 lobby +Mira +Tomas ~Jo _ 1"});
     },
     true},
    {"room chat",
     [](testutil::ControllerHarness& h, TFakeLink*& link) {
       Online(h, link, "create", {"ok", "room KX7P 0 1 tok-1", "lobby 4 1 9 1 60 1 lobby +Mira +Tomas ~Jo _ 1"});
       h.Ctrl->DoAction(acChat);
     },
     true},
    {"table", [](testutil::ControllerHarness& h, TFakeLink*&) { h.Ctrl->DoAction(acStart); }, false},
};

// The tight box around the regions; only the chat panel's while it is open.
TRectF RegionsBounds(const TDravController& c) {
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (int32_t i = 0; i < c.RegionCount(); ++i) {
    const TRegion& r = c.GetRegion(i);
    if (c.Chat().Open && !IsChatPanelAction(r.Action.Kind)) continue;
    x0 = std::min(x0, r.Rect.X);
    y0 = std::min(y0, r.Rect.Y);
    x1 = std::max(x1, r.Rect.X + r.Rect.W);
    y1 = std::max(y1, r.Rect.Y + r.Rect.H);
  }
  return RectF(x0, y0, x1 - x0, y1 - y0);
}

}  // namespace

// A large window shows the design size's screens larger, in proportion
// (the window's own proportion aside), every region inside the window and
// apart at the smallest, the design and a large size.
TEST(Layout, ScreensScaleWithTheWindow) {
  const double large = UiScale(2560, 1440);
  ASSERT_GT(large, 1.5);
  EXPECT_EQ(UiScale(640, 480), 1);
  for (const TLayoutScene& scene : LayoutScenes) {
    SCOPED_TRACE(scene.Name);
    TRectF boxes[3];
    double buttonH[3] = {};
    const std::pair<int32_t, int32_t> sizes[] = {{640, 480}, {1100, 760}, {2560, 1440}};
    for (size_t k = 0; k < 3; ++k) {
      const auto [w, h] = sizes[k];
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
      testutil::ControllerHarness harness;
      TFakeLink* link = nullptr;
      harness.Boot(w, h);
      scene.Enter(harness, link);
      const TDravController& c = *harness.Ctrl;
      ASSERT_GT(c.RegionCount(), 0);
      for (int32_t i = 0; i < c.RegionCount(); ++i) {
        const TRectF& r = c.GetRegion(i).Rect;
        EXPECT_TRUE(r.X >= 0 && r.Y >= 0 && r.X + r.W <= w && r.Y + r.H <= h) << c.GetRegion(i).Caption;
        // The open chat panel lies over the screen beneath, out of reach.
        for (int32_t j = i + 1; j < c.RegionCount(); ++j) {
          if (IsChatPanelAction(c.GetRegion(i).Action.Kind) != IsChatPanelAction(c.GetRegion(j).Action.Kind))
            continue;
          const TRectF& q = c.GetRegion(j).Rect;
          EXPECT_FALSE(r.X < q.X + q.W && q.X < r.X + r.W && r.Y < q.Y + q.H && q.Y < r.Y + r.H)
              << c.GetRegion(i).Caption << " / " << c.GetRegion(j).Caption;
        }
      }
      boxes[k] = RegionsBounds(c);
      buttonH[k] = c.GetRegion(0).Rect.H;
    }
    // The table's buttons grow by the scale (its panel follows the board);
    // a centred screen is wider by it, and as much taller unless the
    // window's height holds its rows back (then no less than a third).
    if (!scene.Centred) {
      EXPECT_NEAR(buttonH[2] / buttonH[1], large, 0.02 * large);
      continue;
    }
    EXPECT_NEAR(boxes[2].W / boxes[1].W, large, 0.06 * large);
    EXPECT_GT(boxes[2].H / boxes[1].H, 1.33);
    EXPECT_LE(boxes[2].H / boxes[1].H, 1.06 * large);
    EXPECT_GT(buttonH[2] / buttonH[1], 1.33);
  }
}
