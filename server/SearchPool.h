// The expert's searches for the rooms' computer seats, off the event loop.
//
// A room hands over a copy of its game and a decision whose seed it has
// already drawn from its own generator (ExpertBegin), so a search touches
// nothing the logic holds and the same room seed gives the same moves
// whichever thread searches and however many there are. The answer comes
// back on the logic's thread, through the same kind of post the store uses;
// the room applies it there once its pace has passed too.
//
// The logic sees only TSearchPool: its tests run searches when they choose,
// on their own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DravExpert.h"

struct TSearchJob {
  std::string Room;     // the room's code
  uint64_t Ticket = 0;  // which of the room's searches this is
  TDravGame Game;
  TExpertDecision Decision;
  // Set by the room when it no longer wants the answer: the search stops
  // between two playouts, or never starts.
  std::shared_ptr<std::atomic<bool>> Cancel;
};

class TSearchPool {
public:
  // On the logic's thread: the job's search is over, its decision settled.
  using TDone = std::function<void(const TSearchJob& job)>;

  virtual ~TSearchPool() = default;
  void AnswerTo(TDone done) { Done = std::move(done); }
  // Queues the search; false when the queue is full.
  virtual bool Submit(std::shared_ptr<TSearchJob> job) = 0;

protected:
  TDone Done;
};

// Worker threads taking jobs from one bounded queue, oldest first.
class TThreadSearchPool final : public TSearchPool {
public:
  // Runs a job on the logic's thread (posts it to the event loop); called
  // from the workers.
  using TPost = std::function<void(std::function<void()>)>;

  TThreadSearchPool(int32_t threads, size_t capacity, TPost post);
  ~TThreadSearchPool() override { Stop(); }
  TThreadSearchPool(const TThreadSearchPool&) = delete;
  TThreadSearchPool& operator=(const TThreadSearchPool&) = delete;

  bool Submit(std::shared_ptr<TSearchJob> job) override;
  // Cancels what is queued, lets the searches under way stop, and joins the
  // threads; no answer is posted after it returns.
  void Stop();

private:
  void Run();

  const size_t Capacity;
  const TPost Post;
  std::mutex Lock;
  std::condition_variable Woken;
  std::deque<std::shared_ptr<TSearchJob>> Jobs;
  std::vector<std::shared_ptr<TSearchJob>> Running;
  bool Stopping = false;
  std::vector<std::thread> Threads;
};
