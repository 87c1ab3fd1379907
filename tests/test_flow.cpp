/*
 * Checks the game engine's turn flow: the deal, penalties, forced discards, wins, the checksum and
 * the event list. Some tests start a seeded game and step it with a fixed, choice-free helper, so
 * a run can be repeated exactly. The others start from an empty board, place marbles and hands
 * themselves, and play one chosen action. They then read the seat to move, the awaited discard and
 * the recorded events, which pile up until cleared.
 */
#include <gtest/gtest.h>

#include "EngineTestUtil.h"

using namespace testutil;

namespace {

// Plays the first legal move, or discards the first card.
void PlaySimply(TDravGame& g) {
  // An owed discard comes first: a penalised seat can owe one while it still has legal moves, and
  // a seat without moves would give an empty list.
  if (g.Await()) {
    g.Discard(0);
    return;
  }
  TMoveList list;
  g.LegalMoves(g.Turn(), list);
  // A failed assertion here leaves only this helper, so the caller's loop runs on with the
  // position unchanged.
  ASSERT_GT(list.Count, 0);
  g.PlayMove(list[0]);
}

}  // namespace

TEST(NewGame, FourPlayersFirstDeal) {
  TDravGame g;
  g.NewGame(4, false, {}, 123);
  // Four hands of five leave 52 - 20 = 32 cards.
  EXPECT_EQ(g.DeckCount(), 32);
  for (int32_t s = 0; s < 4; ++s) EXPECT_EQ(g.HandCount(s), 5);
  EXPECT_EQ(g.DealIdx(), 1);
  EXPECT_EQ(g.Turn(), g.Setup().NextActive(g.Dealer()));
  ASSERT_GE(g.EventCount(), 1);
  EXPECT_EQ(g.GetEvent(0), (TEvent{evDeal, g.Dealer(), 0, plBreak, 0, plBreak, 0, 5}));
  // The only second event allowed is the notice that the first seat can play nothing from its
  // opening hand.
  if (g.EventCount() == 2) {
    EXPECT_EQ(g.GetEvent(1).Kind, evNoMove);
  }
  EXPECT_LE(g.EventCount(), 2);
}

// Start positions worked out by hand from the generator, the shuffle and the
// deal order: any change to those would split online clients apart.
TEST(NewGame, StartChecksumsAreStable) {
  struct Case { int32_t players, seed, checksum, dealer, turn; bool await; };
  const Case cases[] = {
      {2, 1, 200715644, 0, 2, true},          {2, -7, 257707054, 2, 0, false},
      {3, 42, 1850146575, 3, 0, true},        {3, 2000000000, 264464587, 3, 0, false},
      {4, 1, 1135341670, 3, 0, true},         {4, -7, 1138955714, 1, 2, false},
      {4, 2000000000, 1623822279, 2, 3, true},
  };
  for (const Case& c : cases) {
    TDravGame g;
    g.NewGame(c.players, false, {}, c.seed);
    EXPECT_EQ(g.Checksum(), c.checksum) << c.players << " players, seed " << c.seed;
    EXPECT_EQ(g.Dealer(), c.dealer);
    EXPECT_EQ(g.Turn(), c.turn);
    EXPECT_EQ(g.Await(), c.await);
  }
}

