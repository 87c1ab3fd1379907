#include "DravAI.h"

#include <memory>

#include "DravExpert.h"

namespace {

constexpr int32_t WinBonus = 100000;

// Keep value of a card when choosing what to throw away.
int32_t DiscardValue(int32_t rank) {
  switch (rank) {
    case 1:
    case 13: return 100;
    case 11: return 60;
    case 10: return 50;
    case 12: return 40;
    default: return 3 * rank;
  }
}

// Scratch games for scoring, reused across calls: scoring a move plays it on
// a full copy, and a copy carries a large event array we never want to
// allocate per call.
struct TAiScratch {
  TDravGame Game;
  TMoveList Moves;
};

TAiScratch& AiScratch() {
  thread_local std::unique_ptr<TAiScratch> scratch = std::make_unique<TAiScratch>();
  return *scratch;
}

inline int32_t Progress(const TDravGame& game, int32_t marble) {
  const TMarble& m = game.Marble(marble);
  switch (m.Place) {
    case plBreak: return 0;
    case plRing: return 2 * RingDist(StartHole(OwnerOf(marble)), m.Index) + 30;
    case plHeaven: return 90;
    case plLane: return 15 * m.Index + 200;
  }
  return 0;
}

inline int32_t Threat(const TDravGame& game, int32_t marble, int32_t seat) {
  const TMarble& m = game.Marble(marble);
  if (m.Place != plRing || game.IsUntouchable(marble)) return 0;
  int32_t n = 0;
  for (int32_t k = 1; k <= 13; ++k) {
    const int32_t o = game.RingAt(NormHole(m.Index - k));
    if (o >= 0 && !game.Setup().SameTeam(seat, OwnerOf(o))) ++n;
  }
  return n;
}

}  // namespace

int32_t MarbleProgress(const TDravGame& game, int32_t marble) { return Progress(game, marble); }

int32_t ThreatCount(const TDravGame& game, int32_t marble, int32_t seat) {
  return Threat(game, marble, seat);
}

int32_t Evaluate(const TDravGame& game, int32_t seat) {
  // Ring holes of the marbles that threaten the seat's team.
  const TGameSetup& setup = game.Setup();
  int32_t enemies[MarbleCount];
  int32_t enemyCount = 0;
  for (int32_t m = 0; m < MarbleCount; ++m)
    if (game.Marble(m).Place == plRing && !setup.SameTeam(seat, OwnerOf(m)))
      enemies[enemyCount++] = game.Marble(m).Index;

  int32_t mine = 0, risk = 0, theirs = 0;
  for (int32_t m = 0; m < MarbleCount; ++m) {
    if (!setup.IsActive(OwnerOf(m))) continue;
    const int32_t p = Progress(game, m);
    if (!setup.SameTeam(seat, OwnerOf(m))) {
      theirs += p;
      continue;
    }
    mine += p;
    if (game.Marble(m).Place != plRing || game.IsUntouchable(m)) continue;
    // Same count as ThreatCount: enemies 1 to 13 holes behind.
    int32_t threat = 0;
    for (int32_t e = 0; e < enemyCount; ++e) {
      int32_t d = game.Marble(m).Index - enemies[e];
      if (d < 0) d += RingHoles;
      threat += d >= 1 && d <= 13;
    }
    risk += threat * p / 6;
  }
  int32_t score = mine - risk - theirs * 6 / 10;
  if (game.Over()) score += setup.SameTeam(seat, game.Winner()) ? WinBonus : -WinBonus;
  return score;
}

int32_t CardKeepValue(int32_t rank) {
  switch (rank) {
    case 1:
    case 13: return 8;
    case 11: return 4;
    case 10: return 3;
    default: return 0;
  }
}

TMove ChooseMove(const TDravGame& game, TRng& rng, TSkill skill) {
  // The expert's playouts call back in here: it must not hold the scratch.
  if (skill == skExpert) return ExpertChooseMove(game, rng);
  TAiScratch& scratch = AiScratch();
  TMoveList& moves = scratch.Moves;
  const int32_t seat = game.Turn();
  game.LegalMoves(seat, moves);
  if (moves.Count == 0) return TMove{};
  if (moves.Count == 1) return moves[0];
  if (skill == skEasy && RngNext(rng, 100) < 40) return moves[RngNext(rng, moves.Count)];

  int32_t best = -2147483647;
  int32_t bestIdx = 0;
  for (int32_t i = 0; i < moves.Count; ++i) {
    // The score is that of the position after PlayMove. Evaluate reads only
    // the marbles and the win, and the rest of PlayMove (the card leaving the
    // hand, the turn passing, a deal, the next seat's search for a move)
    // changes neither, so the marble movement and the win check give the
    // same score at a fraction of the cost.
    TDravGame& copy = scratch.Game;
    copy.AssignQuiet(game);
    copy.PreviewMove(moves[i], seat);
    const int32_t score = Evaluate(copy, seat) - CardKeepValue(moves[i].Rank) + RngNext(rng, 4);
    if (score > best) {
      best = score;
      bestIdx = i;
    }
  }
  return moves[bestIdx];
}

int32_t ChooseDiscard(const TDravGame& game, TRng& rng) {
  const int32_t seat = game.Turn();
  int32_t bestKey = 0;
  int32_t bestSlot = 0;
  for (int32_t slot = 0; slot < game.HandCount(seat); ++slot) {
    const int32_t key = 4 * DiscardValue(CardRank(game.HandCard(seat, slot))) + RngNext(rng, 4);
    if (slot == 0 || key < bestKey) {
      bestKey = key;
      bestSlot = slot;
    }
  }
  return bestSlot;
}

int32_t ChooseDiscard(const TDravGame& game, TRng& rng, TSkill skill) {
  return skill == skExpert ? ExpertChooseDiscard(game, rng) : ChooseDiscard(game, rng);
}
