// Past games as the user meets them: the list of records on the shelf, a
// record replayed on the table (the keys, the bar's buttons, the slider,
// playing on by itself at its speed), the log following the position, a
// copy saved, and records that cannot be replayed refused with a reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ControllerTestUtil.h"
#include "PastGameUtil.h"
#include "PastGames.h"
#include "ReplayBar.h"

using testutil::ControllerHarness;
using testutil::PlayedRecord;

namespace {

class Replay : public ::testing::Test {
protected:
  void SetUp() override {
    H.Boot();
    Record = PlayedRecord(4, 31);
    ASSERT_TRUE(Record.Finished);
    ASSERT_GT(Record.Moves.size(), 100u);
  }
  TDravController& C() { return *H.Ctrl; }
  const TReplayTable& Table() { return *C().Replay(); }
  // The board stands where the record says it stood after n moves.
  void ExpectPositionAfter(int32_t n) {
    ASSERT_EQ(Table().At(), n);
    const int32_t sum = n == 0 ? FirstDealSum() : Record.Moves[static_cast<size_t>(n - 1)].Checksum;
    EXPECT_EQ(C().Game().Checksum(), sum) << "after " << n << " moves";
    for (int32_t m = 0; m < MarbleCount; ++m) {
      double x = 0, y = 0, lift = 0;
      C().MarblePos(m, x, y, lift);
      const TMarble& at = C().Game().Marble(m);
      const TPointF p = C().PlacePoint(m, at.Place, at.Index);
      EXPECT_EQ(std::make_pair(x, y), std::make_pair(p.X, p.Y)) << "marble " << m << " drawn elsewhere";
    }
  }
  int32_t FirstDealSum() const {
    TDravGame g;
    g.NewGame(Record.Players, Record.Teams, Record.Opts, Record.Seed);
    return g.Checksum();
  }
  std::vector<std::string> Log() {
    std::vector<std::string> lines;
    for (int32_t i = 0; i < C().LogCount(); ++i) lines.push_back(C().LogLine(i));
    return lines;
  }
  bool Idle() { return !C().Anim().Animating && C().Anim().QueueHead >= C().Anim().QueueCount; }

  ControllerHarness H;
  TPastGame Record;
};

}  // namespace

TEST_F(Replay, KeysAndButtonsMoveThroughTheGame) {
  C().OpenReplay(Record);
  ASSERT_EQ(C().Mode(), mdReplay);
  const int32_t n = static_cast<int32_t>(Record.Moves.size());
  ExpectPositionAfter(0);
  struct TStep {
    const char* Key;   // a key, or null for a click
    TAction Click;
    int32_t At;        // the moves applied after it
  } steps[] = {
      {"ArrowRight", {}, 1},        {"ArrowRight", {}, 2},        {"ArrowLeft", {}, 1},
      {"End", {}, n},               {"ArrowRight", {}, n},        {"Home", {}, 0},
      {"ArrowLeft", {}, 0},         {nullptr, acReplayForward, 1}, {nullptr, acReplayEnd, n},
      {nullptr, acReplayBack, n - 1}, {nullptr, acReplayStart, 0},
  };
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.Key ? s.Key : "click");
    if (s.Key)
      C().KeyPress(s.Key);
    else
      ASSERT_TRUE(H.Click(s.Click));
    // A step forward is shown as in play; a step back or a jump is there at once.
    ASSERT_TRUE(H.TickUntil([&] { return Idle(); }, 20000));
    ExpectPositionAfter(s.At);
  }
  // Tab rings the bar's buttons and Space presses the one ringed; the
  // arrows stay the steps'.
  C().KeyPress("Tab");
  ASSERT_TRUE(C().FocusShown());
  const TAction ringed = C().GetRegion(C().FocusRegion()).Action;
  EXPECT_EQ(ringed, TAction(acReplayClose));
  C().KeyPress("ArrowRight");
  EXPECT_EQ(Table().At(), 1);
  C().KeyPress("ArrowLeft");
  C().KeyPress("Space");
  EXPECT_EQ(C().Mode(), mdPast) << "Space pressed the ringed button";
  C().OpenReplay(Record);

  // At either end the buttons that lead nowhere are greyed.
  const auto enabled = [&](TActionKind k) { return C().GetRegion(H.RegionOf(k)).Enabled; };
  EXPECT_FALSE(enabled(acReplayStart));
  EXPECT_FALSE(enabled(acReplayBack));
  EXPECT_TRUE(enabled(acReplayEnd));
  C().KeyPress("End");
  EXPECT_FALSE(enabled(acReplayForward));
  EXPECT_TRUE(enabled(acReplayBack));
}

