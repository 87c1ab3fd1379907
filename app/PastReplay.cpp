/*
 * Replays the record once on construction, keeping what each move did and a snapshot at regular
 * intervals. PositionAfter later rebuilds a position from a snapshot, or from the deal, by
 * applying the moves still lacking. It never changes the replay's own state.
 */
#include "PastReplay.h"

#include <algorithm>

namespace {

// The span only views the game's events, so they are copied before being cleared.
std::vector<TEvent> TakeEvents(TDravGame& game) {
  const std::span<const TEvent> e = game.Events();
  std::vector<TEvent> events(e.begin(), e.end());
  game.ClearEvents();
  return events;
}

}  // namespace

TPastReplay::TPastReplay(TPastGame game) : FGame(std::move(game)) {
  auto play = std::make_unique<TDravGame>();
  NewGame(*play);
  FStartEvents = TakeEvents(*play);
  FSteps.reserve(FGame.Moves.size());
  for (const TPastMove& m : FGame.Moves) {
    TPastStep step;
    step.Seat = m.Seat;
    step.Move = m.Move;
    // The card is looked up before the move is applied, while the slot still refers to the hand it
    // was played from.
    const int32_t slot = m.Move.CardIdx;
    if (!m.Move.IsDiscard && m.Seat == play->Turn() && slot >= 0 && slot < play->HandCount(m.Seat))
      step.Card = play->HandCard(m.Seat, slot);
    if (m.Seat != play->Turn() || !ApplyWireMove(*play, m.Move)) break;
    step.Events = TakeEvents(*play);
    FSteps.push_back(std::move(step));
    if (Moves() % SnapshotEvery == 0) FSnapshots.push_back(play->ToRecord());
  }
}

void TPastReplay::NewGame(TDravGame& out) const {
  out.SetQuiet(false);
  out.NewGame(FGame.Players, FGame.Teams, FGame.Opts, FGame.Seed);
}

void TPastReplay::PositionAfter(int32_t moves, TDravGame& out) const {
  moves = std::clamp(moves, 0, Moves());
  // The snapshot strictly before the position asked for: a snapshot does not
  // keep whether the game is over, the move that ended it does.
  const int32_t snap = moves == 0 ? -1 : (moves - 1) / SnapshotEvery - 1;
  // For 32 moves snap is 31 / 16 - 1 = 0: 16 moves restored, 16 applied. For 33 it is 1, leaving
  // one to apply.
  int32_t done = 0;
  if (snap >= 0) {
    out.Restore(FSnapshots[static_cast<size_t>(snap)]);
    done = (snap + 1) * SnapshotEvery;
  } else {
    NewGame(out);
  }
  out.SetQuiet(true);
  for (; done < moves; ++done) ApplyWireMove(out, FGame.Moves[static_cast<size_t>(done)].Move);
  out.SetQuiet(false);
  out.ClearEvents();
}
