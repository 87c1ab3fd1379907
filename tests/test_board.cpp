/*
 * Checks the ground the rules stand on: the random generator, hole arithmetic, board geometry,
 * seats and teams, card numbering, texts and copying a game. Most expectations are fixed numbers,
 * so a change in numbering or layout shows up here directly. Positions that need marbles are built
 * on an empty game, while the arithmetic and the texts are called without one.
 */
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <utility>

#include "EngineTestUtil.h"
#include "RulesText.h"

using namespace testutil;

// The generator works modulo 2147483647. INT_MIN's absolute value, 2147483648, leaves 1, while 0
// and 2147483647 leave 0 and have to be turned into 1 as well.
TEST(Rng, SeedsThatFoldToOneGiveTheSameState) {
  // INT_MIN must be widened before taking its absolute value.
  for (int32_t seed : {1, 0, -1, 2147483647, INT_MIN}) {
    TRng r;
    RngSeed(r, seed);
    EXPECT_EQ(r.State, 182605794) << "seed " << seed;
  }
}

// Pins the numbers themselves, since a changed generator could still pass the range checks below.
TEST(Rng, KnownSequence) {
  TRng r;
  RngSeed(r, 1);
  std::vector<int32_t> draws;
  for (int i = 0; i < 5; ++i) draws.push_back(RngNext(r, 100));
  EXPECT_EQ(draws, (std::vector<int32_t>{85, 36, 40, 82, 60}));
}

TEST(Rng, StaysInRangeNearTheModulus) {
  TRng r;
  r.State = 2147483646;  // largest state: the product needs 64 bits
  for (int i = 0; i < 1000; ++i) {
    const int32_t v = RngNext(r, 7);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 7);
    ASSERT_GE(r.State, 1);
    ASSERT_LE(r.State, 2147483646);
  }
}

TEST(Holes, Arithmetic) {
  EXPECT_EQ(NormHole(-1), 71);
  // Going below zero may take more than one lap: -73 + 2 * 72 = 71.
  EXPECT_EQ(NormHole(-73), 71);
  EXPECT_EQ(NormHole(144), 0);
  EXPECT_EQ(LaneEntryHole(0), 71);
  // Seats start 18 holes apart and a lane is entered one hole before the start, so seat 2 has 36 -
  // 1 = 35.
  EXPECT_EQ(LaneEntryHole(2), 35);
  EXPECT_EQ(RingDist(0, 71), 71);
  // Distance is counted in the direction of play only, so swapping the arguments gives 1 instead
  // of 71.
  EXPECT_EQ(RingDist(71, 0), 1);
  // Shortcut holes lie 8 past each start hole; -10 wraps to 62 and must be recognised too.
  for (int32_t h : {8, 26, 44, 62, -10}) EXPECT_TRUE(IsShortcutHole(h)) << h;
  for (int32_t h : {0, 7, 9, 18, 71}) EXPECT_FALSE(IsShortcutHole(h)) << h;
  for (int32_t h : {0, 18, 36, 54, -18}) EXPECT_TRUE(IsStartHole(h)) << h;
  EXPECT_FALSE(IsStartHole(17));
}

TEST(BoardPoints, FixedPointsOfSeatZero) {
  EXPECT_EQ(RingPoint(0), (TPt{-50, 450}));
  EXPECT_EQ(RingPoint(71), (TPt{0, 450}));
  EXPECT_EQ(RingPoint(8), (TPt{-100, 100}));
  EXPECT_EQ(LanePoint(0, 0), (TPt{0, 400}));
  EXPECT_EQ(LanePoint(0, 3), (TPt{0, 250}));
  EXPECT_EQ(BreakPoint(0, 0), (TPt{-360, 360}));
  EXPECT_EQ(BreakPoint(0, 1), (TPt{-410, 360}));
  EXPECT_EQ(BreakPoint(0, 3), (TPt{-410, 410}));
  EXPECT_EQ(SeatPoint(0), (TPt{-265, 265}));
  // Seat 1's arm points left, seat 2's up.
  EXPECT_EQ(RingPoint(18), (TPt{-450, -50}));
  // Each seat is a quarter turn, (x, y) to (-y, x), from the one before: hole 0 at (-50, 450)
  // gives hole 18 at (-450, -50), and two turns take (0, 400) to (0, -400).
  EXPECT_EQ(LanePoint(2, 0), (TPt{0, -400}));
}

TEST(BoardPoints, RingIsAClosedPathOfEvenSteps) {
  std::set<std::pair<int32_t, int32_t>> seen;
  for (int32_t h = 0; h < 72; ++h) {
    // For hole 71 the neighbour is 72, which has to wrap to hole 0 to close the path. Squared
    // lengths (50 * 50 = 2500) keep the comparison in whole numbers.
    const TPt a = RingPoint(h), b = RingPoint(h + 1);
    const int32_t dx = a.X - b.X, dy = a.Y - b.Y;
    EXPECT_EQ(dx * dx + dy * dy, 2500) << "holes " << h << " and " << h + 1;
    seen.insert({a.X, a.Y});
  }
  // Even steps alone would allow the path to cross itself; 72 different points rule that out.
  EXPECT_EQ(seen.size(), 72u);
}

