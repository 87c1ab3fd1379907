// The expert computer player: legal choices, no look at hidden cards, the
// same choice for the same seed, and one draw of the caller's generator per
// decision. Budgets here are tiny; strength is measured with vaskel-sim.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DravAI.h"
#include "DravExpert.h"
#include "EngineTestUtil.h"
#include "SimGame.h"

using namespace testutil;

namespace {

TExpertLimits Small(int32_t playouts = 48) {
  TExpertLimits l;
  l.Playouts = playouts;
  return l;
}

struct TTable {
  int32_t Players;
  bool Teams;
  uint32_t Opts;
};

// Cards the seat to move has not seen: the other hands and the deck.
int32_t HiddenCount(const TDravGame& g) {
  int32_t n = g.DeckCount();
  for (int32_t s = 0; s < SeatCount; ++s) n += s == g.Turn() ? 0 : g.HandCount(s);
  return n;
}

// Normal self-play from a seed until a seat has a real choice to make (a
// discard when await is set) and cards have been seen since the shuffle;
// with hidden false, until the seat holds the last cards nobody has seen
// (the other hands and the deck are empty, only the next shuffle is unknown).
std::unique_ptr<TDravGame> ChoicePosition(const TTable& t, int32_t seed, bool await, int32_t minPlies = 12,
                                          bool hidden = true) {
  auto g = std::make_unique<TDravGame>();
  g->NewGame(t.Players, t.Teams, TOptRules::FromMask(t.Opts), seed);
  TRng ai;
  RngSeed(ai, seed);
  for (int32_t ply = 0; !g->Over() && ply < 5000; ++ply) {
    TRng probe = ai;
    if (ply >= minPlies && g->Await() == await && g->DiscardCount() > 0 &&
        (hidden ? g->DeckCount() > 0 : HiddenCount(*g) == 0) && ExpertBegin(*g, probe).Pending)
      return g;
    if (g->Await())
      g->Discard(ChooseDiscard(*g, ai));
    else
      g->PlayMove(ChooseMove(*g, ai, skNormal));
  }
  return nullptr;
}

// The same position with every card the seat to move cannot see moved to
// another hidden place (the other hands and the deck keep their sizes) and
// another generator for later shuffles.
std::unique_ptr<TDravGame> HiddenCardsMoved(const TDravGame& g, uint32_t seed) {
  auto out = std::make_unique<TDravGame>();
  out->Assign(g);
  // The hidden places in order: the other hands, then the deck.
  std::vector<int32_t> cards;
  for (int32_t s = 0; s < SeatCount; ++s)
    if (s != g.Turn()) cards.insert(cards.end(), g.Hand(s).begin(), g.Hand(s).end());
  cards.insert(cards.end(), g.Deck().begin(), g.Deck().end());
  std::mt19937 mt(seed);
  std::vector<int32_t> moved = cards;
  if (std::set<int32_t>(cards.begin(), cards.end()).size() > 1)
    while (moved == cards) std::shuffle(moved.begin(), moved.end(), mt);
  TGameBuilder build(*out);
  std::span<const int32_t> rest(moved);
  for (int32_t s = 0; s < SeatCount; ++s) {
    if (s == g.Turn()) continue;
    build.Hand(s, rest.first(g.Hand(s).size()));
    rest = rest.subspan(g.Hand(s).size());
  }
  build.Deck(rest).RngState(g.Rng().State % 1000 + 17);
  return out;
}

bool IsLegal(const TDravGame& g, const TMove& m) {
  TMoveList legal;
  g.LegalMoves(g.Turn(), legal);
  return std::any_of(legal.begin(), legal.end(), [&](const TMove& l) { return SameMove(l, m); });
}

}  // namespace

