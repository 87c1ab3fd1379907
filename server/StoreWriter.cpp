#include "StoreWriter.h"

#include <algorithm>
#include <chrono>

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void TStoreWriter::Commit(const std::vector<std::string>& gone, const std::vector<const TRoom*>& rooms,
                          int64_t wallSeconds, TRoomKeeper::TCommitted done) {
  auto batch = std::make_shared<const TStoreBatch>(Tracker.Take(gone, rooms, wallSeconds, NowMs()));
  Run([this, batch, done = std::move(done)]() mutable -> std::function<void()> {
    TBatchOutcome outcome = WriteOrFail(*batch);
    return [this, batch = std::move(batch), outcome = std::move(outcome), done = std::move(done)] {
      Settled(*batch, outcome, done);
    };
  });
}

TBatchOutcome TStoreWriter::WriteOrFail(const TStoreBatch& batch) {
  TBatchOutcome outcome;
  if (batch.Epoch > FailedEpoch) outcome = Write(batch);
  if (!outcome.Kept) FailedEpoch = std::max(FailedEpoch, batch.Epoch);
  return outcome;
}

void TStoreWriter::Settled(const TStoreBatch& batch, const TBatchOutcome& outcome,
                           const TRoomKeeper::TCommitted& done) {
  // Rooms another server took are not this one's to write any more; should
  // the logic keep one, it is written whole, as new.
  for (const std::string& code : outcome.Lost) Tracker.Forget(code);
  Tracker.Settle(batch, outcome.Kept);
  if (outcome.Kept) Tracker.JournalReached(outcome.LastRowid);
  if (!outcome.Lost.empty() && Lost) Lost(outcome.Lost);
  if (done) done(outcome.Kept);
}

void TStoreWriter::Run(TJob job) {
  if (!Post) {
    const std::function<void()> then = job();
    if (then) then();
    return;
  }
  Thread.Push([this, job = std::move(job)] {
    std::function<void()> then = job();
    if (then) Post(std::move(then));
  });
}

// What is queued is written first either way: a batch taken counts as
// written in the tracker.
void TStoreWriter::Aside(TRoomKeeper::TPost post) {
  Thread.Stop();
  Post = std::move(post);
  if (Post) Thread.Start();
}
