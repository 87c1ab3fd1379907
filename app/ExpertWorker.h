// The expert's search for a computer seat, off the window's thread.
//
// The worker thread gets a copy of the game and a decision whose seed has
// already been drawn, and touches nothing else; the controller polls it from
// its tick and never waits for it, except to stop it (a new game, leaving, the
// program closing), which the search notices between two playouts.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>

#include "DravExpert.h"

class TExpertWorker {
public:
  // What runs on the thread; a test may hold a search back with its own.
  using TSearchFn = std::function<void(const TDravGame&, TExpertDecision&, const TExpertLimits&)>;

  TExpertWorker() = default;
  ~TExpertWorker() { Cancel(); }
  TExpertWorker(const TExpertWorker&) = delete;
  TExpertWorker& operator=(const TExpertWorker&) = delete;

  // Starts on a copy of game; a decision that is not pending (a forced one)
  // is ready at once, without a thread.
  void Start(const TDravGame& game, const TExpertDecision& decision, int32_t playouts);
  // A decision was started and has been neither taken nor cancelled.
  bool Busy() const { return static_cast<bool>(FJob); }
  // Its search is over (never blocks).
  bool Ready() const;
  // Whether it was started on this very position.
  bool Made(const TDravGame& game) const;
  // The finished decision (only when Ready); the worker is free again.
  TExpertDecision Take();
  // Stops and forgets a search; returns once its thread is done with it.
  void Cancel();

  TSearchFn Search = ExpertSearch;

private:
  struct TJob {
    TDravGame Game;
    TExpertDecision Decision;
    TExpertLimits Limits;
    std::atomic<bool> Stop{false};
    int32_t Checksum = 0;
    int32_t Plays = 0;
  };
  std::unique_ptr<TJob> FJob;
  std::future<void> FDone;  // invalid while no thread runs for the job
};
