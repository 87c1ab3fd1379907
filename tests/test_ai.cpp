/*
 * Puts the computer player's choices through hand-built positions: which move it plays, which card
 * it throws away, and the scores behind both. Each position is set up marble by marble, then the
 * choosing functions run on a generator with a known seed. The generator's state is compared as
 * well as the result, because a changed number of draws would alter everything drawn afterwards.
 */
#include <gtest/gtest.h>

#include "DravAI.h"
#include "EngineTestUtil.h"

using namespace testutil;

TEST(AI, SingleOrNoMoveDrawsNothing) {
  auto one = EmptyGame();
  Put(*one, 0, plRing, 30);
  SetHand(*one, 0, {Card(2)});
  auto none = EmptyGame();
  SetHand(*none, 0, {Card(2)});
  for (TSkill skill : {skEasy, skNormal, skExpert}) {
    TRng rng;
    RngSeed(rng, 7);
    const int64_t before = rng.State;
    // The single card 2 takes marble 0 from hole 30 to 32. With one move or none there is nothing
    // to decide, so the state must stay untouched at all three skills.
    EXPECT_EQ(ChooseMove(*one, rng, skill).ToIndex, 32);
    EXPECT_EQ(ChooseMove(*none, rng, skill), TMove{});  // the empty move
    EXPECT_EQ(ChooseMove(*none, rng, skill).CardIdx, -1);
    EXPECT_EQ(rng.State, before);
  }
}

TEST(AI, EasyDrawsOnceThenPicksOrScores) {
  auto g = EmptyGame();
  Put(*g, 0, plRing, 30);
  Put(*g, 1, plRing, 50);
  SetHand(*g, 0, {Card(2), Card(3), Card(13)});
  TMoveList list;
  g->LegalMoves(0, list);
  ASSERT_GT(list.Count, 2);
  bool sawRandom = false, sawScored = false;
  for (int32_t seed = 1; seed <= 40; ++seed) {
    // Both generators start from the same seed, and expect replays the draws by hand: one of 100,
    // then either one pick among the moves (below 40) or one draw of 4 for each move. A draw added
    // or dropped in ChooseMove makes the states differ.
    TRng rng, expect;
    RngSeed(rng, seed);
    RngSeed(expect, seed);
    ChooseMove(*g, rng, skEasy);
    if (RngNext(expect, 100) < 40) {
      RngNext(expect, list.Count);
      sawRandom = true;
    } else {
      for (int32_t i = 0; i < list.Count; ++i) RngNext(expect, 4);
      sawScored = true;
    }
    EXPECT_EQ(rng.State, expect.State) << "seed " << seed;
  }
  EXPECT_TRUE(sawRandom && sawScored);
}

TEST(AI, NormalAndExpertAlwaysTakeTheWin) {
  auto g = EmptyGame();
  // Lane places 1 to 3 are filled, so marble 0 needs place 0. From hole 69 that is 70, 71, then
  // the lane: three steps, the card in slot 2.
  for (int32_t m = 1; m < 4; ++m) Put(*g, m, plLane, m);
  Put(*g, 0, plRing, 69);
  Put(*g, 4, plRing, 60);  // a juicy catch that is not a win
  SetHand(*g, 0, {Card(13), Card(1), Card(3), Card(11)});
  for (TSkill skill : {skNormal, skExpert}) {
    for (int32_t seed = 1; seed <= 20; ++seed) {
      TRng rng;
      RngSeed(rng, seed);
      const TMove m = ChooseMove(*g, rng, skill);
      EXPECT_EQ(m.Kind, mkEnterLane);
      EXPECT_EQ(m.CardIdx, 2);
    }
  }
}

TEST(AI, DiscardsTheLeastUsefulCard) {
  struct Case { std::vector<int32_t> ranks; std::vector<int32_t> allowed; };
  const Case cases[] = {
      {{2, 2, 9, 12, 1}, {0, 1}},
      {{1, 13, 11, 10, 12}, {4}},
      {{10, 3}, {1}},
  };
  for (const Case& c : cases) {
    auto g = EmptyGame();
    std::vector<int32_t> hand;
    // Suits rotate so that equal ranks are still different cards: the two 2s get suits 0 and 1,
    // and either may go.
    for (size_t i = 0; i < c.ranks.size(); ++i)
      hand.push_back(Card(c.ranks[i], static_cast<int32_t>(i % 4)));
    TGameBuilder(*g).Hand(0, hand);
    for (int32_t seed = 1; seed <= 30; ++seed) {
      TRng rng;
      RngSeed(rng, seed);
      const int32_t slot = ChooseDiscard(*g, rng);
      EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), slot), c.allowed.end());
    }
  }
}

TEST(AI, ScoresProgressRiskAndOpponents) {
  auto g = EmptyGame();
  Put(*g, 0, plRing, 10);   // progress 2*10+30 = 50, one threat behind it
  Put(*g, 4, plRing, 5);    // seat 1: 59 holes from its start: 148
  Put(*g, 1, plLane, 2);    // 15*2+200 = 230
  Put(*g, 2, plHeaven, 0);  // 90
  EXPECT_EQ(MarbleProgress(*g, 0), 50);
  EXPECT_EQ(MarbleProgress(*g, 4), 148);
  EXPECT_EQ(MarbleProgress(*g, 1), 230);
  EXPECT_EQ(MarbleProgress(*g, 2), 90);
  EXPECT_EQ(MarbleProgress(*g, 3), 0);
  EXPECT_EQ(ThreatCount(*g, 0, 0), 1);
  EXPECT_EQ(ThreatCount(*g, 4, 1), 0);
  // In whole numbers this is 370 - 8 - 88 = 274; both divisions round down, so the order of
  // multiplying and dividing matters.
  EXPECT_EQ(Evaluate(*g, 0), 50 + 230 + 90 - 50 * 1 / 6 - 148 * 6 / 10);
  // The hole 13 behind still counts, the 14th does not; team mates never do.
  auto t = EmptyGame(4, true);
  Put(*t, 0, plRing, 20);
  Put(*t, 4, plRing, 7);
  Put(*t, 5, plRing, 6);
  Put(*t, 8, plRing, 19);
  EXPECT_EQ(ThreatCount(*t, 0, 0), 1);
  EXPECT_EQ(CardKeepValue(1), 8);
  EXPECT_EQ(CardKeepValue(12), 0);
}
