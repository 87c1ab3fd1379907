/*
 * Runs queued jobs one at a time on a single thread: Push wakes Run, and Stop lets it empty the
 * queue before joining.
 */
#include "JobThread.h"

void TJobThread::Start() {
  if (Running()) return;
  Stopping = false;
  Thread = std::thread([this] { Run(); });
}

void TJobThread::Push(std::function<void()> job) {
  {
    const std::lock_guard<std::mutex> hold(Lock);
    Jobs.push_back(std::move(job));
  }
  Woken.notify_one();
}

void TJobThread::Stop() {
  if (!Running()) return;
  {
    const std::lock_guard<std::mutex> hold(Lock);
    Stopping = true;
  }
  Woken.notify_one();
  Thread.join();
}

void TJobThread::Run() {
  std::unique_lock<std::mutex> hold(Lock);
  for (;;) {
    Woken.wait(hold, [this] { return Stopping || !Jobs.empty(); });
    if (Jobs.empty()) return;  // stopping, and every job done
    std::function<void()> job = std::move(Jobs.front());
    Jobs.pop_front();
    // Unlocked while the job runs, so that Push need not wait for it and a job may itself call
    // Push.
    hold.unlock();
    job();
    hold.lock();
  }
}
