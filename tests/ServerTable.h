// Program clients at one table against the real server: each steps in turn,
// and the reconnect countdowns get the real time, so that a test can wait on
// what they have done rather than on a guess of how long it takes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "ServerBot.h"
#include "ServerProcess.h"

namespace srvtest {

struct TTable {
  std::vector<std::unique_ptr<TServerBot>> Bots;
  SteadyClock::time_point LastTick = SteadyClock::now();

  // Everybody reads and answers; reconnect countdowns get the real time.
  void Step() {
    for (auto& b : Bots) b->Step();
    const auto now = SteadyClock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - LastTick).count();
    if (ms > 0) {
      for (auto& b : Bots) b->Client.TickRetry(static_cast<int32_t>(ms));
      LastTick = now;
    }
    std::this_thread::sleep_for(1ms);
  }

  // Whole games take a while: four times the usual patience.
  bool StepUntil(const std::function<bool()>& done) {
    const auto deadline = SteadyClock::now() + 4 * Patience;
    while (!done()) {
      if (SteadyClock::now() > deadline) return false;
      Step();
    }
    return true;
  }
};

}  // namespace srvtest
