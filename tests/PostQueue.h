// A caller's event loop reduced to a queue: jobs posted from any thread,
// run on the thread that drains it, in the order posted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class TPostQueue {
public:
  std::function<void(std::function<void()>)> Post() {
    return [this](std::function<void()> job) {
      {
        const std::lock_guard<std::mutex> hold(Lock);
        Jobs.push_back(std::move(job));
      }
      Posted.notify_one();
    };
  }
  // Runs jobs until done() holds; false if it does not within the limit.
  bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> hold(Lock);
    while (!done()) {
      if (!Posted.wait_until(hold, deadline, [this] { return !Jobs.empty(); })) return false;
      std::function<void()> job = std::move(Jobs.front());
      Jobs.pop_front();
      hold.unlock();
      job();
      hold.lock();
    }
    return true;
  }
  size_t Waiting() {
    const std::lock_guard<std::mutex> hold(Lock);
    return Jobs.size();
  }

private:
  std::mutex Lock;
  std::condition_variable Posted;
  std::deque<std::function<void()>> Jobs;
};
