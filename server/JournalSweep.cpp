#include "JournalSweep.h"

#include <algorithm>

void TJournalSweep::Loaded(int64_t lastRowid, int64_t liveRows, int64_t deadRows) {
  LastRowid = lastRowid;
  LiveRows = liveRows;
  DeadRows = deadRows;
  Sweeping = false;
}

void TJournalSweep::Added(int64_t rows) {
  LiveRows += rows;
  LastRowid += rows;
}

void TJournalSweep::Died(int64_t rows) {
  rows = std::min(rows, LiveRows);
  LiveRows -= rows;
  DeadRows += rows;
}

// Rows that die while a sweep is under way count towards the next: those
// it has passed are still there.
TSweepSlice TJournalSweep::Next(int64_t nowMs) {
  if (!Sweeping && DeadRows >= Tuning.MinDeadRows && DeadRows >= LiveRows) {
    Sweeping = true;
    SweepAt = 1;
    SweepEnd = LastRowid + 1;
    DeadRows = 0;
    NextAt = nowMs;
  }
  if (!Sweeping || nowMs < NextAt) return {};
  const TSweepSlice slice{SweepAt, std::min(SweepAt + Tuning.SliceRows, SweepEnd)};
  SweepAt = slice.To;
  NextAt = nowMs + Tuning.EveryMs;
  Sweeping = SweepAt < SweepEnd;
  return slice;
}
