// One thread that runs jobs in the order they were given. The store writes
// on one, so that a commit's writing and syncing never holds up the event
// loop.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class TJobThread {
public:
  TJobThread() = default;
  ~TJobThread() { Stop(); }
  TJobThread(const TJobThread&) = delete;
  TJobThread& operator=(const TJobThread&) = delete;

  void Start();
  bool Running() const { return Thread.joinable(); }
  // Runs job on the thread after those given before it.
  void Push(std::function<void()> job);
  // Runs the jobs still queued, then ends the thread.
  void Stop();

private:
  void Run();

  std::mutex Lock;
  std::condition_variable Woken;
  std::deque<std::function<void()>> Jobs;
  bool Stopping = false;
  std::thread Thread;
};
