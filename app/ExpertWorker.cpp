/*
 * Runs one search at a time as a heap job that holds its own game copy, decision, limits and stop
 * flag. Start fills the job before the thread exists, and Take or Cancel frees it only after the
 * thread has ended, so the decision needs no lock.
 */
#include "ExpertWorker.h"

#include <chrono>

void TExpertWorker::Start(const TDravGame& game, const TExpertDecision& decision, int32_t playouts) {
  Cancel();
  FJob = std::make_unique<TJob>();
  TJob& job = *FJob;
  job.Game.AssignQuiet(game);
  job.Decision = decision;
  job.Limits.Playouts = playouts;
  job.Limits.Cancel = &job.Stop;
  job.Checksum = game.Checksum();
  job.Plays = game.Plays();
  if (!decision.Pending) return;
  // The thread sees only the job, which lives until the thread is done.
  FDone = std::async(std::launch::async, [search = Search, &job] {
    search(job.Game, job.Decision, job.Limits);
  });
}

bool TExpertWorker::Ready() const {
  if (!FJob) return false;
  return !FDone.valid() || FDone.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

bool TExpertWorker::Made(const TDravGame& game) const {
  return FJob && FJob->Checksum == game.Checksum() && FJob->Plays == game.Plays();
}

TExpertDecision TExpertWorker::Take() {
  if (FDone.valid()) FDone.get();
  TExpertDecision d = FJob ? FJob->Decision : TExpertDecision{};
  FJob.reset();
  return d;
}

void TExpertWorker::Cancel() {
  if (!FJob) return;
  // Set before the wait, or the wait would last as long as the whole search.
  FJob->Stop = true;
  if (FDone.valid()) FDone.wait();
  FDone = {};
  FJob.reset();
}
