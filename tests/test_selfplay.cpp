// Whole games played by the computer in every seat, over every table size,
// team setting and optional-rule mask, with the position checked after
// every single action.
#include <gtest/gtest.h>

#include <memory>

#include "DravAI.h"
#include "EngineTestUtil.h"

namespace {

::testing::AssertionResult PositionIsValid(const TDravGame& g) {
  // Counts how often each card turns up in hands, deck and discards together. Ids outside 0 to 51
  // are not counted, so one that took a real card's place shows up as that card seen 0 times.
  int cardSeen[52] = {};
  const auto see = [&](int32_t c) { if (c >= 0 && c < 52) ++cardSeen[c]; };
  for (int32_t s = 0; s < 4; ++s) {
    if (!g.Setup().IsActive(s) && g.HandCount(s) != 0) return ::testing::AssertionFailure() << "inactive seat " << s << " holds cards";
    if (g.HandCount(s) < 0 || g.HandCount(s) > 5) return ::testing::AssertionFailure() << "hand size " << g.HandCount(s);
    for (int32_t i = 0; i < g.HandCount(s); ++i) see(g.HandCard(s, i));
  }
  for (int32_t i = 0; i < g.DeckCount(); ++i) see(g.Deck()[i]);
  for (int32_t i = 0; i < g.DiscardCount(); ++i) see(g.Discards()[i]);
  // The three places must split the pack exactly: a lost card counts 0, a copied one 2 or more.
  for (int32_t c = 0; c < 52; ++c)
    if (cardSeen[c] != 1) return ::testing::AssertionFailure() << "card " << c << " seen " << cardSeen[c] << " times";

  int ring[72] = {}, lane[4][4] = {}, heaven = 0;
  // Marbles are numbered by seat, four to each: marble 13 belongs to seat 3 (13 / 4) and has break
  // slot 1 (13 % 4). All sixteen are checked even when only two seats play.
  for (int32_t m = 0; m < 16; ++m) {
    const TMarble& mb = g.Marble(m);
    switch (mb.Place) {
      case plBreak:
        if (mb.Index != m % 4) return ::testing::AssertionFailure() << "marble " << m << " in wrong break slot";
        break;
      // The position is kept twice, by marble and by hole, and both must agree. A move that
      // updates only one of them is caught here.
      case plRing: ++ring[mb.Index]; if (g.RingAt(mb.Index) != m) return ::testing::AssertionFailure() << "ring index stale"; break;
      case plLane: ++lane[m / 4][mb.Index]; if (g.LaneAt(m / 4, mb.Index) != m) return ::testing::AssertionFailure() << "lane index stale"; break;
      case plHeaven: ++heaven; if (g.InHeaven() != m) return ::testing::AssertionFailure() << "heaven index stale"; break;
    }
    if (!g.Setup().IsActive(m / 4) && mb.Place != plBreak) return ::testing::AssertionFailure() << "inactive marble " << m << " moved";
  }
  // The other direction of the same check: a hole that no marble claims must read -1, or a marble
  // that left is still recorded there.
  for (int32_t h = 0; h < 72; ++h)
    if (ring[h] > 1 || (ring[h] == 0 && g.RingAt(h) != -1)) return ::testing::AssertionFailure() << "hole " << h;
  for (auto& l : lane)
    for (int n : l)
      if (n > 1) return ::testing::AssertionFailure() << "two marbles on a lane hole";
  if (heaven > 1 || (heaven == 0 && g.InHeaven() != -1)) return ::testing::AssertionFailure() << "heaven";
  if (!g.Setup().IsActive(g.Dealer()) || !g.Setup().IsActive(g.Turn())) return ::testing::AssertionFailure() << "dealer or turn inactive";
  // Turn must pass over seats without cards; only a finished game may rest on an empty hand.
  if (!g.Over() && g.HandCount(g.Turn()) == 0) return ::testing::AssertionFailure() << "seat to move has no card";
  return ::testing::AssertionSuccess();
}

struct Table { int32_t players; bool teams; };

}  // namespace

TEST(SelfPlay, EveryTableAndRuleMaskPlaysToAWinner) {
  const Table tables[] = {{2, false}, {3, false}, {4, false}, {4, true}};
  auto g = std::make_unique<TDravGame>();
  TMoveList legal;
  int games = 0;
  for (const Table& t : tables) {
    for (int32_t mask = 0; mask <= static_cast<int32_t>(AllOptRulesMask); ++mask) {
      for (int32_t round = 0; round < 2; ++round) {
        // The seed depends on table, mask and round, so a failure can be played again from its
        // trace. Mask 3 with four players in teams in round 1 gives 3000 + 68 + 5 + 1 = 3074. The
        // parts after the mask stay below 1000, so no two games share a seed.
        const int32_t seed = 1000 * mask + 17 * t.players + 5 * t.teams + round;
        SCOPED_TRACE(testing::Message() << t.players << " players, teams " << t.teams << ", mask " << mask << ", seed " << seed);
        g->NewGame(t.players, t.teams, TOptRules::FromMask(static_cast<uint32_t>(mask)), seed);
        TRng ai;
        RngSeed(ai, seed + 1);
        const TSkill skill = round == 0 ? skNormal : skEasy;
        ASSERT_TRUE(PositionIsValid(*g));
        int actions = 0;
        // The cap turns a game that never ends into a failure below instead of a hang.
        for (; !g->Over() && actions < 20000; ++actions) {
          // Cleared before each action, so after the loop the list holds only the events of the
          // last one.
          g->ClearEvents();
          const int32_t plays = g->Plays();
          // While the game awaits a discard there must be no legal move, and discarding must not
          // raise the count of plays; in the other branch a move raises it by exactly one.
          if (g->Await()) {
            g->LegalMoves(g->Turn(), legal);
            ASSERT_EQ(legal.Count, 0);
            g->Discard(ChooseDiscard(*g, ai));
            ASSERT_EQ(g->Plays(), plays);
          } else {
            g->LegalMoves(g->Turn(), legal);
            ASSERT_GT(legal.Count, 0) << "a settled seat always has a move or a discard";
            const TMove mv = ChooseMove(*g, ai, skill);
            // The computer's choice must be one of the listed moves, checked before it is played.
            ASSERT_NE(std::find_if(legal.begin(), legal.end(), [&](const TMove& m) { return SameMove(m, mv); }), legal.end());
            g->PlayMove(mv);
            ASSERT_EQ(g->Plays(), plays + 1);
          }
          ASSERT_TRUE(PositionIsValid(*g)) << "after action " << actions;
        }
        ASSERT_TRUE(g->Over()) << "no winner after " << actions << " actions";
        const int32_t w = g->Winner();
        // In a team game the winner's partner must have every marble home as well.
        ASSERT_TRUE(g->AllHome(w) && (!g->Setup().Teams() || g->AllHome(PartnerOf(w))));
        if (g->Setup().Teams()) {
          ASSERT_LT(w, 2) << "a team win names its lower seat";
        }
        // The win must be the last event of the action that ended the game.
        ASSERT_EQ(g->GetEvent(g->EventCount() - 1).Kind, evWin);
        ++games;
      }
    }
  }
  // 4 tables * 32 masks * 2 rounds. The 32 is written out here, so a change to AllOptRulesMask
  // needs a new total.
  EXPECT_EQ(games, 256);
}
