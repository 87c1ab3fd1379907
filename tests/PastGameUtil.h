// A whole game played by the computer player, kept as a past-game record.
#pragma once

#include <string>

#include "Drav.h"
#include "DravAI.h"
#include "DravWire.h"
#include "PastGame.h"

namespace testutil {

// The record of a game the computer plays for every seat from seed; it
// stops after maxMoves moves (unfinished) when that comes first.
inline TPastGame PlayedRecord(int32_t players, int32_t seed, int32_t maxMoves = 100000, int64_t started = 1797580800) {
  TPastGame r;
  r.Started = started;
  r.Ended = started + 900;
  r.Players = players;
  r.Seed = seed;
  TDravGame g;
  g.NewGame(players, false, TOptRules(), seed);
  for (int32_t s = 0; s < SeatCount; ++s)
    if (g.Setup().IsActive(s)) r.Seats[static_cast<size_t>(s)] = {s == 0 ? "Mira" : SeatWord(s), s == 0 ? -1 : skNormal};
  TRng rng;
  RngSeed(rng, seed + 1);
  while (!g.Over() && static_cast<int32_t>(r.Moves.size()) < maxMoves) {
    TPastMove m;
    m.Seat = g.Turn();
    if (g.Await()) {
      const int32_t slot = ChooseDiscard(g, rng);
      m.Move = WireDiscard(slot);
      g.Discard(slot);
    } else {
      const TMove mv = ChooseMove(g, rng, skNormal);
      m.Move = WireFromMove(mv);
      g.PlayMove(mv);
    }
    g.ClearEvents();
    m.Checksum = g.Checksum();
    r.Moves.push_back(m);
  }
  r.Finished = g.Over();
  r.Winner = g.Over() ? g.Winner() : -1;
  r.FinalChecksum = g.Checksum();
  return r;
}

}  // namespace testutil