TEST_F(Replay, PlaysOnByItselfAtItsSpeedAndPausesWithSpace) {
  // The same stretch of time gets further at a higher speed.
  std::vector<int32_t> reached;
  for (const int32_t speed : {1, 2, 4}) {
    C().OpenReplay(Record);
    while (C().ReplayView().Speed != speed) C().DoAction(acReplaySpeed);
    C().KeyPress("Space");
    ASSERT_TRUE(Table().Playing());
    EXPECT_TRUE(C().NeedsTimer());
    for (int i = 0; i < 600; ++i) C().Tick(16);
    reached.push_back(Table().At());
    C().KeyPress("Space");
    EXPECT_FALSE(Table().Playing());
    ASSERT_TRUE(H.TickUntil([&] { return Idle(); }, 20000));
    const int32_t paused = Table().At();
    for (int i = 0; i < 300; ++i) C().Tick(16);
    EXPECT_EQ(Table().At(), paused) << "a paused replay stays where it is";
  }
  // Nor does it go on while the rules are read.
  C().KeyPress("Space");
  C().DoAction(acRules);
  ASSERT_TRUE(H.TickUntil([&] { return Idle(); }, 20000));
  const int32_t reading = Table().At();
  for (int i = 0; i < 300; ++i) C().Tick(16);
  EXPECT_EQ(Table().At(), reading);
  C().KeyPress("Escape");
  for (int i = 0; i < 300; ++i) C().Tick(16);
  EXPECT_GT(Table().At(), reading);
  C().KeyPress("Space");

  EXPECT_GT(reached[0], 0);
  EXPECT_GT(reached[1], reached[0]);
  EXPECT_GT(reached[2], reached[1]);

  // Played to the end it stops there, as the game ended; Space then plays
  // it again from the start.
  C().KeyPress("End");
  C().KeyPress("Space");
  EXPECT_TRUE(Table().Playing());
  EXPECT_EQ(Table().At(), 0);
}

TEST_F(Replay, TheLogReadsAsItDidWhenTheMovesWereShownOneByOne) {
  C().OpenReplay(Record);
  // Far enough that the log is full and the first moves have left it.
  std::vector<std::vector<std::string>> seen;
  for (int32_t i = 0; i < 60; ++i) {
    C().KeyPress("ArrowRight");
    ASSERT_TRUE(H.TickUntil([&] { return Idle(); }, 20000));
    seen.push_back(Log());
  }
  for (const int32_t at : {1, 7, 33, 60}) {
    SCOPED_TRACE(at);
    C().ReplayJump(0);
    C().ReplayJump(at);
    EXPECT_EQ(Log(), seen[static_cast<size_t>(at - 1)]);
  }
  // A step back is a jump: the log loses the last move's sentence.
  C().KeyPress("ArrowLeft");
  EXPECT_EQ(Log(), seen[58]);
}

TEST_F(Replay, TheSliderGoesToTheMoveUnderTheClick) {
  C().OpenReplay(Record);
  const int32_t n = static_cast<int32_t>(Record.Moves.size());
  const TRectF s = ReplayBarLayout(C().Layout()).Slider;
  for (const double share : {0.0, 0.25, 0.5, 1.0}) {
    const int32_t want = static_cast<int32_t>(share * n + 0.5);
    C().MouseDown(SliderX(s, want, n), s.Y + s.H / 2);
    ExpectPositionAfter(want);
  }
}

TEST_F(Replay, NamesComeFromTheRecordAndTheUsersSeatSaysYou) {
  C().OpenReplay(Record);
  EXPECT_EQ(C().PlayerName(0), "You");
  EXPECT_EQ(C().PlayerName(1), "West");
  EXPECT_EQ(C().MySeat(), 0);
  Record.Me = -1;  // a watched game: everybody by name, nobody at the bottom
  C().OpenReplay(Record);
  EXPECT_TRUE(C().Watching());
  EXPECT_EQ(C().PlayerName(0), "Mira");
  EXPECT_FALSE(C().CanAct());
}

TEST_F(Replay, SavesACopyThatReadsBackTheSame) {
  C().OpenReplay(Record);
  ASSERT_TRUE(H.Click(acReplaySave));
  ASSERT_EQ(H.Asked.size(), 1u);
  EXPECT_EQ(H.Asked[0].Tag, tpSaveCopy);
  EXPECT_NE(H.Asked[0].Default.find(PastGameExt), std::string::npos) << H.Asked[0].Default;
  const std::string path = H.Config.File("copy.game");
  C().TextEntered(tpSaveCopy, path);
  TPastGame back;
  std::string error;
  ASSERT_TRUE(ReadPastGameFile(path, back, error)) << error;
  EXPECT_EQ(back, Record);
  EXPECT_EQ(C().Texts().Status, "A copy was saved as copy.game.");

  C().TextEntered(tpSaveCopy, "/proc/no-such-place/x.game");
  EXPECT_EQ(C().Texts().Status.rfind("The copy could not be written to ", 0), 0u) << C().Texts().Status;
}

