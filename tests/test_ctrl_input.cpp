// Clicks, keys and the wheel on the controller: the regions of each screen,
// the user's turn from card to marble to spot, discards, split sevens and the
// hint, all driven through the calls the window makes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ControllerTestUtil.h"

using testutil::ControllerHarness;

namespace {

// Cards are numbered suit by suit from 0 to 51, aces first: the 3 of Clubs is 2, and Card(13, 1),
// the King of Diamonds, is 1 * 13 + 13 - 1 = 25.
int32_t Card(int32_t rank, int32_t suit = 0) { return suit * 13 + rank - 1; }

using testutil::TPut;

// The expected numbers are written rounded, such as 119.333 for a third of 358, so a hundredth of
// a unit is allowed.
void ExpectRect(const TRectF& r, double x, double y, double w, double h) {
  EXPECT_NEAR(r.X, x, 0.01);
  EXPECT_NEAR(r.Y, y, 0.01);
  EXPECT_NEAR(r.W, w, 0.01);
  EXPECT_NEAR(r.H, h, 0.01);
}

// A running local game at the window's design size whose position each test
// writes by hand: every marble not put somewhere waits in its break area, the
// user (seat 0) holds the given cards and is prompted at once.
class InputTest : public ::testing::Test {
protected:
  explicit InputTest(bool withSound = true) : h(withSound), c(*h.Ctrl) {}

  void SetUp() override {
    h.Boot(1100, 760);
    c.DoAction(acStart);
    ASSERT_EQ(c.Mode(), mdPlaying);
  }

  TDravGame& G() { return Peer::Local(c).Game(); }

  void Position(const std::vector<TPut>& marbles, const std::vector<int32_t>& hand,
                TOptRules opts = {}) {
    testutil::SetUserTurn(c, marbles, hand, opts);
    h.Sounds.clear();
  }

  void ClickMarble(int32_t m) {
    double x = 0, y = 0, lift = 0;
    c.MarblePos(m, x, y, lift);
    h.ClickBoard(x, y);
  }
  void ClickHole(int32_t hole) {
    const TPointF p = c.PlacePoint(0, plRing, hole);
    h.ClickBoard(p.X, p.Y);
  }
  // Reads the game, which holds the result as soon as a move is played; the drawn marbles arrive
  // later, event by event. So it can be asked right after a click, without a tick.
  bool At(int32_t m, TPlace place, int32_t index) {
    return G().Marble(m).Place == place && G().Marble(m).Index == index;
  }

  // The order matters: members are initialised in the order they are declared, and c is bound to
  // the controller inside h. With c first, h would be read before it is constructed.
  ControllerHarness h;
  TDravController& c;
};

class InputNoSoundTest : public InputTest {
protected:
  InputNoSoundTest() : InputTest(false) {}
};

}  // namespace

// ------------------------------------------------------------ a turn's steps

