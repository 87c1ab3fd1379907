// The link's subscriber side: a connection of its own (a subscribed
// connection takes no other commands) and a thread that reads its messages.
// After a loss it connects again and subscribes to every channel anew, and
// reports itself up only once Redis has confirmed them all, so that a
// message published after that is sure to arrive.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RedisConn.h"
#include "WakeFd.h"

class TRedisSubscriber {
public:
  // Called on this side's thread, in the order the messages arrive.
  using TArrived = std::function<void(std::string channel, std::string message)>;

  TRedisSubscriber(TRedisUrl url, TArrived arrived, TRedisSideState state);
  ~TRedisSubscriber() { Stop(); }
  TRedisSubscriber(const TRedisSubscriber&) = delete;
  TRedisSubscriber& operator=(const TRedisSubscriber&) = delete;

  // Connects, on the thread, and waits for the outcome.
  bool Start(std::string& error);
  void Stop();
  // Channels already subscribed to are skipped.
  void Add(const std::vector<std::string>& channels);

private:
  void Run();
  bool SubscribeNew();
  bool DeliverBuffered();
  void Lost();
  void Reconnect();

  const TRedisUrl Url;
  const TArrived Arrived;
  const TRedisSideState State;
  std::mutex Lock;
  std::vector<std::string> Channels;  // only ever grows
  bool Stopping = false;
  // The thread's own: how many of Channels this connection has asked for,
  // how many of those Redis has yet to confirm, and whether the connection
  // is back but not yet reported up.
  size_t Asked = 0;
  size_t Unconfirmed = 0;
  bool Resuming = false;
  TWakeFd Wake;
  TRedisConn Conn;
  TRedisBackoff Backoff;
  std::thread Thread;
};
