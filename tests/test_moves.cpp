#include <gtest/gtest.h>

#include "EngineTestUtil.h"

using namespace testutil;

namespace {

TMove M(int32_t rank, TMoveKind kind, int32_t marble, int32_t steps, TPlace place, int32_t index,
        int32_t other = -1, int32_t slot = 0) {
  return TMove{slot, rank, kind, marble, steps, place, index, other};
}

using List = std::vector<TMove>;

}  // namespace

TEST(Moves, LaneEntryHoleOffersRingAndLane) {
  auto g = EmptyGame();
  Put(*g, 0, plRing, 71);
  EXPECT_EQ(CardMoveList(*g, 0, 1),
            (List{M(1, mkRing, 0, 1, plRing, 0), M(1, mkEnterLane, 0, 1, plLane, 0),
                  M(1, mkStart, 1, 0, plRing, 0)}));
  // Our own marble waiting on the starting hole blocks the ring, not the lane.
  Put(*g, 1, plRing, 0);
  EXPECT_EQ(CardMoveList(*g, 0, 2),
            (List{M(2, mkEnterLane, 0, 2, plLane, 1), M(2, mkRing, 1, 2, plRing, 2)}));
}

TEST(Moves, TooFarFromTheLaneCarriesOnRound) {
  auto g = EmptyGame();
  Put(*g, 0, plRing, 68);  // three holes before its lane entry
  EXPECT_EQ(CardMoveList(*g, 0, 10), (List{M(10, mkRing, 0, 10, plRing, 6)}));
  EXPECT_EQ(CardMoveList(*g, 0, 7),
            (List{M(7, mkRing, 0, 7, plRing, 3), M(7, mkEnterLane, 0, 7, plLane, 3)}));
}

TEST(Moves, LaneCannotBeJumpedOrOvershot) {
  auto g = EmptyGame();
  Put(*g, 0, plLane, 0);
  Put(*g, 1, plLane, 2);
  Put(*g, 2, plRing, 70);  // 1 from entry: lane hole 0 is taken, so no entry with 2
  EXPECT_EQ(CardMoveList(*g, 0, 1),
            (List{M(1, mkLane, 0, 1, plLane, 1), M(1, mkLane, 1, 1, plLane, 3),
                  M(1, mkRing, 2, 1, plRing, 71), M(1, mkStart, 3, 0, plRing, 0)}));
  EXPECT_EQ(CardMoveList(*g, 0, 2), (List{M(2, mkRing, 2, 2, plRing, 0)}));
}

TEST(Moves, MarbleOnItsStartBlocksEveryoneButItsOwnersLaneEntry) {
  auto g = EmptyGame();
  Put(*g, 4, plRing, 18);  // seat 1 waits on its start
  Put(*g, 0, plRing, 15);  // seat 0 would pass it
  EXPECT_TRUE(CardMoveList(*g, 0, 3).empty());  // would land on the waiting marble
  EXPECT_EQ(CardMoveList(*g, 0, 2), (List{M(2, mkRing, 0, 2, plRing, 17)}));
  EXPECT_TRUE(CardMoveList(*g, 0, 5).empty());
  // Seat 1's own marble coming round is blocked on the ring but may enter its lane.
  auto h = EmptyGame(4, false, {}, 1);
  Put(*h, 4, plRing, 18);
  Put(*h, 5, plRing, 16);
  EXPECT_EQ(CardMoveList(*h, 1, 3),
            (List{M(3, mkRing, 4, 3, plRing, 21), M(3, mkEnterLane, 5, 3, plLane, 1)}));
}

TEST(Moves, StartFromTheBreakArea) {
  auto g = EmptyGame();
  // Nothing but break marbles: only an ace or a king starts, once per owner.
  EXPECT_EQ(CardMoveList(*g, 0, 13), (List{M(13, mkStart, 0, 0, plRing, 0)}));
  EXPECT_TRUE(CardMoveList(*g, 0, 9).empty());
  Put(*g, 0, plRing, 30);
  EXPECT_EQ(CardMoveList(*g, 0, 1),
            (List{M(1, mkRing, 0, 1, plRing, 31), M(1, mkStart, 1, 0, plRing, 0)}));
  // An opponent on our start is caught; our own marble there forbids the start.
  Put(*g, 5, plRing, 0);
  EXPECT_EQ(CardMoveList(*g, 0, 13).back(), M(13, mkStart, 1, 0, plRing, 0));
  Put(*g, 5, plBreak, 1);
  Put(*g, 0, plRing, 0);
  EXPECT_EQ(CardMoveList(*g, 0, 13), (List{M(13, mkRing, 0, 13, plRing, 13)}));
}