// Whole games with the expert in one seat and random legal play in the
// others, which reaches odd positions (split sevens, heaven, penalties):
// every move it names is legal and every discard is a card it holds.
TEST(Expert, PlaysOnlyLegalMovesAndDiscards) {
  const TTable tables[] = {{2, false, 31}, {3, false, 5}, {4, true, 31}, {4, false, 0}};
  auto g = std::make_unique<TDravGame>();
  int32_t decisions = 0;
  for (const TTable& t : tables) {
    SCOPED_TRACE(testing::Message() << t.Players << " players, teams " << t.Teams << ", opts " << t.Opts);
    g->NewGame(t.Players, t.Teams, TOptRules::FromMask(t.Opts), 40 + t.Players);
    TRng ai, random;
    RngSeed(ai, 3);
    RngSeed(random, 4);
    TMoveList legal;
    for (int32_t ply = 0; !g->Over() && ply < 3000; ++ply) {
      g->ClearEvents();
      const int32_t seat = g->Turn();
      const bool expert = seat == 0 || (t.Teams && seat == 2);
      if (g->Await()) {
        const int32_t slot = expert ? ExpertChooseDiscard(*g, ai, Small()) : RngNext(random, g->HandCount(seat));
        ASSERT_GE(slot, 0);
        ASSERT_LT(slot, g->HandCount(seat));
        g->Discard(slot);
      } else {
        g->LegalMoves(seat, legal);
        const TMove m = expert ? ExpertChooseMove(*g, ai, Small()) : legal[RngNext(random, legal.Count)];
        ASSERT_TRUE(IsLegal(*g, m)) << MoveText(m) << " at ply " << ply;
        g->PlayMove(m);
      }
      decisions += expert;
    }
    EXPECT_TRUE(g->Over());
  }
  EXPECT_GT(decisions, 300);
}

// The made-up deal keeps all the seat knows, deals every other card exactly
// once, and is the same whatever the hidden cards' true places and the
// generator of the next shuffle; also when no card at all is hidden.
TEST(Expert, DealKeepsWhatIsKnownAndIgnoresWhatIsNot) {
  struct TCase {
    TTable Table;
    bool Hidden;
  };
  const TCase cases[] = {{{2, false, 0}, true},  {{3, false, 31}, true},  {{4, true, 31}, true},
                         {{2, false, 0}, false}, {{4, false, 31}, false}};
  for (const auto& [t, hidden] : cases) {
    SCOPED_TRACE(testing::Message() << t.Players << " players, hidden " << hidden);
    const auto g = ChoicePosition(t, 11, false, 30, hidden);
    ASSERT_TRUE(g);
    const auto moved = HiddenCardsMoved(*g, 5);
    auto a = std::make_unique<TDravGame>(), b = std::make_unique<TDravGame>();
    ExpertDeal(*g, 77, *a);
    ExpertDeal(*moved, 77, *b);

    const int32_t seat = g->Turn();
    int32_t count[52] = {};
    for (int32_t s = 0; s < 4; ++s) {
      ASSERT_EQ(a->HandCount(s), g->HandCount(s));
      for (int32_t i = 0; i < a->HandCount(s); ++i) {
        ++count[a->HandCard(s, i)];
        EXPECT_EQ(a->HandCard(s, i), b->HandCard(s, i));
        if (s == seat) {
          EXPECT_EQ(a->HandCard(s, i), g->HandCard(s, i));
        }
      }
    }
    ASSERT_EQ(a->DeckCount(), g->DeckCount());
    for (int32_t i = 0; i < a->DeckCount(); ++i) {
      ++count[a->Deck()[i]];
      EXPECT_EQ(a->Deck()[i], b->Deck()[i]);
    }
    ASSERT_EQ(a->DiscardCount(), g->DiscardCount());
    for (int32_t i = 0; i < a->DiscardCount(); ++i) {
      ++count[a->Discards()[i]];
      EXPECT_EQ(a->Discards()[i], g->Discards()[i]);
    }
    for (int32_t c = 0; c < 52; ++c) EXPECT_EQ(count[c], 1) << "card " << c;
    EXPECT_EQ(a->Rng().State, b->Rng().State);
    EXPECT_EQ(a->Checksum(), b->Checksum());
    for (int32_t m = 0; m < 16; ++m) EXPECT_EQ(a->Marble(m).Index, g->Marble(m).Index);
    // A deal from another seed is another deal.
    ExpertDeal(*g, 78, *b);
    EXPECT_NE(a->Checksum(), b->Checksum());
  }
}

