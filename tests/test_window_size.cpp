// The window's smallest size: every screen laid out and drawn there keeps
// its buttons inside the window and apart, and the hand whole and visible.
// With VASKEL_SHOT_DIR set, each scene is also saved as a PNG to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <functional>
#include <string>

#include "FakeLink.h"
#include "MainWindow.h"
#include "PastGameUtil.h"
#include "RenderTestUtil.h"

using testutil::RenderHarness;

namespace {

struct TSize {
  int W, H;
};

struct TScene {
  const char* Name;
  std::function<void(RenderHarness&)> Enter;
};

void StartGame(RenderHarness& h) {
  h.Ctrl->DoAction(acStart);
  ASSERT_TRUE(h.TickUntil([&] { return h.Ctrl->CanAct() && h.Ctrl->Selection().AwaitInput; }));
}

// Online, in a room as its host: the busiest of the online screens. The
// server's lines come through a scripted link.
void HostRoom(RenderHarness& h) {
  TDravController& c = *h.Ctrl;
  TFakeLink* link = nullptr;
  c.LinkFactory = FakeLinkFactory(link);
  c.TextEntered(tpName, "Mira");
  c.DoAction(acOnline);
  c.DoAction(acCreate);
  ASSERT_NE(link, nullptr);
  link->QueueState(lsOpen);
  link->QueueLine("ok");
  link->QueueLine("room KX7P 0 1 tok-1");
  link->QueueLine("lobby 4 1 9 1 60 1 lobby +Mira +Tomas ~Jo _ 1");
  c.PollNet(50);
  ASSERT_TRUE(c.InRoom());
}

const TScene Scenes[] = {
    {"menu", [](RenderHarness&) {}},
    {"rules", [](RenderHarness& h) { h.Ctrl->DoAction(acRules); }},
    {"game", StartGame},
    {"game-over",
     [](RenderHarness& h) {
       StartGame(h);
       TGameBuilder(Peer::Game(*h.Ctrl)).Over(true).Winner(0);
       ASSERT_TRUE(h.TickUntil([&] { return h.Ctrl->Mode() == mdOver; }, 5000));
     }},
    {"online-room", HostRoom},
    {"past-games", [](RenderHarness& h) { h.Ctrl->DoAction(acPast); }},
    {"replay",
     [](RenderHarness& h) {
       h.Ctrl->OpenReplay(testutil::PlayedRecord(4, 31));
       h.Ctrl->ReplayJump(40);
     }},
};

bool Inside(const TRectF& r, double w, double h) {
  return r.W > 0 && r.H > 0 && r.X >= 0 && r.Y >= 0 && r.X + r.W <= w && r.Y + r.H <= h;
}

bool Overlap(const TRectF& a, const TRectF& b) {
  return a.X < b.X + b.W && b.X < a.X + a.W && a.Y < b.Y + b.H && b.Y < a.Y + a.H;
}

// The share of a rectangle's pixels in one colour.
double Share(const RenderHarness& h, const TRectF& r, TColor color) {
  int same = 0, all = 0;
  for (int y = static_cast<int>(r.Y); y < static_cast<int>(r.Y + r.H); ++y)
    for (int x = static_cast<int>(r.X); x < static_cast<int>(r.X + r.W); ++x, ++all)
      same += h.At(x, y) == color;
  return all ? static_cast<double>(same) / all : 1.0;
}

// The smallest window, and that width and height each with room to spare
// in the other direction: the layout turns the panel below the board when
// the window is tall.
const TSize Sizes[] = {{TfrmMain::MinWidth, TfrmMain::MinHeight},
                       {TfrmMain::MinWidth, 1000},
                       {1400, TfrmMain::MinHeight}};

}  // namespace

