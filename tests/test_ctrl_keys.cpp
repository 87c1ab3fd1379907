// Play without a mouse: the focus ring on the table (marbles, then the
// chosen marble's spots), Space and Enter, the hint and discards by key, the
// ring over the buttons of the menu and the game-over panel, and the turn's
// prompts in the words of the last input.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "ControllerTestUtil.h"
#include "RulesText.h"

namespace {

using testutil::ControllerHarness;
using testutil::SetUserTurn;

constexpr int32_t TwoOfClubs = 1, TwoOfDiamonds = 14;

class KeysTest : public ::testing::Test {
protected:
  void SetUp() override {
    H.Boot();
    C().DoAction(acStart);
    // Two marbles on the ring that a two can move, and nothing else.
    SetUserTurn(C(), {{0, plRing, 5}, {1, plRing, 20}}, {TwoOfClubs, TwoOfDiamonds});
  }
  TDravController& C() { return *H.Ctrl; }
  void Keys(std::initializer_list<const char*> keys) {
    for (const char* k : keys) C().KeyPress(k);
  }
  ControllerHarness H;
};

TEST_F(KeysTest, TabStepsThroughTheMarblesThenTheSpotsAndSpacePlays) {
  Keys({"1"});
  ASSERT_TRUE(C().IsLit(0));
  ASSERT_TRUE(C().IsLit(1));
  EXPECT_FALSE(C().FocusShown()) << "no ring before the keyboard asks for it";
  const struct {
    const char* Key;
    int32_t Marble;
  } steps[] = {{"Tab", 0}, {"Tab", 1}, {"Tab", 0}, {"ShiftTab", 1}, {"ArrowLeft", 0}, {"ArrowRight", 1}};
  for (const auto& s : steps) {
    C().KeyPress(s.Key);
    ASSERT_TRUE(C().FocusShown()) << s.Key;
    EXPECT_EQ(C().Focus().Kind, fkMarble) << s.Key;
    EXPECT_EQ(C().Focus().Marble, s.Marble) << s.Key;
  }
  C().KeyPress("Space");  // marble 1 chosen: its spot has the ring now
  EXPECT_EQ(C().Selection().Marble, 1);
  ASSERT_EQ(C().Focus().Kind, fkTarget);
  EXPECT_TRUE(C().FocusShown());
  C().KeyPress("Enter");  // Enter acts like Space while a ring shows
  EXPECT_EQ(C().Game().Marble(1).Index, 22);
  EXPECT_FALSE(C().Selection().AwaitInput);
  EXPECT_FALSE(C().FocusShown());
}

TEST_F(KeysTest, EnterWithoutARingKeepsItsOldMeaningAndAClickPutsTheRingAway) {
  Keys({"1", "Enter"});
  EXPECT_TRUE(C().Selection().AwaitInput) << "offline, Enter without a ring does nothing on the table";
  Keys({"Tab"});
  EXPECT_TRUE(C().FocusShown());
  C().MouseDown(1, 1);
  EXPECT_FALSE(C().FocusShown());
}

TEST_F(KeysTest, SpacePlaysTheHint) {
  Keys({"h"});
  ASSERT_GE(C().Selection().HintMove, 0);
  const TMove hinted = C().Selection().Moves[C().Selection().HintMove];
  Keys({"Space"});
  EXPECT_FALSE(C().Selection().AwaitInput);
  EXPECT_EQ(C().Game().Marble(hinted.Marble).Index, hinted.ToIndex);
}

TEST(KeysDiscard, ACardThenSpaceOrEnterAndTheHintNamesTheComputersChoice) {
  for (const char* choose : {"Space", "Enter"})
  for (const bool hint : {false, true}) {
    SCOPED_TRACE(std::string(hint ? "by the hint, " : "by the digit, ") + choose);
    ControllerHarness h;
    h.Boot();
    h.Ctrl->DoAction(acStart);
    // Nothing on the board: no card can be played, one must be discarded.
    SetUserTurn(*h.Ctrl, {}, {TwoOfClubs, TwoOfDiamonds, 5}, {}, true);
    const int32_t before = h.Ctrl->Game().HandCount(0);
    if (hint) {
      h.Ctrl->KeyPress("h");
      ASSERT_GE(h.Ctrl->Selection().Card, 0) << "the hint frames a card to let go";
      EXPECT_EQ(h.Ctrl->Texts().Status.rfind("Hint: discard the ", 0), 0u) << h.Ctrl->Texts().Status;
    } else {
      h.Ctrl->KeyPress("2");
      EXPECT_EQ(h.Ctrl->Selection().Card, 1);
    }
    h.Ctrl->KeyPress(choose);
    EXPECT_EQ(h.Ctrl->Game().HandCount(0), before - 1);
  }
}

TEST(KeysButtons, TheRingWalksTheMenuAndTheGameOverPanel) {
  ControllerHarness h;
  h.Boot();
  TDravController& c = *h.Ctrl;
  c.KeyPress("Enter");
  EXPECT_EQ(c.Mode(), mdPlaying) << "Enter without a ring starts from the menu, as before";
  c.DoAction(acNew);
  ASSERT_EQ(c.Mode(), mdMenu);

  c.KeyPress("Tab");
  ASSERT_TRUE(c.FocusShown());
  const TAction first = c.GetRegion(c.FocusRegion()).Action;
  c.KeyPress("ShiftTab");
  c.KeyPress("ArrowDown");
  EXPECT_EQ(c.GetRegion(c.FocusRegion()).Action, first) << "back and forth";
  EXPECT_EQ(first, TAction(acPlayers, 2));
  c.KeyPress("Space");
  EXPECT_EQ(c.Settings().Players, 2);
  // Every enabled button can be reached.
  std::set<std::pair<TActionKind, int32_t>> seen;
  for (int i = 0; i < 40; ++i) {
    c.KeyPress("Tab");
    const TAction a = c.GetRegion(c.FocusRegion()).Action;
    seen.insert({a.Kind, a.Index});
  }
  for (int32_t i = 0; i < c.RegionCount(); ++i)
    if (c.GetRegion(i).Enabled) {
      EXPECT_TRUE(seen.contains({c.GetRegion(i).Action.Kind, c.GetRegion(i).Action.Index}))
          << c.GetRegion(i).Caption;
    }

  // The game-over panel: its "New game" by keys.
  c.DoAction(acStart);
  TGameBuilder(Peer::Game(c)).Over(true).Winner(0);
  ASSERT_TRUE(h.TickUntil([&] { return c.Mode() == mdOver; }, 5000));
  while (c.FocusRegion() < 0 || c.GetRegion(c.FocusRegion()).Action != acNew) c.KeyPress("Tab");
  c.KeyPress("Enter");
  EXPECT_EQ(c.Mode(), mdMenu);
}

// The play bar and the panel both offer "New game": each is a stop of its
// own, and one lap of Tab or of Shift+Tab rings every button once.
TEST(KeysButtons, EveryButtonOfTheGameOverPanelIsReachedBothWays) {
  ControllerHarness h;
  h.Boot();
  TDravController& c = *h.Ctrl;
  c.DoAction(acStart);
  TGameBuilder(Peer::Game(c)).Over(true).Winner(0);
  ASSERT_TRUE(h.TickUntil([&] { return c.Mode() == mdOver; }, 5000));
  std::set<int32_t> enabled;
  int32_t news = 0;
  for (int32_t i = 0; i < c.RegionCount(); ++i)
    if (c.GetRegion(i).Enabled) {
      enabled.insert(i);
      news += c.GetRegion(i).Action == acNew;
    }
  ASSERT_EQ(news, 2);
  for (const char* key : {"Tab", "ShiftTab"}) {
    SCOPED_TRACE(key);
    c.MouseDown(1, 1);  // no ring
    std::set<int32_t> reached;
    for (size_t i = 0; i < enabled.size(); ++i) {
      c.KeyPress(key);
      reached.insert(c.FocusRegion());
    }
    EXPECT_EQ(reached, enabled);
  }
}

// The turn's prompts name the keys after a key and the clicks after a click.
TEST_F(KeysTest, PromptsSpeakOfTheLastInput) {
  const auto clickMarble = [&](int32_t m) {
    double x = 0, y = 0, lift = 0;
    C().MarblePos(m, x, y, lift);
    H.ClickBoard(x, y);
  };
  const struct {
    const char* Name;
    std::function<void()> ByKey, ByClick;
    std::string KeyText, ClickText;
  } cases[] = {
      {"a card", [&] { Keys({"1"}); }, [&] { H.ClickCard(0); },
       "Tab moves to the next marble that lights up, Space picks it.", "Pick one of the marbles that light up."},
      {"a marble", [&] { Keys({"1", "Tab", "Space"}); }, [&] { H.ClickCard(0), clickMarble(0); },
       "Tab moves to the green spot, Space moves there.", "Click the green spot to move there."},
      {"the card again", [&] { Keys({"1", "1"}); }, [&] { H.ClickCard(0), H.ClickCard(0); },
       "Your turn: press a card's number (1 to 2).", "Your turn: pick a card."},
      {"a card to discard",
       [&] { Keys({"Tab"}), SetUserTurn(C(), {}, {TwoOfClubs, 5}, {}, true), Keys({"2"}); },
       [&] { C().MouseDown(1, 1), SetUserTurn(C(), {}, {TwoOfClubs, 5}, {}, true), H.ClickCard(1); },
       "Space discards the 6 of Clubs.", "Click the 6 of Clubs again to discard it."},
      {"a discard's prompt", [&] { Keys({"Tab"}), SetUserTurn(C(), {}, {TwoOfClubs, 5}, {}, true); },
       [&] { C().MouseDown(1, 1), SetUserTurn(C(), {}, {TwoOfClubs, 5}, {}, true); },
       "No cards are playable: press a card's number to pick it, then Space to discard it.",
       "No cards are playable: pick a card to discard, then click it again."},
  };
  for (const auto& t : cases) {
    for (const bool key : {true, false}) {
      SCOPED_TRACE(std::string(t.Name) + (key ? " by key" : " by click"));
      SetUserTurn(C(), {{0, plRing, 5}, {1, plRing, 20}}, {TwoOfClubs, TwoOfDiamonds});
      (key ? t.ByKey : t.ByClick)();
      EXPECT_EQ(C().Texts().Status, key ? t.KeyText : t.ClickText);
    }
  }
}

// Each later part of a split seven says how many steps are left, whatever it
// prompts for.
TEST(KeysSeven, TheStepsLeftShowAtEachPart) {
  ControllerHarness h;
  h.Boot();
  TDravController& c = *h.Ctrl;
  c.DoAction(acStart);
  constexpr int32_t SevenOfClubs = 6;
  SetUserTurn(c, {{0, plRing, 5}, {1, plRing, 20}}, {SevenOfClubs, TwoOfClubs}, {orSeven});
  const auto clickHole = [&](int32_t hole) {
    const TPointF p = c.PlacePoint(0, plRing, hole);
    h.ClickBoard(p.X, p.Y);
  };
  const auto clickMarble = [&](int32_t m) {
    double x = 0, y = 0, lift = 0;
    c.MarblePos(m, x, y, lift);
    h.ClickBoard(x, y);
  };
  h.ClickCard(0);
  clickMarble(0);
  const struct {
    int32_t Hole;   // the part played
    int32_t Left;   // the steps left after it
    int32_t Marble; // the marble the next part moves
  } parts[] = {{8, 4, 0}, {10, 2, 1}};
  for (const auto& p : parts) {
    SCOPED_TRACE(p.Left);
    clickHole(p.Hole);
    ASSERT_TRUE(h.TickUntil([&] { return c.Selection().AwaitInput; }));
    ASSERT_EQ(c.Game().SevenLeft(), p.Left);
    const std::string steps = "Split 7: " + std::to_string(p.Left) + " steps left. ";
    EXPECT_EQ(c.Texts().Status, steps + "Pick one of the marbles that light up.");
    clickMarble(p.Marble);
    EXPECT_EQ(c.Texts().Status.rfind(steps, 0), 0u) << c.Texts().Status;
  }
  clickHole(22);
  EXPECT_EQ(c.Game().SevenLeft(), 0);
}

TEST(KeysRules, HomeEndAndPagesScroll) {
  ControllerHarness h;
  h.Boot();
  TDravController& c = *h.Ctrl;
  c.OnMeasureRules = [](const TLayout&) { return 2000.0; };  // as the rules drawing measures
  c.DoAction(acRules);
  c.KeyPress("End");
  EXPECT_EQ(c.Rules().Scroll, 2000);
  c.KeyPress("PageUp");
  EXPECT_LT(c.Rules().Scroll, 2000);
  EXPECT_GT(c.Rules().Scroll, 2000 - c.Layout().Height);
  c.KeyPress("Home");
  EXPECT_EQ(c.Rules().Scroll, 0);
  c.KeyPress("PageDown");
  EXPECT_GT(c.Rules().Scroll, 0);
  // The rules' keys line names the new keys too.
  std::string keys;
  for (int32_t i = 0; i < RulesLineCount(); ++i)
    if (RulesLine(i).rfind("- Keys:", 0) == 0) keys = RulesLine(i);
  for (const char* k : {"Tab", "Space", "Page Up", "Ctrl+Q", "M sound", "C chat", "S swap", "Enter starts"})
    EXPECT_NE(keys.find(k), std::string::npos) << k;
}

}  // namespace
