// Program clients at one table against the real server: each steps in turn,
// and the reconnect countdowns get the real time, so that a test can wait on
// what they have done rather than on a guess of how long it takes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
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

  // Bot i, named "P<i>", connects to the server's port with its first
  // request and waits until it is in a room; a failure names the bot and
  // what its client says.
  ::testing::AssertionResult Enter(int32_t i, int32_t port, const std::string& command) {
    TDravClient& c = Bots[static_cast<size_t>(i)]->Client;
    c.Connect("127.0.0.1", port, "/ws", false, "P" + std::to_string(i), command);
    if (StepUntil([&] { return c.Phase == cpInRoom; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "bot " << i << " did not get in: " << c.Notice;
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
