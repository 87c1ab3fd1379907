// The server's link to Redis: commands on one connection, pipelined, and
// pub/sub on a second, each served by a thread of its own, so that the
// caller's thread (the event loop) never waits on Redis outside Open and
// Close. Replies, messages and state changes reach the caller through the
// post it gives Open, always on its thread and in order.
//
// A lost connection is connected again by itself (100 ms, doubling to 2 s,
// between attempts); the commands it had under way and any queued while it
// is down fail at once with "Redis connection lost" rather than wait, since
// the caller's requests are worth little late. Connect, send and receive
// time out (TRedisConn::Timeout), so a hung Redis fails commands too; a
// command that Redis holds longer than that (a blocking pop) fails the same
// way.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "RedisConn.h"
#include "RedisPort.h"
#include "RedisReply.h"

class TRedisCommands;
class TRedisSubscriber;

class TRedisLink final : public TRedisPort {
public:
  using TPost = TRedisPost;
  using TReplied = std::function<void(const TRedisReply&)>;
  using TMessage = std::function<void(const std::string& channel, const std::string& message)>;

  explicit TRedisLink(std::function<void(const std::string&)> log = nullptr);
  // Stops its threads; replies not yet delivered are dropped.
  ~TRedisLink() override;
  TRedisLink(const TRedisLink&) = delete;
  TRedisLink& operator=(const TRedisLink&) = delete;

  // url as TRedisUrl reads it. Connects both connections at once; false with
  // a sentence (never showing the password). post must be callable from any
  // thread.
  bool Open(const std::string& url, TPost post, std::string& error);
  // Replies not yet delivered are dropped; later commands fail at once
  // ("Redis link is not open"), through the post of the last Open; before
  // any Open there is no loop to post to, and they are dropped.
  void Close();
  // Sent in order on the command connection, pipelined with whatever else
  // is queued; done is posted in the order of the commands.
  void Command(std::vector<std::string> args, TReplied done = nullptr) override;
  // Adds channels (before Open too); each message on them is posted to
  // onMessage in the order received. A channel given again takes the new
  // onMessage.
  void Subscribe(std::vector<std::string> channels, TMessage onMessage) override;
  // Called whenever either connection goes down or comes back (the
  // subscriber after resubscribing): up means both are up.
  void OnState(std::function<void(bool up)> state) override { StateChanged = std::move(state); }

private:
  TPost Guarded() const;
  void SideState(bool TRedisLink::* side, bool up, const std::string& why);
  void Message(const std::string& channel, const std::string& message);

  const std::function<void(const std::string&)> Log;
  TPost Post;
  // False once the jobs posted so far must no longer run: read and written
  // on the caller's thread only.
  std::shared_ptr<bool> Alive;
  std::unique_ptr<TRedisCommands> Commands;
  std::unique_ptr<TRedisSubscriber> Subscriber;
  std::unordered_map<std::string, TMessage> Handlers;
  std::function<void(bool)> StateChanged;
  bool CommandsUp = false;
  bool SubscriberUp = false;
  bool ReportedUp = false;
};
