// The link's subscriber side: a connection of its own (a subscribed
// connection takes no other commands) and a thread that reads its messages.
// After a loss it connects again and subscribes to every channel anew, and
// reports itself up only once Redis has confirmed them all, so that a
// message published after that is sure to arrive.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "RedisSide.h"

class TRedisSubscriber final : public TRedisSide {
public:
  // Called on this side's thread, in the order the messages arrive.
  using TArrived = std::function<void(std::string channel, std::string message)>;

  TRedisSubscriber(TRedisUrl url, TArrived arrived, TRedisSideState state)
      : TRedisSide("subscriber", std::move(url), std::move(state)), Arrived(std::move(arrived)) {}
  ~TRedisSubscriber() override { Stop(); }

  // Channels already subscribed to are skipped.
  void Add(const std::vector<std::string>& channels);

private:
  void Run() override;
  bool SubscribeNew();
  bool DeliverBuffered();

  const TArrived Arrived;
  std::vector<std::string> Channels;  // under Lock; only ever grows
  // The thread's own: how many of Channels this connection has asked for,
  // how many of those Redis has yet to confirm, and whether the connection
  // is back but not yet reported up.
  size_t Asked = 0;
  size_t Unconfirmed = 0;
  bool Resuming = false;
};
