#include "SearchPool.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace {

// The searches take whatever CPU is left over: on a busy machine the event
// loop, whose every turn a person may be waiting on, is served first.
// (Linux gives each thread its own nice value.)
constexpr int SearchNice = 10;

}  // namespace

TThreadSearchPool::TThreadSearchPool(int32_t threads, size_t capacity, TPost post)
    : Capacity(capacity), Post(std::move(post)) {
  for (int32_t i = 0; i < std::max(1, threads); ++i) Threads.emplace_back([this] { Run(); });
}

bool TThreadSearchPool::Submit(std::shared_ptr<TSearchJob> job) {
  {
    const std::lock_guard<std::mutex> hold(Lock);
    if (Stopping || Jobs.size() >= Capacity) return false;
    Jobs.push_back(std::move(job));
  }
  Woken.notify_one();
  return true;
}

void TThreadSearchPool::Stop() {
  {
    const std::lock_guard<std::mutex> hold(Lock);
    if (Stopping) return;
    Stopping = true;
    Jobs.clear();
    for (const auto& job : Running) job->Cancel->store(true);
  }
  Woken.notify_all();
  for (std::thread& t : Threads) t.join();
}

void TThreadSearchPool::Run() {
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), SearchNice);
  std::unique_lock<std::mutex> hold(Lock);
  for (;;) {
    Woken.wait(hold, [this] { return Stopping || !Jobs.empty(); });
    if (Stopping) return;
    std::shared_ptr<TSearchJob> job = std::move(Jobs.front());
    Jobs.pop_front();
    if (job->Cancel->load()) continue;  // the room has moved on while it waited
    Running.push_back(job);
    hold.unlock();
    ExpertSearch(job->Game, job->Decision, {ExpertPlayouts, ExpertRounds, job->Cancel.get()});
    hold.lock();
    std::erase(Running, job);
    // A search cancelled while it ran has nothing to say (one cancelled
    // after this, the room knows by its ticket). A stopped pool posts
    // nothing more: its owner may be going.
    if (Stopping || job->Cancel->load()) continue;
    Post([this, job] {
      if (Done) Done(*job);
    });
  }
}
