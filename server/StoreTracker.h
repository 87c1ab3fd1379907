// What the database holds of each room, or will once the batches taken so
// far are written, and from that what a commit must write: a room's row when
// it changed (or its time is old), its seats when they changed, the moves
// not written yet (a new game's in a new log). Whichever database writes the
// batches, this part is the same; it lives on the logic's thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "JournalSweep.h"
#include "Room.h"

// A room's row but its code and the time of the save, its log last.
using TRoomRowValues = std::array<int64_t, 12>;

// What one commit writes of a room, copied out of it.
struct TRoomWrite {
  std::string Code;
  bool WriteRow = false;
  TRoomRowValues Row{};
  int64_t RowAt = 0;
  bool WriteSeats = false;
  std::vector<std::pair<int32_t, TSeat>> Seats;  // the people's: Name and TokenHash
  int64_t Log = 0;
  int32_t FirstMove = 0;
  std::vector<TLoggedMove> Moves;
};

// One commit: the rooms gone, then each room's write, then a slice of the
// journal swept.
struct TStoreBatch {
  uint64_t Epoch = 0;
  std::vector<std::string> Gone;
  std::vector<TRoomWrite> Rooms;
  TSweepSlice Sweep;
};

class TStoreTracker {
public:
  explicit TStoreTracker(TSweepTuning sweep = {}) : Sweep(sweep) {}

  // What was read at the start: each room's log and how far it goes, every
  // log name seen, and the journal's rows.
  void Loaded(const std::string& code, int64_t log, int32_t seed, int32_t moves);
  // Log names follow the highest seen, unless they come from blocks.
  void SeeLog(int64_t log) {
    if (!FromBlocks) NextLog = std::max(NextLog, log + 1);
  }
  // Names From to To (To not included) to take new logs' names from, where
  // several servers write one database and each must take names no other
  // takes; the block given before runs out first.
  void GiveLogs(int64_t from, int64_t to);
  // How many new logs can still be named; ample when not fed from blocks.
  int64_t LogsLeft() const;
  void LoadedJournal(int64_t lastRowid, int64_t liveRows, int64_t deadRows) {
    Sweep.Loaded(lastRowid, liveRows, deadRows);
  }
  void JournalReached(int64_t rowid) { Sweep.Reached(rowid); }
  void Clear() { Written.clear(); }
  // The room is no longer this server's to write: nothing of it counts as
  // written (its rows are another's now, not dead).
  void Forget(const std::string& code) { Written.erase(code); }

  // What the database lacks of the rooms, counted as written from now on.
  TStoreBatch Take(const std::vector<std::string>& gone, const std::vector<const TRoom*>& rooms, int64_t wallSeconds,
                   int64_t nowMs);
  // A batch that failed leaves its rooms to be written whole, in new logs,
  // and the epoch moves on: every batch taken before it heard of the
  // failure fails too, unwritten (its moves would follow a gap).
  void Settle(const TStoreBatch& batch, bool kept);

private:
  struct TWritten {
    TRoomRowValues Row{};
    int64_t RowAt = std::numeric_limits<int64_t>::min() / 2;  // wall seconds; long ago: not written
    uint64_t Seats = ~uint64_t{0};  // the room's seats version last written
    int32_t Seed = 0;
    uint64_t Game = 0;
    int64_t Log = 0;  // the journal's name for the game's moves
    int32_t Moves = 0;
  };
  TRoomWrite TakeRoom(const TRoom& room, int64_t wallSeconds, TWritten& written);
  int64_t NewLog();

  std::unordered_map<std::string, TWritten> Written;
  uint64_t Epoch = 1;
  int64_t NextLog = 1;
  bool FromBlocks = false;
  int64_t LogEnd = 0;                  // with blocks: the current one's end
  int64_t SpareFrom = 0, SpareTo = 0;  // with blocks: the one given next
  TJournalSweep Sweep;
};