TEST(Moves, HeavenShortcut) {
  auto g = EmptyGame();
  Put(*g, 0, plRing, 8);
  EXPECT_EQ(CardMoveList(*g, 0, 1),
            (List{M(1, mkRing, 0, 1, plRing, 9), M(1, mkToHeaven, 0, 0, plHeaven, 0),
                  M(1, mkStart, 1, 0, plRing, 0)}));
  EXPECT_EQ(CardMoveList(*g, 0, 2).size(), 1u);  // only heaven cards jump

  // Entering heaven catches an opponent there; a team marble forbids it.
  Put(*g, 4, plHeaven, 0);
  SetHand(*g, 0, {Card(1)});
  SetHand(*g, 1, {Card(2)});
  g->PlayMove(M(1, mkToHeaven, 0, 0, plHeaven, 0));
  EXPECT_EQ(g->InHeaven(), 0);
  EXPECT_EQ(g->HeavenFrom(), 8);
  EXPECT_EQ(g->Marble(4).Place, plBreak);

  auto t = EmptyGame(4, true);
  Put(*t, 8, plHeaven, 0);
  Put(*t, 0, plRing, 26);
  EXPECT_EQ(CardMoveList(*t, 0, 10), (List{M(10, mkRing, 0, 10, plRing, 36)}));
}

TEST(Moves, LeavingHeavenNeverGoesBack) {
  auto g = EmptyGame();
  Put(*g, 0, plHeaven, 0);
  TGameBuilder(*g).HeavenFrom(26);
  Put(*g, 1, plRing, 44);  // own marble on a shortcut hole: no landing there
  Put(*g, 5, plRing, 62);  // opponent: caught
  // Marble 0 leaves for 8 and 62 (never 26), marble 1 cannot enter the
  // occupied heaven, then one start for the break area.
  EXPECT_EQ(CardMoveList(*g, 0, 13),
            (List{M(13, mkFromHeaven, 0, 0, plRing, 8), M(13, mkFromHeaven, 0, 0, plRing, 62),
                  M(13, mkRing, 1, 13, plRing, 57), M(13, mkStart, 2, 0, plRing, 0)}));
}

TEST(Moves, JackSwapsWithCatchableOpponentsOnly) {
  auto g = EmptyGame();
  Put(*g, 0, plRing, 0);    // own start: may still swap
  Put(*g, 4, plRing, 18);   // untouchable
  Put(*g, 5, plRing, 40);
  Put(*g, 9, plLane, 1);    // in a lane
  Put(*g, 12, plHeaven, 0); // in heaven
  SetHand(*g, 0, {Card(11)});
  SetHand(*g, 1, {Card(2)});
  EXPECT_EQ(CardMoveList(*g, 0, 11),
            (List{M(11, mkRing, 0, 11, plRing, 11), M(11, mkSwap, 0, 0, plRing, 40, 5)}));
  g->PlayMove(M(11, mkSwap, 0, 0, plRing, 40, 5));
  EXPECT_EQ(g->Marble(0).Index, 40);
  EXPECT_EQ(g->Marble(5).Index, 0);
  EXPECT_FALSE(g->IsUntouchable(5));
  EXPECT_EQ(g->RingAt(0), 5);
  EXPECT_EQ(g->RingAt(40), 0);
  EXPECT_EQ(g->GetEvent(0), (TEvent{evSwap, 0, 0, plRing, 0, plRing, 40, 5}));

  auto lone = EmptyGame();
  Put(*lone, 0, plRing, 30);
  Put(*lone, 4, plRing, 18);
  EXPECT_EQ(CardMoveList(*lone, 0, 11), (List{M(11, mkRing, 0, 11, plRing, 41)}));
}

