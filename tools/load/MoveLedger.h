// What one player has been shown of its room's game, so that coming back
// after a dropped connection can be checked: the replay, and whatever comes
// after it, must begin with every move line the player saw before, in order
// and unchanged. A move seen before and missing or different afterwards is
// lost; the server promises that a move it has shown is kept.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

class TMoveLedger {
public:
  // A start line. The same game again is a replay: everything shown of it
  // must come again. Another game (true) settles the one before: unless it
  // was over, what was not shown again since a drop is lost.
  bool Start(std::string_view line);
  // A move line, numbered from 0 in its game. True for a move not shown
  // before (not a replay's).
  bool Move(int32_t seq, std::string_view line);
  // The game is over; true the first time for this game.
  bool Over();
  // The connection dropped: until a replay comes, nothing shown is
  // confirmed, and nothing is lost either.
  void Dropped();
  // At the end of the run: what a replay fell short of and nothing after
  // made up is lost; what was never replayed (no way back in time) is only
  // unchecked.
  void Settle();

  int64_t Lost() const { return LostMoves; }
  int64_t Unchecked() const { return UncheckedMoves; }
  size_t Shown() const { return Lines.size(); }

private:
  static uint64_t Key(std::string_view line);

  uint64_t StartKey = 0;
  bool HaveGame = false, GameOver = false, AwaitingReplay = false;
  std::vector<uint64_t> Lines;  // the move lines shown, by their hash
  size_t Confirmed = 0;         // of Lines, shown again since the last drop
  int64_t LostMoves = 0, UncheckedMoves = 0;
};
