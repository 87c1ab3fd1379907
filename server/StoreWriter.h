// Where and when a store writes what its tracker takes: within Commit, or,
// once WriteAside has given it a way back to the logic's thread, on a
// thread of the store's own, each outcome handed back in the order the
// commits came. Whatever the database, this part is the same: the store
// only says how a batch is written.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "JobThread.h"
#include "RoomKeeper.h"
#include "StoreTracker.h"

// What writing a batch came to: kept, and the rooms it found were no longer
// this server's to write (neither written nor removed, the rest kept).
struct TBatchOutcome {
  bool Kept = false;
  std::vector<std::string> Lost;
  int64_t LastRowid = 0;  // the highest of the journal's rows it wrote, where known
};

class TStoreWriter {
public:
  // Runs on the writing thread; the batch is never one of a failed epoch.
  using TWrite = std::function<TBatchOutcome(const TStoreBatch& batch)>;
  // A job for the writing thread that returns what then follows on the
  // logic's thread.
  using TJob = std::function<std::function<void()>()>;

  TStoreWriter(TSweepTuning sweep, TWrite write) : Tracker(sweep), Write(std::move(write)) {}
  TStoreWriter(const TStoreWriter&) = delete;
  TStoreWriter& operator=(const TStoreWriter&) = delete;

  // As TRoomKeeper's: the batch is taken now, written here or aside.
  void Commit(const std::vector<std::string>& gone, const std::vector<const TRoom*>& rooms, int64_t wallSeconds,
              TRoomKeeper::TCommitted done);
  void Aside(TRoomKeeper::TPost post);
  // Runs job where batches are written, after those queued; what it returns
  // runs on the logic's thread.
  void Run(TJob job);
  // Told of the rooms a commit lost, just before that commit's done.
  void OnLost(TRoomKeeper::TLost lost) { Lost = std::move(lost); }

  TStoreTracker Tracker;  // the logic's thread's

private:
  TBatchOutcome WriteOrFail(const TStoreBatch& batch);
  void Settled(const TStoreBatch& batch, const TBatchOutcome& outcome, const TRoomKeeper::TCommitted& done);

  TWrite Write;
  TRoomKeeper::TLost Lost;
  // Every batch of an epoch that has seen a failure fails too, unwritten:
  // its moves would follow a gap.
  uint64_t FailedEpoch = 0;  // the writer's
  TJobThread Thread;
  TRoomKeeper::TPost Post;  // none: written within Commit
};