TEST(Moves, OptionalFiveMovesAnOpponent) {
  const TOptRules five{orFive};
  auto g = EmptyGame(4, false, five);
  EXPECT_TRUE(CardMoveList(*g, 0, 5).empty());
  Put(*g, 0, plRing, 10);
  Put(*g, 4, plRing, 30);
  Put(*g, 8, plRing, 2);
  Put(*g, 13, plRing, 54);  // on its own start: untouchable
  EXPECT_EQ(CardMoveList(*g, 0, 5),
            (List{M(5, mkOpp5, 4, 5, plRing, 35), M(5, mkOpp5, 8, 5, plRing, 7)}));
  // A five may catch another opponent's marble, and never lands on ours.
  Put(*g, 9, plRing, 35);
  Put(*g, 10, plRing, 5);  // would land on our marble at 10
  EXPECT_EQ(CardMoveList(*g, 0, 5),
            (List{M(5, mkOpp5, 4, 5, plRing, 35), M(5, mkOpp5, 8, 5, plRing, 7),
                  M(5, mkOpp5, 9, 5, plRing, 40)}));
  SetHand(*g, 0, {Card(5)});
  SetHand(*g, 1, {Card(2)});
  g->PlayMove(M(5, mkOpp5, 4, 5, plRing, 35));
  EXPECT_EQ(g->Marble(9).Place, plBreak);
  EXPECT_EQ(g->Marble(4).Index, 35);

  // With no opponent to move, the five is an ordinary five.
  auto plain = EmptyGame(4, false, five);
  Put(*plain, 0, plRing, 10);
  EXPECT_EQ(CardMoveList(*plain, 0, 5), (List{M(5, mkRing, 0, 5, plRing, 15)}));
}

TEST(Moves, OptionalFourGoesBackOnly) {
  auto g = EmptyGame(4, false, TOptRules{orBack4});
  Put(*g, 0, plLane, 0);
  EXPECT_TRUE(CardMoveList(*g, 0, 4).empty());  // nothing on the ring: no move at all
  Put(*g, 1, plRing, 2);
  Put(*g, 4, plRing, 70);  // caught going back
  SetHand(*g, 0, {Card(4)});
  SetHand(*g, 1, {Card(2)});
  EXPECT_EQ(CardMoveList(*g, 0, 4), (List{M(4, mkBack, 1, 4, plRing, 70)}));
  g->PlayMove(M(4, mkBack, 1, 4, plRing, 70));
  EXPECT_EQ(g->Marble(4).Place, plBreak);
  EXPECT_EQ(Events(*g)[1], (TEvent{evMove, 0, 1, plRing, 2, plRing, 70, -4}));
}

TEST(Moves, SweepingKingCatchesEveryOpponentOnItsPath) {
  auto g = EmptyGame(4, true, TOptRules{orKingSweeps});
  Put(*g, 0, plRing, 20);
  Put(*g, 5, plRing, 22);
  Put(*g, 8, plRing, 25);  // partner: leapt over
  Put(*g, 13, plRing, 33); // destination
  Put(*g, 6, plRing, 34);  // beyond the path
  SetHand(*g, 0, {Card(13)});
  SetHand(*g, 1, {Card(2)});
  g->PlayMove(M(13, mkRing, 0, 13, plRing, 33));
  EXPECT_EQ(g->Marble(5).Place, plBreak);
  EXPECT_EQ(g->Marble(13).Place, plBreak);
  EXPECT_EQ(g->Marble(8).Index, 25);
  EXPECT_EQ(g->Marble(6).Index, 34);
  const auto ev = Events(*g);
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev[0].Marble, 5);  // catches in path order, before the move
  EXPECT_EQ(ev[1].Marble, 13);
  EXPECT_EQ(ev[2].Kind, evMove);
}

