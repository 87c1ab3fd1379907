// The link's command side: one connection and its thread. Commands queued
// while the connection is busy go out together (pipelined) and their
// replies come back in order. When the connection drops, what was sent or
// queued fails at once, and so does whatever is queued until the side has
// connected again: a late answer is worth less to the caller than a prompt
// failure.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "RedisSide.h"

class TRedisCommands final : public TRedisSide {
public:
  using TReplied = std::function<void(const TRedisReply&)>;

  // post: how replies reach the caller.
  TRedisCommands(TRedisUrl url, TRedisPost post, TRedisSideState state)
      : TRedisSide("command", std::move(url), std::move(state)), Post(std::move(post)) {}
  // Commands not yet answered are dropped.
  ~TRedisCommands() override { Stop(); }

  void Push(std::vector<std::string> args, TReplied done);

private:
  struct TCommand {
    std::vector<std::string> Args;
    TReplied Done;
  };
  using TBatch = std::deque<TCommand>;

  void Run() override;
  void Stopped() override { Queue.clear(); }
  void Serve(TBatch& batch);
  void LostWith(TBatch& unanswered);
  TBatch Take();
  void Deliver(TCommand& command, TRedisReply reply);
  void FailAll(TBatch&& batch);

  const TRedisPost Post;
  TBatch Queue;  // under Lock
};
