/*
 * Runs the life of a connection's thread: Start blocks until the first connect has succeeded or
 * failed, Run then loops in the derived class, and Stop wakes and joins it. Lost and Reconnect
 * share the backoff between them.
 */
#include "RedisSide.h"

#include <future>

TRedisSide::TRedisSide(const char* name, TRedisUrl url, TRedisSideState state)
    : Name(name), Url(std::move(url)), State(std::move(state)) {}

bool TRedisSide::Start(std::string& error) {
  std::promise<std::string> connected;  // empty: up
  std::future<std::string> outcome = connected.get_future();
  Thread = std::thread([this, connected = std::move(connected)]() mutable {
    BlockSigPipeOnThisThread();
    std::string why;
    const bool up = Conn.Connect(Url, why);
    // Set before Run, which lasts until the stop; Start would otherwise wait that long.
    connected.set_value(up ? "" : why);
    if (up) Run();
  });
  error = outcome.get();
  if (error.empty()) return true;
  Thread.join();
  return false;
}

void TRedisSide::Stop() {
  {
    const std::lock_guard<std::mutex> hold(Lock);
    Stopping = true;
    Stopped();
  }
  // Rung after Stopping is set, so the woken thread sees it.
  Wake.Ring();
  if (Thread.joinable()) Thread.join();
}

bool TRedisSide::StopAsked() {
  const std::lock_guard<std::mutex> hold(Lock);
  return Stopping;
}

bool TRedisSide::Reconnect() {
  // A ring leaves the due time alone, so a stream of new commands does not hasten the next
  // attempt.
  if (Wake.Wait(-1, Backoff.MsLeft()) == TWakeFd::wkRung) {
    Wake.Clear();
    return false;
  }
  std::string why;
  if (Conn.Connect(Url, why)) return true;
  Backoff.Failed();
  return false;
}

void TRedisSide::Lost() {
  State(false, std::string("Redis ") + Name + " connection lost: " + Conn.Why());
  Backoff.Reset();
}