TEST(DealCycle, CardsPerDealAndReshuffles) {
  struct Case { int32_t players; std::vector<int32_t> deals; };  // -1 marks a reshuffle
  // Each cycle runs until the deck cannot serve everyone again. Two players get 5+5+4+4+4+4 = 26
  // cards each and four get 5+4+4 = 13, both using all 52; three get 17 each, 51 in all, so one
  // card is left over.
  const Case cases[] = {
      {2, {5, 5, 4, 4, 4, 4, -1, 5, 5, 4, 4, 4}},
      {3, {5, 4, 4, 4, -1, 5, 4, 4, 4, -1, 5, 4}},
      {4, {5, 4, 4, -1, 5, 4, 4, -1, 5, 4, 4, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.players);
    TDravGame g;
    g.NewGame(c.players, false, {}, 99);
    std::vector<int32_t> seen;
    std::vector<int32_t> dealers;
    int32_t deckAfterLastDeal = 0;
    for (int step = 0; step < 5000 && seen.size() < c.deals.size() && !g.Over(); ++step) {
      // Events are read before they are cleared and before the next action, so the first pass sees
      // the deal made by NewGame.
      for (const TEvent& e : Events(g)) {
        if (e.Kind == evReshuffle) {
          // The deck size has to be remembered from the last deal, because by the time this event
          // is read the deck has already been refilled.
          EXPECT_EQ(deckAfterLastDeal, c.players == 3 ? 1 : 0);
          seen.push_back(-1);
        }
        if (e.Kind == evDeal) {
          seen.push_back(e.Value);
          dealers.push_back(e.Seat);
          deckAfterLastDeal = g.DeckCount();
        }
      }
      g.ClearEvents();
      PlaySimply(g);
    }
    // One action can record a reshuffle and the deal after it, which may overshoot the expected
    // list. Taking the smaller size trims that without padding a list that came out too short.
    seen.resize(std::min(seen.size(), c.deals.size()));
    EXPECT_EQ(seen, c.deals);
    // One dealer per cycle; the next cycle is dealt by the next active seat.
    size_t d = 0;
    int32_t cycleDealer = dealers[0];
    for (int32_t v : seen) {
      if (v < 0) {
        cycleDealer = g.Setup().NextActive(cycleDealer);
        continue;
      }
      // The index moves on deals only, since a reshuffle mark has no entry among the dealers.
      EXPECT_EQ(dealers[d++], cycleDealer);
    }
  }
}

TEST(Flow, TenMakesTheNextSeatDiscard) {
  struct Case { int32_t players; bool nextHasCards; int32_t penalised; };
  // A penalised seat of -1 means nobody. With two players the next active seat is 2, not 1.
  const Case cases[] = {{4, true, 1}, {4, false, -1}, {2, true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.players << " players, next has cards " << c.nextHasCards);
    auto g = EmptyGame(c.players, false, TOptRules{orTen});
    Put(*g, 0, plRing, 30);
    const int32_t next = g->Setup().NextActive(0);
    Put(*g, 4 * next, plRing, 4 * next + 40);  // the next seat could move a 3
    SetHand(*g, 0, {Card(10), Card(2)});
    if (c.nextHasCards) SetHand(*g, next, {Card(3, 1)});
    g->PlayMove(TMove{0, 10, mkRing, 0, 10, plRing, 40, -1});
    EXPECT_EQ(g->Penalty(), c.penalised);
    if (c.penalised < 0) {
      EXPECT_FALSE(g->Await());
      EXPECT_EQ(g->Turn(), 0);  // the seat without cards is skipped
      continue;
    }
    EXPECT_EQ(g->Turn(), c.penalised);
    EXPECT_TRUE(g->Await());  // even though a move was possible
    EXPECT_FALSE(g->DiscardForNoMove());
    EXPECT_EQ(Events(*g).back(), (TEvent{evPenalty, c.penalised, 0, plBreak, 0, plBreak, 0, 0}));
    g->ClearEvents();
    g->Discard(0);
    EXPECT_EQ(g->Penalty(), -1);
    EXPECT_FALSE(g->Await());
    EXPECT_EQ(g->Turn(), 0);
    EXPECT_EQ(g->Discards()[g->DiscardCount() - 1], Card(3, 1));
    EXPECT_EQ(Events(*g).front(), (TEvent{evDiscard, c.penalised, 0, plBreak, 0, plBreak, 0, Card(3, 1)}));
  }
}

TEST(Flow, NoPlayableCardForcesADiscard) {
  auto g = EmptyGame();
  Put(*g, 0, plRing, 30);
  SetHand(*g, 0, {Card(2), Card(5)});
  SetHand(*g, 1, {Card(3), Card(4), Card(9)});  // seat 1 has only break marbles
  g->PlayMove(TMove{0, 2, mkRing, 0, 2, plRing, 32, -1});
  EXPECT_EQ(g->Turn(), 1);
  EXPECT_TRUE(g->Await());
  EXPECT_TRUE(g->DiscardForNoMove());
  EXPECT_EQ(Events(*g).back(), (TEvent{evNoMove, 1, 0, plBreak, 0, plBreak, 0, 3}));
  EXPECT_TRUE(Moves(*g, 1).empty());
  // Slot 1 is the four, so the three and the nine must remain in that order.
  g->Discard(1);
  EXPECT_EQ(g->HandCount(1), 2);
  EXPECT_EQ(g->HandCard(1, 1), Card(9));  // the rest keeps its order
  g->Discard(0);                       // ignored: nothing is awaited now
  EXPECT_EQ(g->HandCount(1), 2);
}

TEST(Flow, TeamWinsOnlyWithBothPartnersHome) {
  auto g = EmptyGame(4, true);
  for (int32_t m = 0; m < 4; ++m) Put(*g, m, plLane, m);
  // The partner's marbles 8 to 10 fill lane places 1 to 3, leaving place 0 for marble 11.
  for (int32_t m = 8; m < 11; ++m) Put(*g, m, plLane, m - 7);
  Put(*g, 11, plRing, 33);
  TGameBuilder(*g).CheckWin();
  EXPECT_FALSE(g->Over());
  SetHand(*g, 0, {Card(9), Card(3)});
  SetHand(*g, 1, {Card(2)});
  // Seat 0 is home, so its cards move its partner's marbles.
  const std::vector<TMove> moves = Moves(*g, 0);
  ASSERT_EQ(moves.size(), 3u);
  for (const TMove& m : moves) EXPECT_EQ(m.Marble, 11);
  // The index relies on the order of the move list, so the kind is checked before the move is
  // played.
  ASSERT_EQ(moves[2].Kind, mkEnterLane);
  g->PlayMove(moves[2]);  // the three brings the eighth marble home
  EXPECT_TRUE(g->Over());
  EXPECT_EQ(g->Winner(), 0);
  EXPECT_EQ(Events(*g).back(), (TEvent{evWin, 0, 0, plBreak, 0, plBreak, 0, 0}));
}

TEST(Flow, WinEndsTheGameBeforeTheTurnPasses) {
  auto g = EmptyGame(3);
  for (int32_t m = 4; m < 7; ++m) Put(*g, m, plLane, m - 3);
  Put(*g, 7, plRing, 16);
  TGameBuilder(*g).Turn(1);
  SetHand(*g, 1, {Card(2), Card(8)});
  // Seat 3 holds a card so that the turn would have somewhere to go; it staying with seat 1 shows
  // that the win came first.
  SetHand(*g, 3, {Card(5)});
  g->PlayMove(TMove{0, 2, mkEnterLane, 7, 2, plLane, 0, -1});
  EXPECT_TRUE(g->Over());
  EXPECT_EQ(g->Winner(), 1);
  EXPECT_EQ(g->Turn(), 1);
  EXPECT_EQ(g->HandCount(1), 1);
}

TEST(Checksum, FollowsThePosition) {
  TDravGame a, b;
  a.NewGame(4, true, TOptRules{orSeven, orTen}, 5);
  b.NewGame(4, true, TOptRules{orSeven, orTen}, 5);
  for (int i = 0; i < 150 && !a.Over(); ++i) {
    PlaySimply(a);
    PlaySimply(b);
    ASSERT_EQ(a.Checksum(), b.Checksum()) << "action " << i;
  }
  TDravGame c;
  c.Assign(a);
  const int32_t before = c.Checksum();
  // A card moves from a hand to the discards.
  std::vector<int32_t> hand(c.Hand(c.Turn()).begin(), c.Hand(c.Turn()).end());
  std::vector<int32_t> discards(c.Discards().begin(), c.Discards().end());
  discards.push_back(hand.front());
  hand.erase(hand.begin());
  TGameBuilder(c).Hand(c.Turn(), hand).Discards(discards);
  EXPECT_NE(c.Checksum(), before);
  // Starts again from the untouched position, so that the generator is the only difference.
  c.Assign(a);
  TGameBuilder(c).RngState(c.Rng().State + 1);  // and the generator counts too
  EXPECT_NE(c.Checksum(), before);
}

TEST(Events, DroppedWhenQuietOrFull) {
  auto g = EmptyGame();
  g->SetQuiet(true);
  TGameBuilder(*g).Event(TEvent{evReshuffle});
  EXPECT_EQ(g->EventCount(), 0);
  g->SetQuiet(false);
  for (int i = 0; i < MaxEvents + 5; ++i)
    TGameBuilder(*g).Event(TEvent{evPenalty, 0, 0, plBreak, 0, plBreak, 0, i});
  EXPECT_EQ(g->EventCount(), MaxEvents);
  // Each value equals its event's place, so this shows that the late events were dropped and the
  // early ones not overwritten.
  EXPECT_EQ(g->GetEvent(MaxEvents - 1).Value, MaxEvents - 1);
}