// A hand-made position can hold fewer hidden cards than hidden places (here
// most of the deck lies among the discards): the made-up deal then goes
// round the hidden cards again, in one order, and never reaches a card the
// seat can see.
TEST(Expert, DealGoesRoundTheHiddenCardsWhenTheyRunShort) {
  auto g = EmptyGame();
  std::vector<int32_t> discards;
  for (int32_t c = 12; c < DeckSize; ++c) discards.push_back(c);
  TGameBuilder build(*g);
  build.Hand(0, {0, 1, 2, 3, 4}).Discards(discards).Deck(std::vector<int32_t>(9, 0));
  for (int32_t s = 1; s < SeatCount; ++s) build.Hand(s, {0, 0});
  auto out = std::make_unique<TDravGame>();
  ExpertDeal(*g, 3, *out);

  std::vector<int32_t> dealt;  // the hidden places in order: other hands, then the deck
  for (int32_t s = 1; s < SeatCount; ++s)
    dealt.insert(dealt.end(), out->Hand(s).begin(), out->Hand(s).end());
  dealt.insert(dealt.end(), out->Deck().begin(), out->Deck().end());
  ASSERT_EQ(dealt.size(), 15u);
  const std::vector<int32_t> round(dealt.begin(), dealt.begin() + 7);
  EXPECT_EQ(std::set<int32_t>(round.begin(), round.end()),
            (std::set<int32_t>{5, 6, 7, 8, 9, 10, 11}));
  for (size_t i = 7; i < dealt.size(); ++i) EXPECT_EQ(dealt[i], round[i % 7]) << "place " << i;
}

// Moving the hidden cards, or the generator of the next shuffle, changes
// nothing the expert decides: the same seed gives the same move or discard.
// The same position twice gives the same choice too, and the caller's
// generator moves by exactly one draw. Positions where the seat holds the
// last unseen cards hide only the next deck.
TEST(Expert, ChoiceDependsOnTheSeedAndWhatTheSeatSeesOnly) {
  struct TCase {
    TTable Table;
    int32_t Seed;
    bool Await;
    bool Hidden = true;
  };
  const TCase cases[] = {
      {{2, false, 0}, 1, false},        {{4, false, 31}, 2, false},       {{4, true, 31}, 3, false},
      {{3, false, 8}, 4, true},         {{2, false, 31}, 5, true},        {{2, false, 0}, 6, false, false},
      {{2, false, 31}, 12, false, false}, {{4, true, 31}, 8, false, false}, {{4, false, 0}, 9, false, false},
  };
  int32_t differentAcrossSeeds = 0;
  for (const TCase& k : cases) {
    SCOPED_TRACE(testing::Message() << k.Table.Players << " players, seed " << k.Seed << ", hidden " << k.Hidden);
    const auto g = ChoicePosition(k.Table, k.Seed, k.Await, 12, k.Hidden);
    ASSERT_TRUE(g);
    const auto moved = HiddenCardsMoved(*g, static_cast<uint32_t>(k.Seed));
    TRng r1, r2, r3;
    RngSeed(r1, 100 + k.Seed);
    r2 = r3 = r1;
    TRng once = r1;
    RngNext(once, 2);

    TExpertDecision a = ExpertBegin(*g, r1);
    TExpertDecision b = ExpertBegin(*moved, r2);
    TExpertDecision c = ExpertBegin(*g, r3);
    ASSERT_TRUE(a.Pending);
    EXPECT_EQ(a.Discard, k.Await);
    EXPECT_EQ(r1.State, once.State);
    EXPECT_EQ(a.Seed, b.Seed);
    ExpertSearch(*g, a, Small(300));
    ExpertSearch(*moved, b, Small(300));
    ExpertSearch(*g, c, Small(300));
    EXPECT_FALSE(a.Pending);
    EXPECT_TRUE(SameMove(a.Move, b.Move)) << MoveText(a.Move) << " / " << MoveText(b.Move);
    EXPECT_EQ(a.Slot, b.Slot);
    EXPECT_TRUE(SameMove(a.Move, c.Move));
    EXPECT_EQ(a.Slot, c.Slot);
    if (k.Await) {
      EXPECT_GE(a.Slot, 0);
    } else {
      EXPECT_TRUE(IsLegal(*g, a.Move));
    }

    // Tiny searches hang on every playout, so any look at the hidden cards
    // would show; they also reach other choices from other seeds, or the
    // test would prove little.
    for (uint32_t s = 1; s <= 8; ++s) {
      TExpertDecision d = a, e = a;
      d.Pending = e.Pending = true;
      d.Seed = e.Seed = a.Seed + s;
      ExpertSearch(*g, d, Small(6));
      ExpertSearch(*moved, e, Small(6));
      EXPECT_TRUE(SameMove(d.Move, e.Move) && d.Slot == e.Slot) << "seed " << d.Seed;
      differentAcrossSeeds += !SameMove(d.Move, a.Move) || d.Slot != a.Slot;
    }
  }
  EXPECT_GT(differentAcrossSeeds, 0);
}