TEST(Seats, ActiveSeatsAndTeams) {
  auto two = EmptyGame(2);
  // Two players sit opposite each other at seats 0 and 2; three leave seat 2 empty, so play passes
  // from 1 to 3.
  EXPECT_EQ(two->Setup().NextActive(0), 2);
  EXPECT_EQ(two->Setup().NextActive(2), 0);
  EXPECT_EQ(two->Setup().ActiveCount(), 2);
  auto three = EmptyGame(3);
  EXPECT_EQ(three->Setup().NextActive(1), 3);
  EXPECT_EQ(three->Setup().NextActive(3), 0);
  EXPECT_FALSE(three->Setup().IsActive(2));

  auto noTeams = EmptyGame(4, false);
  auto teams = EmptyGame(4, true);
  EXPECT_FALSE(noTeams->Setup().SameTeam(0, 2));
  EXPECT_TRUE(teams->Setup().SameTeam(0, 2));
  EXPECT_FALSE(teams->Setup().SameTeam(0, 1));
  EXPECT_TRUE(noTeams->Setup().SameTeam(1, 1));
  EXPECT_FALSE(EmptyGame(3, true)->Setup().Teams());  // teams need four players
}

TEST(Seats, ControlPassesToThePartnerOnlyInTeams) {
  for (bool teams : {false, true}) {
    auto g = EmptyGame(4, teams);
    // With all four of its marbles in the lane, seat 0 moves those of partner seat 2 (8 to 11) in
    // a team game and keeps its own otherwise.
    for (int32_t m = 0; m < 4; ++m) Put(*g, m, plLane, m);
    EXPECT_EQ(g->CanControl(0, 0), !teams) << "teams " << teams;
    EXPECT_EQ(g->CanControl(0, 8), teams) << "teams " << teams;
    EXPECT_FALSE(g->CanControl(0, 4));
  }
}

TEST(Marbles, Untouchable) {
  auto g = EmptyGame();
  Put(*g, 0, plRing, 0);    // own start
  Put(*g, 1, plRing, 18);   // seat 1's start
  Put(*g, 2, plLane, 2);
  Put(*g, 3, plHeaven, 0);
  // A start hole protects only the marble of the seat that owns it, so marble 1 on hole 18 can be
  // touched.
  EXPECT_TRUE(g->IsUntouchable(0));
  EXPECT_FALSE(g->IsUntouchable(1));
  EXPECT_TRUE(g->IsUntouchable(2));
  EXPECT_FALSE(g->IsUntouchable(3));
  EXPECT_FALSE(g->IsUntouchable(4));  // break area
}

TEST(Texts, NamesAndDiagnostics) {
  EXPECT_EQ(CardName(0), "Ace of Clubs");
  EXPECT_EQ(CardName(12), "King of Clubs");
  // A card is suit * 13 + rank - 1: 37 is 2 * 13 + 11, so suit 2 and rank 12.
  EXPECT_EQ(CardName(37), "Queen of Hearts");
  EXPECT_EQ(CardName(51), "King of Spades");
  EXPECT_EQ(CardName(22), "10 of Diamonds");
  EXPECT_EQ(SeatWord(0), "You");
  EXPECT_EQ(SeatWord(3), "East");
  EXPECT_EQ(RuleShortText(orTen), "10 makes the next player discard");
  EXPECT_EQ(RulesLineCount(), 49);
  EXPECT_EQ(RulesLine(0), "# Goal");
  EXPECT_EQ(RulesLine(48), "- With nothing playable you discard one card of your choice and keep the rest.");
  // The text shows the place as a number (plRing is 1) and leaves out the second field, 11. A last
  // field of -1, as in the start move below, drops the "with" part.
  const TMove swap{2, 11, mkSwap, 4, 0, plRing, 30, 9};
  EXPECT_EQ(MoveText(swap), "swap marble 4 card#2 steps 0 to 1:30 with 9");
  EXPECT_EQ(MoveText(TMove{0, 1, mkStart, 4, 0, plRing, 18, -1}), "start marble 4 card#0 steps 0 to 1:18");
}

TEST(Cards, Decoding) {
  EXPECT_EQ(CardSuit(13), 1);
  EXPECT_EQ(CardRank(13), 1);
  EXPECT_EQ(CardRank(51), 13);
  EXPECT_EQ(CardRank(Card(11, 2)), 11);
}

TEST(Game, CreateAndAssign) {
  TDravGame fresh;
  EXPECT_EQ(fresh.InHeaven(), -1);
  EXPECT_EQ(fresh.HeavenFrom(), -1);
  EXPECT_EQ(fresh.Penalty(), -1);
  // Unlike the values above, an unset winner is 0, which is also a seat; it means something only
  // once the game is over.
  EXPECT_EQ(fresh.Winner(), 0);

  TDravGame a;
  a.NewGame(4, true, TOptRules{orSeven}, 77);
  TDravGame b;
  b.SetQuiet(true);
  b.Assign(a);
  EXPECT_EQ(b.Checksum(), a.Checksum());
  EXPECT_EQ(b.EventCount(), 0);  // events are never copied
  EXPECT_TRUE(b.Quiet());        // and Quiet stays as it was
  EXPECT_TRUE(b.Setup().Teams());
  EXPECT_EQ(b.Setup().Opts(), a.Setup().Opts());
  for (int32_t h = 0; h < 72; ++h) EXPECT_EQ(b.RingAt(h), a.RingAt(h));
}