TEST(WindowSize, EveryScreenStaysUsableAtTheSmallestSize) {
  for (const TSize size : Sizes)
    for (const TScene& scene : Scenes) {
      const std::string name =
          std::string(scene.Name) + "-" + std::to_string(size.W) + "x" + std::to_string(size.H);
      SCOPED_TRACE(name);
      RenderHarness h;
      h.Boot(size.W, size.H);
      scene.Enter(h);
      const TDravController& c = *h.Ctrl;
      ASSERT_EQ(c.Layout().Width, size.W);  // not stretched to a larger floor
      h.Frame();
      if (const char* dir = std::getenv("VASKEL_SHOT_DIR")) {
        QDir().mkpath(dir);
        h.Save((std::string(dir) + "/min-" + name + ".png").c_str());
      }

      ASSERT_GT(c.RegionCount(), 0);
      for (int32_t i = 0; i < c.RegionCount(); ++i) {
        const TRegion& r = c.GetRegion(i);
        EXPECT_TRUE(Inside(r.Rect, size.W, size.H)) << r.Caption;
        // 18 pixels: the floor the screens' rows are designed down to.
        EXPECT_GE(r.Rect.H, 18) << r.Caption << ": too small to hit";
        for (int32_t j = i + 1; j < c.RegionCount(); ++j)
          EXPECT_FALSE(Overlap(r.Rect, c.GetRegion(j).Rect))
              << r.Caption << " / " << c.GetRegion(j).Caption;
      }

      if (c.Mode() != mdPlaying) continue;
      const int32_t n = c.Game().HandCount(c.MySeat());
      ASSERT_GT(n, 0);
      const TColor behind = h.At(c.Layout().Hand.X + 1, c.Layout().Hand.Y + 1);
      for (int32_t i = 0; i < n; ++i) {
        const TRectF card = c.CardRect(i, n);
        EXPECT_TRUE(Inside(card, size.W, size.H)) << "card " << i;
        EXPECT_GE(card.W, 80) << "card " << i << " too small to read";
        EXPECT_FALSE(Overlap(card, c.Layout().Board)) << "card " << i;
        for (int32_t j = 0; j < c.RegionCount(); ++j)
          EXPECT_FALSE(Overlap(card, c.GetRegion(j).Rect))
              << "card " << i << " / " << c.GetRegion(j).Caption;
        EXPECT_LT(Share(h, card, behind), 0.1) << "card " << i << " not drawn";
      }
    }
}

// The window's keys: what Qt reports becomes the controller's key names, and
// keys the controller has no use for (and Ctrl or Alt chords) stay with Qt.
TEST(WindowKeys, QtKeysBecomeTheControllersNames) {
  struct TCase {
    int Key;
    Qt::KeyboardModifiers Mods;
    const char* Name;  // nullptr: not passed on
  };
  const TCase cases[] = {
      {Qt::Key_Tab, Qt::NoModifier, "Tab"},
      {Qt::Key_Backtab, Qt::ShiftModifier, "ShiftTab"},
      {Qt::Key_Tab, Qt::ShiftModifier, "ShiftTab"},
      {Qt::Key_Space, Qt::NoModifier, "Space"},
      {Qt::Key_Return, Qt::NoModifier, "Enter"},
      {Qt::Key_Enter, Qt::KeypadModifier, "Enter"},
      {Qt::Key_Left, Qt::NoModifier, "ArrowLeft"},
      {Qt::Key_Right, Qt::NoModifier, "ArrowRight"},
      {Qt::Key_Home, Qt::NoModifier, "Home"},
      {Qt::Key_End, Qt::NoModifier, "End"},
      {Qt::Key_PageUp, Qt::NoModifier, "PageUp"},
      {Qt::Key_PageDown, Qt::NoModifier, "PageDown"},
      {Qt::Key_3, Qt::NoModifier, "3"},
      {Qt::Key_H, Qt::ShiftModifier, "h"},
      {Qt::Key_3, Qt::KeypadModifier, nullptr},
      {Qt::Key_Tab, Qt::ControlModifier, nullptr},
      {Qt::Key_Q, Qt::ControlModifier, nullptr},
      {Qt::Key_F1, Qt::NoModifier, nullptr},
  };
  for (const TCase& k : cases) {
    const auto name = TfrmMain::KeyName(k.Key, k.Mods);
    if (k.Name)
      EXPECT_EQ(name.value_or("(none)"), k.Name) << k.Key;
    else
      EXPECT_FALSE(name.has_value()) << k.Key << " gave " << *name;
  }
  EXPECT_TRUE(TfrmMain::IsQuitKey(Qt::Key_Q, Qt::ControlModifier));
  EXPECT_FALSE(TfrmMain::IsQuitKey(Qt::Key_Q, Qt::NoModifier));
  EXPECT_FALSE(TfrmMain::IsQuitKey(Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier));
}
