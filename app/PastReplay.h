// A checked game record made ready to be looked at: the position after any
// number of moves at once, and what each move did, for the log.
//
// Positions come from snapshots taken every SnapshotEvery moves while the
// record is first replayed, plus at most that many moves played on top, so
// stepping back through a long game costs no more than stepping forward.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Drav.h"
#include "PastGame.h"

inline constexpr int32_t SnapshotEvery = 16;

// One move as the table showed it: the seat, the card it played (-1 for a
// discard, whose card its evDiscard event names) and the events the game
// recorded, in the order the game recorded them. The log's sentences come
// from these just as in play (NamePlay, then the events).
struct TPastStep {
  int32_t Seat = 0;
  int32_t Card = -1;
  TWireMove Move;
  std::vector<TEvent> Events;
};

class TPastReplay {
public:
  // The game must have passed ReadPastGame; a move that does not apply all
  // the same ends the replay there (Moves() counts those before it).
  explicit TPastReplay(TPastGame game);

  const TPastGame& Game() const { return FGame; }
  int32_t Moves() const { return static_cast<int32_t>(FSteps.size()); }
  // The position after the first moves moves (0: the first deal; limited to
  // 0..Moves()), with no events recorded in out.
  void PositionAfter(int32_t moves, TDravGame& out) const;
  // What the first deal recorded (before move 0).
  const std::vector<TEvent>& StartEvents() const { return FStartEvents; }
  // Move i, 0..Moves() - 1.
  const TPastStep& Step(int32_t i) const { return FSteps[static_cast<size_t>(i)]; }

private:
  void NewGame(TDravGame& out) const;

  TPastGame FGame;
  std::vector<TEvent> FStartEvents;
  std::vector<TPastStep> FSteps;
  // FSnapshots[j]: the position after (j + 1) * SnapshotEvery moves.
  std::vector<TGameRecord> FSnapshots;
};
