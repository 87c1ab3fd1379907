// What the cluster asks of its link to Redis: commands answered in order,
// messages on the channels it subscribed to, and word of the link going
// down and coming back. Every answer comes back on the caller's thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "RedisReply.h"

class TRedisPort {
public:
  using TReplied = std::function<void(const TRedisReply&)>;
  using TMessage = std::function<void(const std::string& channel, const std::string& message)>;
  virtual ~TRedisPort() = default;
  virtual void Command(std::vector<std::string> args, TReplied done = nullptr) = 0;
  virtual void Subscribe(std::vector<std::string> channels, TMessage onMessage) = 0;
  virtual void OnState(std::function<void(bool up)> state) = 0;
};
