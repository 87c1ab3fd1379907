// Past games drawn at the usual window sizes: the list and a replay keep
// every button inside the window and apart, the replay's bar inside the side
// panel under a log that still has room, and the slider's knob where the
// table stands. With VASKEL_SHOT_DIR set, ReplayScreens.SavesReviewShots
// writes the list and a replay at each size as PNGs, for looking at them;
// docs/replay.png is its replay-four-1100x760.png.
#include <gtest/gtest.h>

#include <QDir>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "DravPalette.h"
#include "PastGameUtil.h"
#include "PastGames.h"
#include "RenderTestUtil.h"
#include "ReplayBar.h"

using testutil::PlayedRecord;
using testutil::RenderHarness;

namespace {

struct TSize {
  int32_t W, H;
};
// The smallest window, the size before the first resize, the design size,
// a portrait window and a large screen.
const TSize Sizes[] = {{640, 480}, {800, 600}, {1100, 760}, {600, 900}, {2560, 1440}};

std::string SizeName(TSize s) { return std::to_string(s.W) + "x" + std::to_string(s.H); }

bool Inside(const TRectF& in, const TRectF& out) {
  return in.W > 0 && in.H > 0 && in.X >= out.X - 0.5 && in.Y >= out.Y - 0.5 && in.X + in.W <= out.X + out.W + 0.5 &&
         in.Y + in.H <= out.Y + out.H + 0.5;
}

bool Overlap(const TRectF& a, const TRectF& b) {
  return a.X < b.X + b.W && b.X < a.X + a.W && a.Y < b.Y + b.H && b.Y < a.Y + a.H;
}

// A shelf of records with names as long as they come, and a window.
struct Scene {
  explicit Scene(TSize size) {
    TFileWriter files;
    const TPastGames shelf;
    for (int32_t i = 0; i < 11; ++i) {
      TPastGame g = PlayedRecord(i % 3 + 2, 40 + i, i == 3 ? 30 : 100000, 1797580800 + i * 86400);
      g.Seats[0].Name = "Bartholomewina";
      shelf.Save(g, files);
    }
    files.Flush();
    h.Boot(size.W, size.H);
  }
  void List() { h.Ctrl->DoAction(acPast); }
  void Replay(int32_t at, int32_t row = 1) {
    List();
    h.Ctrl->DoAction({acPastRow, row});
    h.Ctrl->ReplayJump(at);
  }
  RenderHarness h;
};

void ExpectRegionsApart(const TDravController& c, TSize size) {
  const TRectF window = RectF(0, 0, size.W, size.H);
  ASSERT_GT(c.RegionCount(), 0);
  for (int32_t i = 0; i < c.RegionCount(); ++i) {
    const TRegion& r = c.GetRegion(i);
    EXPECT_TRUE(Inside(r.Rect, window)) << r.Caption;
    EXPECT_GE(r.Rect.H, 18) << r.Caption << ": too small to hit";
    for (int32_t j = i + 1; j < c.RegionCount(); ++j)
      EXPECT_FALSE(Overlap(r.Rect, c.GetRegion(j).Rect)) << r.Caption << " / " << c.GetRegion(j).Caption;
  }
}

}  // namespace

TEST(ReplayScreens, TheListKeepsItsRowsAndButtonsInsideTheWindow) {
  for (const TSize size : Sizes) {
    SCOPED_TRACE(SizeName(size));
    Scene s(size);
    s.List();
    s.h.Ctrl->KeyPress("End");  // scrolled: the last rows shown
    s.h.Frame();
    ExpectRegionsApart(*s.h.Ctrl, size);
  }
}

TEST(ReplayScreens, TheReplayBarLiesInThePanelUnderTheLog) {
  for (const TSize size : Sizes) {
    SCOPED_TRACE(SizeName(size));
    Scene s(size);
    s.Replay(37);
    const TDravController& c = *s.h.Ctrl;
    ASSERT_EQ(c.Mode(), mdReplay);
    s.h.Frame();
    ExpectRegionsApart(c, size);

    const TLayout& lay = c.Layout();
    const TReplayBar bar = ReplayBarLayout(lay);
    for (const TRectF& r : {bar.Caption, bar.Slider, bar.Speed}) {
      EXPECT_TRUE(Inside(r, lay.Panel));
      EXPECT_FALSE(Overlap(r, lay.Board));
    }
    for (int32_t i = 0; i < c.RegionCount(); ++i) {
      EXPECT_FALSE(Overlap(bar.Slider, c.GetRegion(i).Rect)) << c.GetRegion(i).Caption;
      EXPECT_FALSE(Overlap(bar.Caption, c.GetRegion(i).Rect)) << c.GetRegion(i).Caption;
    }
    // The log keeps at least two lines of its usual size above the bar.
    EXPECT_GE(bar.Top - lay.Info.Y, 2 * 1.25 * std::min(1.8 * lay.Font, 20.0));
    EXPECT_LE(bar.Top, bar.Caption.Y);

    // The knob stands where the table does, drawn in gold on the track.
    const int32_t n = c.Replay()->Moves();
    const double x = SliderX(bar.Slider, 37, n), y = bar.Slider.Y + bar.Slider.H / 2;
    EXPECT_LE(testutil::ColourDistance(s.h.At(x, y), palette::Gold), 40);
    EXPECT_GT(testutil::ColourDistance(s.h.At(SliderX(bar.Slider, n, n) - 1, y), palette::Gold), 60)
        << "the track beyond the knob is not gold";
  }
}

// Not a check: the list and replays as PNG files for a person to look at.
TEST(ReplayScreens, SavesReviewShots) {
  const char* dir = std::getenv("VASKEL_SHOT_DIR");
  if (!dir || !*dir) GTEST_SKIP() << "VASKEL_SHOT_DIR is not set";
  QDir().mkpath(dir);
  const struct {
    const char* Name;
    std::function<void(Scene&)> Enter;
  } scenes[] = {
      {"past-list", [](Scene& s) { s.List(); }},
      {"past-empty",
       [](Scene& s) {
         std::filesystem::remove_all(s.h.Config.GamesDir());
         s.List();
       }},
      {"past-refused",
       [](Scene& s) {
         WriteFileText(s.h.Config.File("x.game"), "vaskel game record 1\nnonsense\n");
         s.h.Ctrl->OpenRecordFile(s.h.Config.File("x.game"));
       }},
      {"replay", [](Scene& s) { s.Replay(57); }},
      {"replay-four", [](Scene& s) { s.Replay(301, 2); }},
      {"replay-playing",
       [](Scene& s) {
         s.Replay(20);
         s.h.Ctrl->KeyPress("Space");
         for (int i = 0; i < 70; ++i) s.h.Ctrl->Tick(16);
       }},
  };
  for (const TSize size : Sizes)
    for (const auto& scene : scenes) {
      Scene s(size);
      scene.Enter(s);
      s.h.Frame();
      const std::string file = std::string(dir) + "/" + scene.Name + "-" + SizeName(size) + ".png";
      EXPECT_TRUE(s.h.Image.save(QString::fromStdString(file))) << file;
    }
}
