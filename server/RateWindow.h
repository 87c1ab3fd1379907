// Limits of the form "at most N events within W milliseconds", exact (a
// sliding window, not buckets that let 2N through around a boundary).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct TRate {
  int32_t Most;
  int64_t WindowMs;
};

// The times of the recent events of one kind. It keeps no more than the
// rate's N newest, and none that have left the window, so that its size is
// bounded by the limit whatever is sent.
class TRateWindow {
public:
  // The events within the window that ends now.
  int32_t Count(int64_t now, const TRate& rate);
  bool Allows(int64_t now, const TRate& rate) { return Count(now, rate) < rate.Most; }
  // Records an event now, allowed or not (a leave is counted, never refused).
  void Add(int64_t now, const TRate& rate);
  void Clear();
  // When the newest event leaves the window: from then on the window holds
  // nothing worth keeping. 0 when it is empty.
  int64_t ClearsAt(const TRate& rate) const;

private:
  void Forget(size_t n);
  std::vector<int64_t> Times;  // oldest first, from Head on
  size_t Head = 0;
};
