// What the link's two sides (commands, subscriber) have in common: a
// connection served by a thread of its own, woken by a doorbell, and its
// way back after a loss, 100 ms and then doubling up to 2 s between
// attempts.
#pragma once

#include <mutex>
#include <string>
#include <thread>

#include "RedisConn.h"
#include "WakeFd.h"

class TRedisSide {
public:
  // name: "command" or "subscriber", for the log; state: called on the
  // side's thread.
  TRedisSide(const char* name, TRedisUrl url, TRedisSideState state);
  virtual ~TRedisSide() = default;
  TRedisSide(const TRedisSide&) = delete;
  TRedisSide& operator=(const TRedisSide&) = delete;

  // Connects, on the thread, and waits for the outcome; then the thread
  // runs Run. False (the thread ended) with the reason in error.
  bool Start(std::string& error);
  // Ends the thread. A derived class calls it in its destructor, before
  // the members Run uses are gone.
  void Stop();

protected:
  virtual void Run() = 0;
  // Called under Lock as the stop begins.
  virtual void Stopped() {}
  bool StopAsked();
  // Waits for the next attempt and makes it; true when connected again.
  // A ring first returns false at once: new work or a stop to look at.
  bool Reconnect();
  void Lost();
  void Back() { State(true, std::string("Redis ") + Name + " connection back"); }

  std::mutex Lock;
  TWakeFd Wake;
  TRedisConn Conn;  // the thread's own

private:
  const char* const Name;
  const TRedisUrl Url;
  const TRedisSideState State;
  bool Stopping = false;
  TRedisBackoff Backoff;
  std::thread Thread;
};