TEST_F(InputTest, CardClickSelectsAsFarAsTheChoiceIsForced) {
  struct Case {
    const char* name;
    std::vector<TPut> marbles;
    int32_t card;
    int32_t marble;   // selected afterwards, -1 none
    int32_t targets;  // green spots
    const char* status;
  };
  // A marble is selected along with the card when it is the one that can move, but a destination
  // is not taken by itself, not even a single one. From hole 70 the 2 leads to ring hole 0 or over
  // hole 71 into lane slot 0, hence two spots.
  const Case cases[] = {
      {"one marble, one spot", {{0, plRing, 5}}, Card(5), 0, 1,
       "Click the green spot to move there."},
      {"one marble, ring or lane", {{0, plRing, 70}}, Card(2), 0, 2, "Pick where it goes."},
      {"two marbles", {{0, plRing, 5}, {1, plRing, 20}}, Card(3), -1, 0,
       "Pick one of the marbles that light up."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Position(k.marbles, {k.card});
    h.ClickCard(0);
    EXPECT_EQ(c.Selection().Card, 0);
    EXPECT_EQ(c.Selection().Marble, k.marble);
    EXPECT_EQ(c.TargetCount(), k.targets);
    EXPECT_EQ(c.Texts().Status, k.status);
    EXPECT_EQ(h.Sounds, std::vector<TSoundKind>{snPick});
    for (const TPut& p : k.marbles) EXPECT_TRUE(c.IsLit(p.Marble));
    EXPECT_FALSE(c.IsLit(2));
  }
}

TEST_F(InputTest, DirectClickOnADestinationPlaysOnlyWhenItIsUnique) {
  // Two marbles light up for the 3; hole 8 is reached by marble 0 alone.
  Position({{0, plRing, 5}, {1, plRing, 20}}, {Card(3)});
  h.ClickCard(0);
  ASSERT_EQ(c.Selection().Marble, -1);
  // The marbles would land on 5 + 3 = 8 and 20 + 3 = 23, so hole 8 names one move and the step of
  // choosing a marble can be left out.
  ClickHole(8);
  EXPECT_FALSE(c.Selection().AwaitInput);
  EXPECT_TRUE(At(0, plRing, 8));
  EXPECT_EQ(c.Texts().LastPlay, "You play the 3 of Clubs.");
  EXPECT_EQ(c.SeatLastCard(0), Card(3));

  // Both marbles could swap with marble 4: a click on it picks neither.
  Position({{0, plRing, 5}, {1, plRing, 30}, {4, plRing, 40}}, {Card(11)});
  h.ClickCard(0);
  ClickHole(40);
  // Two swaps share this destination, so the click cannot tell which marble is meant; the turn
  // stays open and nothing moves.
  EXPECT_TRUE(c.Selection().AwaitInput);
  EXPECT_TRUE(At(4, plRing, 40));
  EXPECT_EQ(c.Selection().Marble, -1);
}

TEST_F(InputTest, MarbleBeforeCardAndUnplayableCardSayNo) {
  Position({{0, plRing, 5}}, {Card(3), Card(13, 1)});
  ClickMarble(0);
  EXPECT_EQ(c.Texts().Status, "Pick a card first.");
  EXPECT_EQ(h.Sounds, std::vector<TSoundKind>{snNo});
  Peer::Texts(c).Status = "unchanged";
  ClickHole(40);  // empty board
  EXPECT_EQ(c.Texts().Status, "unchanged");
  EXPECT_EQ(h.Sounds.size(), 1u);

  // Marble 4 on its own starting hole blocks marble 0's three steps; the
  // king can still bring a marble out.
  Position({{0, plRing, 16}, {4, plRing, 18}}, {Card(3), Card(13, 1)});
  EXPECT_FALSE(c.CardPlayable(0));
  EXPECT_TRUE(c.CardPlayable(1));
  h.ClickCard(0);
  EXPECT_EQ(c.Texts().Status, "The 3 of Clubs cannot be played now.");
  EXPECT_EQ(h.Sounds, std::vector<TSoundKind>{snNo});
  EXPECT_EQ(c.Selection().Card, -1);
}

TEST_F(InputTest, SameCardTwiceUnselects) {
  Position({{0, plRing, 5}, {1, plRing, 20}}, {Card(3), Card(5)});
  h.ClickCard(1);
  ClickMarble(1);
  ASSERT_EQ(c.Selection().Marble, 1);
  h.ClickCard(1);
  // Dropping the card drops the marble and its spots too, as both depend on the card chosen.
  EXPECT_EQ(c.Selection().Card, -1);
  EXPECT_EQ(c.Selection().Marble, -1);
  EXPECT_EQ(c.TargetCount(), 0);
  EXPECT_FALSE(c.IsLit(0));
  EXPECT_EQ(c.Texts().Status, "Your turn: pick a card.");
  EXPECT_TRUE(c.Selection().AwaitInput);
}

TEST_F(InputTest, ClickingAnotherLitMarbleSwitchesToIt) {
  Position({{0, plRing, 5}, {1, plRing, 20}}, {Card(3)});
  h.ClickCard(0);
  ClickMarble(0);
  ASSERT_EQ(c.Selection().Marble, 0);
  ClickMarble(1);  // not a spot of marble 0, but lit
  EXPECT_EQ(c.Selection().Marble, 1);
  ASSERT_EQ(c.TargetCount(), 1);
  // A target keeps the index of its move in Selection().Moves; 20 + 3 = 23 shows that the spot now
  // belongs to marble 1.
  EXPECT_EQ(c.Selection().Moves[c.GetTarget(0).Move].ToIndex, 23);
  EXPECT_EQ(c.Texts().Status, "Click the green spot to move there.");
  EXPECT_TRUE(c.Selection().AwaitInput);

  ClickHole(50);  // neither a spot nor a lit marble: back to the card
  // One step back, not two: the marble is dropped and the card stays selected.
  EXPECT_EQ(c.Selection().Card, 0);
  EXPECT_EQ(c.Selection().Marble, -1);
  EXPECT_EQ(c.TargetCount(), 0);
  EXPECT_EQ(c.Texts().Status, "Pick one of the marbles that light up.");
}

TEST_F(InputTest, DiscardTakesTwoClicksOnOneCard) {
  struct Case {
    int32_t penalty;
    const char* prompt;
  };
  const Case cases[] = {
      {-1, "No cards are playable: pick a card to discard, then click it again."},
      {0, "A 10 was played: pick a card to discard, then click it again."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.prompt);
    Position({}, {Card(3), Card(5), Card(8)});
    TGameBuilder(G()).Await(true).Penalty(k.penalty);
    // Position has prompted for a normal turn already; the discard is demanded after that, so the
    // prompt has to be made again.
    c.PromptTurn();
    h.Sounds.clear();
    EXPECT_EQ(c.Texts().Status, k.prompt);
    EXPECT_EQ(c.NoPlayDiscard(), k.penalty < 0);
    // The 8 counts as playable although no marble could move with it: in a discard a card need not
    // have a move.
    EXPECT_TRUE(c.CardPlayable(2));

    ClickHole(30);  // the board plays no part in a discard
    EXPECT_EQ(c.Texts().Status, k.prompt);
    h.ClickCard(0);
    EXPECT_EQ(c.Texts().Status, "Click the 3 of Clubs again to discard it.");
    // A click on another card moves the choice to it and asks anew, so the two clicks have to be
    // on the same card in a row.
    h.ClickCard(1);
    EXPECT_EQ(c.Texts().Status, "Click the 5 of Clubs again to discard it.");
    EXPECT_EQ(h.Sounds, (std::vector<TSoundKind>{snPick, snPick}));
    EXPECT_EQ(G().HandCount(0), 3);

    // Removed so that the file found after the second click is one the discard has written.
    std::filesystem::remove(h.Config.File("save.txt"));
    h.ClickCard(1);
    EXPECT_FALSE(c.Selection().AwaitInput);
    EXPECT_EQ(c.Selection().Card, -1);
    EXPECT_EQ(G().HandCount(0), 2);
    EXPECT_EQ(G().Discards()[G().DiscardCount() - 1], Card(5));
    EXPECT_GT(c.Anim().QueueCount, c.Anim().QueueHead);  // the discard is shown next
    EXPECT_TRUE(h.Config.Exists("save.txt"));
  }
}

TEST_F(InputTest, SplitSevenKeepsTheSevenSelected) {
  Position({{0, plRing, 5}, {1, plRing, 20}}, {Card(7), Card(3)}, {orSeven});
  h.ClickCard(0);
  ClickMarble(0);
  ClickHole(8);  // three of the seven steps
  // Marble 0 went from 5 to 8, which uses 3 of the 7 and leaves 4. Input is closed while the step
  // is shown, and the prompt comes back through the ticks with the 7 still selected.
  ASSERT_FALSE(c.Selection().AwaitInput);
  ASSERT_TRUE(h.TickUntil([&] { return c.Selection().AwaitInput; }));
  ASSERT_EQ(G().SevenLeft(), 4);
  EXPECT_EQ(c.Selection().Card, 0);
  EXPECT_TRUE(c.IsLit(0));
  EXPECT_TRUE(c.IsLit(1));
  h.Sounds.clear();

  h.ClickCard(1);
  EXPECT_EQ(c.Texts().Status, "Finish the 7: 4 steps left.");
  EXPECT_EQ(h.Sounds, std::vector<TSoundKind>{snNo});
  c.KeyPress("Escape");
  // The key 1 would normally unselect the card already chosen; with steps left, neither it nor
  // Escape lets go of the 7.
  c.KeyPress("1");
  EXPECT_EQ(c.Selection().Card, 0);
  EXPECT_EQ(c.Texts().Status, "Finish the 7: 4 steps left.");

  ClickMarble(1);
  ClickHole(24);  // the other four steps
  EXPECT_FALSE(c.Selection().AwaitInput);
  EXPECT_TRUE(At(1, plRing, 24));
  EXPECT_EQ(G().SevenLeft(), 0);
}

// ------------------------------------------------ two moves on one spot

TEST_F(InputTest, JackOnAnOpponentOffersStepsAndSwapOnOneSpot) {
  // Marble 0's eleven steps end on marble 4, which it could also swap with.
  enum TDecide { dClickAgain, dKeyS, dKeyUpperS };
  struct Case {
    const char* name;
    TDecide decide;
    TMarble four;  // where marble 4 ends
  };
  // From hole 2 eleven steps lead to 13. Moving there catches marble 4 and sends it to break slot
  // 0; swapping puts it on hole 2. Marble 0 ends on 13 either way, so the place of marble 4 shows
  // which move was played.
  const Case cases[] = {
      {"second click moves", dClickAgain, {plBreak, 0}},
      {"s swaps", dKeyS, {plRing, 2}},
      {"S swaps", dKeyUpperS, {plRing, 2}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Position({{0, plRing, 2}, {4, plRing, 13}}, {Card(11)});
    h.ClickCard(0);
    ASSERT_EQ(c.Selection().Marble, 0);
    ASSERT_EQ(c.TargetCount(), 2);

    ClickHole(13);
    EXPECT_TRUE(c.Selection().AwaitInput);
    EXPECT_TRUE(At(4, plRing, 13));
    EXPECT_EQ(c.Texts().Status,
              "Two moves end here: click the spot again to move 11 holes, or press S to swap.");

    if (k.decide == dClickAgain) ClickHole(13);
    if (k.decide == dKeyS) c.KeyPress("s");
    if (k.decide == dKeyUpperS) c.KeyPress("S");
    EXPECT_FALSE(c.Selection().AwaitInput);
    EXPECT_TRUE(At(0, plRing, 13));
    EXPECT_TRUE(At(4, k.four.Place, k.four.Index));
  }
}

TEST_F(InputTest, SharedSpotPlaysTheHintAtOnceAndForgetsAChoiceLeftOpen) {
  Position({{0, plRing, 2}, {4, plRing, 13}}, {Card(11)});
  c.KeyPress("h");
  ASSERT_GE(c.Selection().HintMove, 0);
  const TMoveKind hinted = c.Selection().Moves[c.Selection().HintMove].Kind;
  ClickHole(13);
  EXPECT_FALSE(c.Selection().AwaitInput);
  // The hint may be the steps or the swap; the expected place of marble 4 follows from which it
  // was.
  EXPECT_TRUE(At(4, hinted == mkSwap ? plRing : plBreak, hinted == mkSwap ? 2 : 0));

  // A click elsewhere closes the choice: s then does nothing, and the next
  // click on the spot asks again.
  Position({{0, plRing, 2}, {4, plRing, 13}}, {Card(11)});
  h.ClickCard(0);
  ClickHole(13);
  ClickHole(40);
  c.KeyPress("s");
  EXPECT_TRUE(c.Selection().AwaitInput);
  ClickMarble(0);
  ClickHole(13);
  EXPECT_TRUE(c.Selection().AwaitInput);
  EXPECT_EQ(c.Texts().Status.rfind("Two moves end here", 0), 0u);
}

// --------------------------------------------------------------- the hint

TEST_F(InputTest, HintSelectsCardAndMarbleAndMarksTheGoldSpot) {
  Position({{0, plRing, 5}, {1, plRing, 20}}, {Card(3), Card(5, 2)});
  // A hint draws from the controller's random numbers, so the state has to change here; a refused
  // hint in a later test must leave it as it was.
  const int64_t rngBefore = c.Rng().State;
  c.DoAction(acHint);
  ASSERT_GE(c.Selection().HintMove, 0);
  const TMove hinted = c.Selection().Moves[c.Selection().HintMove];
  EXPECT_NE(c.Rng().State, rngBefore);
  EXPECT_EQ(c.Selection().Card, hinted.CardIdx);
  EXPECT_EQ(c.Selection().Marble, hinted.Marble);
  EXPECT_EQ(c.Texts().Status,
            "Hint: the " + CardName(G().HandCard(0, hinted.CardIdx)) + ", and the gold spot.");
  int32_t gold = -1;
  for (int32_t t = 0; t < c.TargetCount(); ++t)
    if (c.IsHintTarget(c.GetTarget(t).Move)) gold = t;
  ASSERT_GE(gold, 0);
  h.ClickBoard(c.GetTarget(gold).X, c.GetTarget(gold).Y);
  EXPECT_FALSE(c.Selection().AwaitInput);
  EXPECT_TRUE(At(hinted.Marble, hinted.ToPlace, hinted.ToIndex));
}

TEST_F(InputTest, HintMarksTheLastEqualMove) {
  Position({{0, plRing, 5}}, {Card(5)});
  ASSERT_EQ(c.Selection().Moves.Count, 1);
  // The sole move is entered twice. Both copies equal the one the hint chooses, and the mark goes
  // to the later, index 1.
  Peer::Selection(c).Moves.Add(Peer::Selection(c).Moves[0]);
  c.Hint();
  EXPECT_EQ(c.Selection().HintMove, 1);
}

TEST_F(InputTest, HintNeedsTheUsersTurn) {
  Position({{0, plRing, 5}}, {Card(5)});
  TGameBuilder(G()).Turn(1);
  c.Rebuild();
  const TRegion& r = c.GetRegion(h.RegionOf(acHint));
  EXPECT_FALSE(r.Enabled);
  const int64_t rngBefore = c.Rng().State;
  h.Click(acHint);
  c.KeyPress("h");
  EXPECT_EQ(c.Selection().HintMove, -1);
  EXPECT_EQ(c.Selection().Card, -1);
  EXPECT_EQ(c.Rng().State, rngBefore);
}

// ------------------------------------------------------------------- keys

TEST_F(InputTest, DigitKeysClickCardsThatExist) {
  struct Case {
    const char* key;
    int32_t selected;
  };
  // Keys count from 1 and cards from 0, so 3 selects card 2. With three cards held, 4 and 6 find
  // no card, and 0 stands for none.
  const Case cases[] = {{"1", 0}, {"3", 2}, {"4", -1}, {"6", -1}, {"0", -1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.key);
    Position({{0, plRing, 5}}, {Card(2), Card(3), Card(5)});
    c.KeyPress(k.key);
    EXPECT_EQ(c.Selection().Card, k.selected);
  }
}

TEST_F(InputTest, EscapeDropsTheSelection) {
  Position({{0, plRing, 5}, {1, plRing, 20}}, {Card(3)});
  c.KeyPress("1");
  ClickMarble(0);
  ASSERT_EQ(c.Selection().Marble, 0);
  c.KeyPress("Escape");
  EXPECT_EQ(c.Selection().Card, -1);
  EXPECT_EQ(c.Selection().Marble, -1);
  EXPECT_FALSE(c.IsLit(0));
  // After a key the prompt names the keys, here just 1 for the single card; after a mouse click it
  // reads "Your turn: pick a card." instead.
  EXPECT_EQ(c.Texts().Status, "Your turn: press a card's number (1).") << "a key was the last input";
}

TEST_F(InputTest, TheRulesScreenTakesTheKeys) {
  Position({{0, plRing, 5}}, {Card(3)});
  c.KeyPress("R");
  ASSERT_TRUE(c.Rules().Open);
  c.KeyPress("1");
  c.KeyPress("h");
  EXPECT_EQ(c.Selection().Card, -1);
  c.KeyPress("Escape");
  EXPECT_FALSE(c.Rules().Open);
  c.KeyPress("1");
  EXPECT_EQ(c.Selection().Card, 0);
}

TEST_F(InputTest, WheelScrollsTheRulesWithinLimits) {
  c.OnMeasureRules = [](const TLayout&) { return 100.0; };  // as the rules drawing measures
  c.DoAction(acRules);
  c.Wheel(10);
  c.DoAction(acClose);
  c.Wheel(40);  // rules closed: nothing
  EXPECT_EQ(c.Rules().Scroll, 10);
  c.DoAction(acRules);
  struct Step {
    double amount, scroll;
  };
  // Opening the rules has put the scroll from 10 back to 0, else the first step would end at 50.
  // The third step would reach 120 and is held at the measured 100; the last would reach -430 and
  // is held at 0.
  for (const Step s : {Step{40, 40}, Step{40, 80}, Step{40, 100}, Step{-30, 70}, Step{-500, 0}}) {
    c.Wheel(s.amount);
    EXPECT_EQ(c.Rules().Scroll, s.scroll) << "after " << s.amount;
  }
}

// ----------------------------------------------------------- clicks in time

TEST_F(InputTest, ClickWhileEventsAreShownHurriesThemAndStillActs) {
  // The deal of the new game is queued; the first tick starts showing it.
  ASSERT_GT(c.Anim().QueueCount, c.Anim().QueueHead);
  c.Tick(16);
  c.Tick(16);
  ASSERT_TRUE(c.Anim().Animating);
  const double elapsed = c.Anim().Elapsed;
  // More than 120 ms have to be left, or a duration of elapsed + 120 would not show that the event
  // was cut short.
  ASSERT_GT(c.Anim().Duration, elapsed + 120);
  ASSERT_TRUE(h.Click(acRules));
  EXPECT_TRUE(c.Anim().Fast);
  EXPECT_DOUBLE_EQ(c.Anim().Duration, elapsed + 120);
  EXPECT_TRUE(c.Rules().Open);
}

// ---------------------------------------------------------------- regions

TEST_F(InputTest, PlayBarAndGameOverPanelAtDesignSize) {
  // Buttons (714, 65.75, 374, 44); with the speaker each button is 102 wide.
  ASSERT_EQ(c.RegionCount(), 4);
  const TAction acts[] = {acNew, acHint, acRules, acSound};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(c.GetRegion(i).Action, acts[i]);
  // The bar is 374 wide: three buttons, the 44 wide speaker and three gaps of 8 give 3 * 102 + 44
  // + 24, so the buttons start at 714, 824 and 934 and the speaker at 1044.
  ExpectRect(c.GetRegion(0).Rect, 714, 65.745, 102, 44);
  ExpectRect(c.GetRegion(2).Rect, 934, 65.745, 102, 44);
  ExpectRect(c.GetRegion(3).Rect, 1044, 65.745, 44, 44);
  EXPECT_EQ(c.GetRegion(0).Caption, "New game");
  EXPECT_EQ(c.GetRegion(3).Kind, rkSpeaker);
  EXPECT_TRUE(c.GetRegion(3).On);

  Peer::Mode(c) = mdOver;
  // The mode is set directly, so the regions are stale until Rebuild adds the two buttons of the
  // panel after the four of the bar.
  c.Rebuild();
  ASSERT_EQ(c.RegionCount(), 6);
  EXPECT_FALSE(c.GetRegion(1).Enabled);  // no hint after the game
  EXPECT_EQ(c.GetRegion(4).Action, acNew);
  ExpectRect(c.GetRegion(4).Rect, 95, 378.896, 255, 46.9818);
  EXPECT_EQ(c.GetRegion(5).Caption, "Look at the board");
  ExpectRect(c.GetRegion(5).Rect, 364, 378.896, 255, 46.9818);
  ASSERT_TRUE(h.Click(acDismiss));
  EXPECT_FALSE(c.OverPanelShown());
  EXPECT_EQ(c.RegionCount(), 4);
}

TEST_F(InputNoSoundTest, PlayBarWithoutSpeaker) {
  ASSERT_EQ(c.RegionCount(), 3);
  // Without the speaker two gaps remain: (374 - 16) / 3 = 119.333, and the second button starts at
  // 714 + 119.333 + 8 = 841.333.
  ExpectRect(c.GetRegion(1).Rect, 841.333, 65.745, 119.333, 44);
  ExpectRect(c.GetRegion(2).Rect, 968.667, 65.745, 119.333, 44);
}

TEST_F(InputTest, RulesScreenRegions) {
  c.DoAction(acRules);
  ASSERT_EQ(c.RegionCount(), 3);
  EXPECT_EQ(c.GetRegion(0).Action, acClose);
  ExpectRect(c.GetRegion(0).Rect, 763.636, 20, 124.364, 41.4545);
  EXPECT_EQ(c.GetRegion(1).Caption, "v");
  ExpectRect(c.GetRegion(1).Rect, 714.182, 20, 41.4545, 41.4545);
  EXPECT_EQ(c.GetRegion(2).Caption, "^");
  ExpectRect(c.GetRegion(2).Rect, 664.727, 20, 41.4545, 41.4545);
}

namespace {

// The menu's rectangles at 1100 x 760 that differ between the two row counts.
struct TMenuCase {
  double PlayersY;
  double OptY;  // first optional rule
  double StartY;
  double BackY;
};

// Expects the menu opened from a running game, since "Back to the game" is part of the list. The
// sound toggle is the one region more with sound. An ASSERT that fails leaves this helper, not the
// calling test.
void CheckMenu(ControllerHarness& h, const TMenuCase& k, bool withSound) {
  TDravController& c = *h.Ctrl;
  ASSERT_EQ(c.Mode(), mdMenu);
  ASSERT_EQ(c.RegionCount(), withSound ? 17 : 16);  // a game is in progress
  // Choices stand 120 apart, 114 plus a gap of 6, and rows 42 apart, 36 plus 6; several positions
  // below are counted from the given rows in these steps.
  ExpectRect(c.GetRegion(h.RegionOf({acPlayers, 2})).Rect, 440, k.PlayersY, 114, 36);
  ExpectRect(c.GetRegion(h.RegionOf({acPlayers, 4})).Rect, 680, k.PlayersY, 114, 36);
  ExpectRect(c.GetRegion(h.RegionOf(acTeams)).Rect, 440, k.PlayersY + 42, 360, 36);
  ExpectRect(c.GetRegion(h.RegionOf({acSkill, skNormal})).Rect, 560, k.PlayersY + 84, 114, 36);
  ExpectRect(c.GetRegion(h.RegionOf({acSkill, skExpert})).Rect, 680, k.PlayersY + 84, 114, 36);
  ExpectRect(c.GetRegion(h.RegionOf({acOptRule, orBack4})).Rect, 310, k.OptY, 480, 36);
  ExpectRect(c.GetRegion(h.RegionOf({acOptRule, orKingSweeps})).Rect, 310, k.OptY + 4 * 42, 480, 36);
  ExpectRect(c.GetRegion(h.RegionOf(acStart)).Rect, 310, k.StartY, 236, 42);
  ExpectRect(c.GetRegion(h.RegionOf(acRules)).Rect, 554, k.StartY, 236, 42);
  ExpectRect(c.GetRegion(h.RegionOf(acPast)).Rect, 310, k.BackY - 42, 480, 38);
  const int32_t back = h.RegionOf(acClose);
  ASSERT_GE(back, 0);
  EXPECT_EQ(c.GetRegion(back).Caption, "Back to the game");
  ExpectRect(c.GetRegion(back).Rect, 310, k.BackY, 480, 38);
  EXPECT_EQ(h.RegionOf(acSound) >= 0, withSound);
  EXPECT_TRUE(c.GetRegion(h.RegionOf({acPlayers, 4})).On);
  EXPECT_EQ(c.GetRegion(h.RegionOf({acOptRule, orFive})).Caption, RuleShortText(orFive));
}

}  // namespace

TEST_F(InputTest, MenuRegionsWithSound) {
  c.DoAction(acNew);
  CheckMenu(h, {90.2, 247.7, 527, 613}, true);
  ExpectRect(c.GetRegion(h.RegionOf(acSound)).Rect, 310, 472.4, 480, 36);
  EXPECT_EQ(c.GetRegion(h.RegionOf(acSound)).Kind, rkToggle);
}

TEST_F(InputNoSoundTest, MenuRegionsWithoutSound) {
  c.DoAction(acNew);
  // Without the sound row the upper part moves down by 42, and the Start and Back buttons move up
  // by 14.7. The distance of 86 between those two stays the same.
  CheckMenu(h, {132.2, 289.7, 512.3, 598.3}, false);
}

TEST_F(InputTest, DisabledTeamsToggleIgnoresClicks) {
  c.DoAction(acNew);
  ASSERT_TRUE(h.Click({acPlayers, 3}));
  EXPECT_EQ(c.Settings().Players, 3);
  const TRegion& teams = c.GetRegion(h.RegionOf(acTeams));
  EXPECT_FALSE(teams.Enabled);
  // Copied, because a click may rebuild the region list that the reference points into.
  const TRectF r = teams.Rect;
  c.MouseDown(r.X + 1, r.Y + 1);
  EXPECT_FALSE(c.Settings().Teams);
  ASSERT_TRUE(h.Click({acPlayers, 4}));
  ASSERT_TRUE(h.Click(acTeams));
  EXPECT_TRUE(c.Settings().Teams);
  EXPECT_TRUE(c.GetRegion(h.RegionOf(acTeams)).On);
}

TEST_F(InputTest, RegionListHoldsFortyEightAndTheLastAddedWins) {
  c.DoAction(acNew);
  // Setting the count to 0 empties the list without a rebuild, so the regions added by the test
  // are numbered from 0.
  Peer::RegionCount(c) = 0;
  c.AddRegion(acNone, RectF(0, 0, 100, 100), "under", rkButton);
  c.AddRegion(acRules, RectF(50, 50, 100, 100), "over", rkButton);
  // The point (75, 75) lies in both rectangles; the later one is found, so a region added over
  // another gets the click.
  EXPECT_EQ(c.RegionAt(75, 75), 1);
  EXPECT_EQ(c.RegionAt(10, 10), 0);
  EXPECT_EQ(c.RegionAt(150, 150), -1);  // right and bottom edges are outside
  EXPECT_EQ(c.RegionAt(149.9, 149.9), 1);

  while (c.RegionCount() < 48) c.AddRegion(acNone, RectF(300, 300, 1, 1), "", rkButton);
  c.AddRegion(acRules, RectF(500, 600, 10, 10), "extra", rkButton);
  // The 49th region is dropped without an error, and the rules stay closed although its action
  // would open them.
  EXPECT_EQ(c.RegionCount(), 48);
  EXPECT_EQ(c.RegionAt(505, 605), -1);
  c.MouseDown(505, 605);
  EXPECT_FALSE(c.Rules().Open);
}

TEST_F(InputTest, RebuildClosesAChatPanelWithoutChat) {
  Peer::Chat(c).Open = true;
  Peer::Chat(c).BlockPicker = true;
  // This is a local game without chat, so Rebuild clears both flags, the block picker's as well as
  // the panel's.
  c.Rebuild();
  EXPECT_FALSE(c.Chat().Open);
  EXPECT_FALSE(c.Chat().BlockPicker);
}
