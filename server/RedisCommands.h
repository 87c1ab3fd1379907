// The link's command side: one thread and one connection. Commands queued
// while the connection is busy go out together (pipelined) and their
// replies come back in order. When the connection drops, what was sent or
// queued fails at once, and so does whatever is queued until the thread has
// connected again: a late answer is worth less to the caller than a prompt
// failure.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RedisConn.h"
#include "WakeFd.h"

class TRedisCommands {
public:
  using TReplied = std::function<void(const TRedisReply&)>;

  // post: how replies reach the caller; state: called on this side's thread.
  TRedisCommands(TRedisUrl url, TRedisPost post, TRedisSideState state);
  ~TRedisCommands() { Stop(); }
  TRedisCommands(const TRedisCommands&) = delete;
  TRedisCommands& operator=(const TRedisCommands&) = delete;

  // Connects, on the thread, and waits for the outcome.
  bool Start(std::string& error);
  // Commands not yet answered are dropped.
  void Stop();
  void Push(std::vector<std::string> args, TReplied done);

private:
  struct TCommand {
    std::vector<std::string> Args;
    TReplied Done;
  };
  using TBatch = std::deque<TCommand>;

  void Run();
  void Serve(TBatch& batch);
  void Lost(TBatch& unanswered);
  void Reconnect();
  TBatch Take();
  void Deliver(TCommand& command, TRedisReply reply);
  void FailAll(TBatch& batch);

  const TRedisUrl Url;
  const TRedisPost Post;
  const TRedisSideState State;
  std::mutex Lock;
  TBatch Queue;
  bool Stopping = false;
  TWakeFd Wake;
  TRedisConn Conn;
  TRedisBackoff Backoff;
  std::thread Thread;
};
