// When and where the journal of moves is swept. Rows die when no room names
// their log any more (a game ended and another began, a room went); they are
// counted as they die. Once the dead outnumber the living, and are many,
// the journal is gone through from its start to where it ended then, a slice
// of rowids with a commit, at most one slice so often, so that no commit
// grows long and the journal stays within about twice what it must keep.
#pragma once

#include <cstdint>

// Rowids From to To, To not included; From == To: nothing to sweep.
struct TSweepSlice {
  int64_t From = 0;
  int64_t To = 0;
  bool Empty() const { return From >= To; }
};

struct TSweepTuning {
  int64_t MinDeadRows = 20'000;  // fewer are not worth a sweep
  int64_t SliceRows = 2'048;     // rowids looked at with one commit
  int64_t EveryMs = 50;          // between slices
};

class TJournalSweep {
public:
  explicit TJournalSweep(TSweepTuning tuning = {}) : Tuning(tuning) {}

  // What the database held when it was read: its highest rowid, and its
  // rows still named and not.
  void Loaded(int64_t lastRowid, int64_t liveRows, int64_t deadRows);
  void Added(int64_t rows);
  // A row of this rowid was written (where rowids are not counted out one by
  // one: several servers, or numbers a failed transaction used up).
  void Reached(int64_t rowid) { LastRowid = rowid > LastRowid ? rowid : LastRowid; }
  void Died(int64_t rows);
  // The slice that the commit taken at nowMs sweeps.
  TSweepSlice Next(int64_t nowMs);

  int64_t Live() const { return LiveRows; }
  int64_t Dead() const { return DeadRows; }

private:
  const TSweepTuning Tuning;
  int64_t LastRowid = 0;  // at least the journal's highest rowid
  int64_t LiveRows = 0;
  int64_t DeadRows = 0;   // counted since the last sweep began
  bool Sweeping = false;
  int64_t SweepAt = 0;
  int64_t SweepEnd = 0;
  int64_t NextAt = 0;
};