TEST_F(Replay, TheListShowsTheShelfNewestFirstAndScrolls) {
  C().DoAction(acPast);
  ASSERT_EQ(C().Mode(), mdPast);
  EXPECT_EQ(H.RegionOf({acPastRow, 0}), -1) << "an empty shelf lists nothing";
  EXPECT_FALSE(C().GetRegion(H.RegionOf(acPastOpen)).Enabled);
  C().KeyPress("Escape");
  EXPECT_EQ(C().Mode(), mdMenu);

  // Twelve short games, each a day later than the one before.
  TFileWriter files;
  const TPastGames shelf;
  for (int32_t i = 0; i < 12; ++i) shelf.Save(PlayedRecord(2, 100 + i, 10 + i, 1797580800 + i * 86400), files);
  files.Flush();
  ASSERT_TRUE(H.Click(acPast));
  const TPastList& list = C().PastList();
  ASSERT_EQ(list.Entries.size(), 12u);
  EXPECT_EQ(list.Entries[0].Summary.MoveCount, 21) << "the newest first";
  const auto rows = [&] {
    int32_t n = 0;
    for (int32_t i = 0; i < C().RegionCount(); ++i) n += C().GetRegion(i).Action.Kind == acPastRow;
    return n;
  };
  EXPECT_EQ(rows(), 8);

  struct TMoveKey {
    const char* Key;
    int32_t Picked, Top;
  } keys[] = {{"ArrowUp", 0, 0}, {"ArrowDown", 1, 0}, {"PageDown", 9, 2}, {"End", 11, 4},
              {"PageUp", 3, 3},  {"Home", 0, 0}};
  for (const TMoveKey& k : keys) {
    C().KeyPress(k.Key);
    EXPECT_EQ(list.Picked, k.Picked) << k.Key;
    EXPECT_EQ(list.Top, k.Top) << k.Key;
    EXPECT_TRUE(C().GetRegion(H.RegionOf({acPastRow, list.Picked})).On) << k.Key;
  }
  C().Wheel(120);  // three notches towards the user
  EXPECT_EQ(list.Picked, 3);
  C().Wheel(-40);
  EXPECT_EQ(list.Picked, 2);

  C().KeyPress("Enter");
  ASSERT_EQ(C().Mode(), mdReplay);
  EXPECT_EQ(Table().Moves(), list.Entries[2].Summary.MoveCount);
  C().KeyPress("Escape");
  EXPECT_EQ(C().Mode(), mdPast) << "back to the list";
  EXPECT_EQ(list.Picked, 2) << "with the same pick";
  ASSERT_TRUE(H.Click({acPastRow, 5}));
  EXPECT_EQ(C().Mode(), mdReplay);
}

TEST_F(Replay, ALocalGameWaitsUnderThePastGames) {
  C().DoAction(acStart);
  ASSERT_TRUE(H.TickUntil([&] { return C().CanAct(); }));
  const int32_t sum = C().Game().Checksum();
  C().DoAction(acNew);
  C().DoAction(acPast);
  C().OpenReplay(Record);
  C().KeyPress("End");
  C().KeyPress("Escape");
  C().KeyPress("Escape");
  ASSERT_EQ(C().Mode(), mdMenu);
  C().KeyPress("Escape");  // back to the game
  ASSERT_EQ(C().Mode(), mdPlaying);
  EXPECT_EQ(C().Game().Checksum(), sum);
  EXPECT_TRUE(H.TickUntil([&] { return C().CanAct(); }));
}

// A record from elsewhere is refused with its reason, on the list.
TEST_F(Replay, RecordsThatCannotBeReplayedAreRefusedWithTheReason) {
  const std::string good = WritePastGame(Record);
  TPastGame changed = Record;
  changed.Moves[4].Checksum += 1;
  const struct {
    const char* Name;
    std::string Text;
  } cases[] = {
      {"checksum changed", WritePastGame(changed)},
      {"cut short", good.substr(0, good.size() / 2)},
      {"binary", std::string("\x7f" "ELF\0\x01\x02", 7)},
      {"too large", std::string(MaxPastGameBytes + 10, 'x')},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    const std::string path = H.Config.File("bad.game");
    ASSERT_TRUE(WriteFileText(path, k.Text) || k.Text.size() > MaxTextFileBytes);
    if (k.Text.size() > MaxTextFileBytes) {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      std::fwrite(k.Text.data(), 1, k.Text.size(), f);
      std::fclose(f);
    }
    C().OpenRecordFile(path);
    EXPECT_EQ(C().Mode(), mdPast);
    const std::string& notice = C().PastList().Notice;
    EXPECT_EQ(notice.rfind("bad.game cannot be replayed: ", 0), 0u) << notice;
    EXPECT_GT(notice.size(), 40u) << "a reason follows: " << notice;
  }
  const std::string path = H.Config.File("good.game");
  ASSERT_TRUE(WriteFileText(path, good));
  C().OpenRecordFile(path);
  EXPECT_EQ(C().Mode(), mdReplay);
  EXPECT_EQ(Table().Replayed(), Record);
}
