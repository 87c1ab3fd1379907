// A past game on the table, as it was played: the seats keep the names the
// record gives them, the user's own seat (when the user played) is at the
// bottom and says "You", and every move comes from the record. The table
// either jumps to a position at once (back, to the start, the slider) or
// plays the next move with its events, which the controller shows as in
// play; played on by itself, one move follows another after a short pause.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "PastGame.h"
#include "PastReplay.h"
#include "TableSource.h"

class TReplayTable final : public TTableSource {
public:
  explicit TReplayTable(TTableHost& host);
  ~TReplayTable() override;

  // A checked record; the table stands at its first deal. Replayed() is
  // there from then on. (A replay makes no record of its own.)
  void Open(const TPastGame& game);
  const TPastGame& Replayed() const { return FReplay->Game(); }
  int32_t Moves() const;
  // The moves the table's game has applied.
  int32_t At() const { return FAt; }
  // The table stands after `moves` moves, silently; the last few of them are
  // replayed with their events, shown at once, so that the log reads as it
  // did in play (FirstLogged says from which move on).
  void JumpTo(int32_t moves);
  static int32_t FirstLogged(int32_t moves);
  // The next move with its events, to be shown as in play; false at the end.
  bool StepForward();
  // Played on by itself, a move every so often.
  void SetPlaying(bool playing);
  bool Playing() const { return FPlaying; }

  int32_t MySeat() const override { return FReplay && Replayed().Me >= 0 ? Replayed().Me : 0; }
  bool Watching() const override { return FReplay && Replayed().Me < 0; }
  TSeatActor WhoActs(int32_t /*seat*/) const override { return saServer; }
  TPastWhere Where() const override { return Replayed().Where; }
  TPastSeat PastSeat(int32_t seat, const std::string& /*userName*/) const override {
    return Replayed().Seats[static_cast<size_t>(seat)];
  }
  std::string PlayerName(int32_t seat) const override;
  std::string InfoNote() const override;
  void CountDown(double ms) override;
  bool ApplyWaitingMove() override;
  bool WorkWaiting() const override { return FPlaying; }
  // Nobody plays here: the user only watches the record.
  void PlayUserMove(const TMove& /*move*/) override {}
  void DiscardUserCard(int32_t /*slot*/) override {}

private:
  // Applies move i of the record to the game, naming its card for the log.
  void Apply(int32_t i);

  std::unique_ptr<TPastReplay> FReplay;
  int32_t FAt = 0;
  bool FPlaying = false;
  // Played on by itself: the board has been idle this long.
  bool FIdle = false;
  double FIdleMs = 0;
};
