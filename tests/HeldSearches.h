// The expert's searches in the logic's tests: held until the test runs them,
// on its own thread.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "SearchPool.h"

class THeldSearches final : public TSearchPool {
public:
  bool Submit(std::shared_ptr<TSearchJob> job) override {
    Jobs.push_back(std::move(job));
    return true;
  }
  // The oldest search runs and answers, even one its room has cancelled
  // since: a late answer must change nothing.
  void Finish() {
    const std::shared_ptr<TSearchJob> job = Jobs.front();
    Jobs.pop_front();
    ExpertSearch(job->Game, job->Decision, {});
    Done(*job);
  }
  std::deque<std::shared_ptr<TSearchJob>> Jobs;
};

// Lets the computer's pace pass (pace) until a search waits: forced moves
// need none.
template <typename TPace>
void UntilASearchWaits(TPace pace, const THeldSearches& held) {
  for (int i = 0; i < 50 && held.Jobs.empty(); ++i) pace();
  ASSERT_FALSE(held.Jobs.empty());
}