// A cancelled search stops between playouts and still names a legal option.
TEST(Expert, CancelStopsTheSearchAtOnce) {
  const auto g = ChoicePosition({4, false, 31}, 9, false);
  ASSERT_TRUE(g);
  std::atomic<bool> cancel{true};
  TExpertLimits limits;
  limits.Playouts = 100000000;  // hours, unless the flag is honoured
  limits.Cancel = &cancel;
  TRng rng;
  RngSeed(rng, 1);
  TExpertDecision d = ExpertBegin(*g, rng);
  ExpertSearch(*g, d, limits);
  EXPECT_TRUE(IsLegal(*g, d.Move));
}

// Duplicates are one option: two equal cards with the same outcome are no
// choice, so nothing is drawn.
TEST(Expert, EqualCardsAreNoChoice) {
  auto g = EmptyGame();
  Put(*g, 0, plRing, 30);
  SetHand(*g, 0, {Card(5, 0), Card(5, 2)});
  TRng rng;
  RngSeed(rng, 3);
  const int64_t before = rng.State;
  const TMove m = ChooseMove(*g, rng, skExpert);
  EXPECT_EQ(m.CardIdx, 0);
  EXPECT_EQ(m.ToIndex, 35);
  EXPECT_EQ(rng.State, before);

  TGameBuilder(*g).Await(true);
  SetHand(*g, 0, {Card(9, 1), Card(9, 3)});
  EXPECT_EQ(ChooseDiscard(*g, rng, skExpert), 0);
  EXPECT_EQ(rng.State, before);
}

// A tournament's totals do not depend on how many threads play it: nothing
// the expert or the normal player keeps is shared between games.
TEST(Expert, SummaryIsTheSameOnAnyNumberOfThreads) {
  TSimOptions o;
  o.Players = 4;
  o.Games = 6;
  o.Rotate = true;
  o.Playouts = 40;
  o.Skills[0] = skExpert;
  const auto totals = [&](int32_t jobs) {
    o.Jobs = jobs;
    std::ostringstream out;
    RunSimSummary(o, out);
    // The speed line is the only one that may differ.
    const std::string text = out.str();
    return text.substr(0, text.find("games per second"));
  };
  const std::string one = totals(1);
  EXPECT_NE(one.find("wins skill 2 "), std::string::npos) << one;
  EXPECT_EQ(totals(3), one);
}