TEST(SplitSeven, PartsNeedAnExactRest) {
  const TOptRules seven{orSeven};
  // A lone marble on an open ring can take any part: the rest follows it.
  auto g = EmptyGame(4, false, seven);
  Put(*g, 0, plRing, 30);
  List expected{M(7, mkRing, 0, 7, plRing, 37)};
  for (int32_t s = 1; s <= 6; ++s) expected.push_back(M(7, mkRing, 0, s, plRing, 30 + s));
  EXPECT_EQ(CardMoveList(*g, 0, 7), expected);

  // Two marbles that can go at most 3 each cannot use seven steps: nothing.
  auto stuck = EmptyGame(4, false, seven);
  Put(*stuck, 0, plLane, 0);
  Put(*stuck, 1, plRing, 30);
  Put(*stuck, 4, plRing, 18);  // harmless
  Put(*stuck, 8, plRing, 36);  // seat 2 on its start blocks at 36
  Put(*stuck, 1, plRing, 32);  // can move 1..3
  EXPECT_TRUE(CardMoveList(*stuck, 0, 7).empty());

  // Add room to move 1: now 3 + 3 + 1 = 7 can be used up exactly.
  Put(*stuck, 2, plRing, 50);
  const List parts = CardMoveList(*stuck, 0, 7);
  EXPECT_NE(std::find(parts.begin(), parts.end(), M(7, mkLane, 0, 3, plLane, 3)), parts.end());
  EXPECT_NE(std::find(parts.begin(), parts.end(), M(7, mkRing, 1, 3, plRing, 35)), parts.end());
  EXPECT_EQ(parts.front(), M(7, mkRing, 2, 7, plRing, 57));
}

TEST(SplitSeven, FlowKeepsTheCardUntilTheRestIsPlayed) {
  auto g = EmptyGame(4, false, TOptRules{orSeven});
  Put(*g, 0, plRing, 30);
  Put(*g, 1, plRing, 40);
  SetHand(*g, 0, {Card(2), Card(7), Card(9)});
  SetHand(*g, 1, {Card(3, 1)});
  g->PlayMove(M(7, mkRing, 0, 3, plRing, 33, -1, 1));
  EXPECT_EQ(g->Turn(), 0);
  EXPECT_EQ(g->SevenLeft(), 4);
  EXPECT_EQ(g->SevenCard(), 1);
  EXPECT_EQ(g->HandCount(0), 3);
  // Only the rest of the seven may be played now: parts of 1..4 steps.
  for (const TMove& m : Moves(*g, 0)) {
    EXPECT_EQ(m.CardIdx, 1);
    EXPECT_LE(m.Steps, 4);
  }
  g->PlayMove(M(7, mkRing, 1, 4, plRing, 44, -1, 1));
  EXPECT_EQ(g->SevenLeft(), 0);
  EXPECT_EQ(g->HandCount(0), 2);
  EXPECT_EQ(g->HandCard(0, 1), Card(9));
  EXPECT_EQ(g->Discards()[g->DiscardCount() - 1], Card(7));
  EXPECT_EQ(g->Turn(), 1);
  EXPECT_EQ(g->Plays(), 2);
}

TEST(SplitSeven, BudgetIsSharedThroughTheWholeSearch) {
  // Four marbles that can each creep a little but never use up six steps:
  // the search must try every order before answering no.
  auto g = EmptyGame(4, false, TOptRules{orSeven});
  Put(*g, 0, plRing, 1);
  Put(*g, 1, plRing, 14);
  Put(*g, 4, plRing, 18);  // blocks marble 1 after 3 holes
  Put(*g, 8, plRing, 36);
  Put(*g, 0, plRing, 34);  // blocked by 36 after 1 hole
  Put(*g, 2, plLane, 3);
  Put(*g, 3, plLane, 2);
  int32_t budget = 1000000;
  EXPECT_FALSE(g->CanFinishSeven(0, 6, budget));
  const int32_t nodes = 1000000 - budget;
  ASSERT_GT(nodes, 2);
  // The try that would take the last unit of budget gives up and says yes.
  budget = nodes;
  EXPECT_TRUE(g->CanFinishSeven(0, 6, budget));
  budget = nodes + 1;
  EXPECT_FALSE(g->CanFinishSeven(0, 6, budget));
  EXPECT_EQ(budget, 1);
}
