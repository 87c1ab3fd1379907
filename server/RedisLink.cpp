/*
 * Joins the two connection threads to the caller's thread. What a side reports, be it a reply, a
 * message or a state change, is wrapped in a job and posted, so Handlers and the up flags are
 * touched on the caller's thread alone and need no lock. Close ends both threads and then disarms
 * the jobs still waiting in the loop.
 */
#include "RedisLink.h"

#include "RedisCommands.h"
#include "RedisSubscriber.h"

namespace {

constexpr const char* ClosedText = "Redis link is not open";

}  // namespace

TRedisLink::TRedisLink(std::function<void(const std::string&)> log)
    : Log(std::move(log)), Alive(std::make_shared<bool>(true)) {}

TRedisLink::~TRedisLink() { Close(); }

// Jobs posted through this are skipped once the link has closed.
TRedisLink::TPost TRedisLink::Guarded() const {
  // The job holds its own share of the flag instead of reading the link, so it can still be
  // checked after the link is destroyed.
  return [post = Post, alive = Alive](std::function<void()> job) {
    post([alive, job = std::move(job)] {
      if (*alive) job();
    });
  };
}

bool TRedisLink::Open(const std::string& url, TPost post, std::string& error) {
  Close();
  TRedisUrl where;
  if (!ParseRedisUrl(url, where, error)) return false;
  Post = std::move(post);
  const TPost guarded = Guarded();
  Commands = std::make_unique<TRedisCommands>(where, guarded, [this, guarded](bool up, const std::string& why) {
    guarded([this, up, why] { SideState(&TRedisLink::CommandsUp, up, why); });
  });
  Subscriber = std::make_unique<TRedisSubscriber>(
      where,
      [this, guarded](std::string channel, std::string message) {
        guarded([this, channel = std::move(channel), message = std::move(message)] { Message(channel, message); });
      },
      [this, guarded](bool up, const std::string& why) {
        guarded([this, up, why] { SideState(&TRedisLink::SubscriberUp, up, why); });
      });
  // Handlers outlive Close, so channels subscribed before this Open, or during an earlier one, are
  // asked for again.
  std::vector<std::string> channels;
  for (const auto& [channel, handler] : Handlers) channels.push_back(channel);
  Subscriber->Add(channels);
  if (!Commands->Start(error) || !Subscriber->Start(error)) {
    Close();
    return false;
  }
  // A first connection is not reported by the sides, so the flags are set here, and OnState's
  // callback is not called for it.
  CommandsUp = SubscriberUp = ReportedUp = true;
  return true;
}

void TRedisLink::Close() {
  // Both threads are joined before the flag turns false, so no job can be posted under the old
  // flag afterwards. The fresh flag lets Command still post its failure while closed.
  Subscriber.reset();
  Commands.reset();
  *Alive = false;
  Alive = std::make_shared<bool>(true);
  CommandsUp = SubscriberUp = ReportedUp = false;
}

void TRedisLink::Command(std::vector<std::string> args, TReplied done) {
  if (Commands) return Commands->Push(std::move(args), std::move(done));
  if (done && Post) Guarded()([done = std::move(done)] { done(TRedisReply::Error(ClosedText)); });
}

void TRedisLink::Subscribe(std::vector<std::string> channels, TMessage onMessage) {
  for (const std::string& channel : channels) Handlers[channel] = onMessage;
  if (Subscriber) Subscriber->Add(channels);
}

void TRedisLink::SideState(bool TRedisLink::* side, bool up, const std::string& why) {
  this->*side = up;
  if (Log) Log(why);
  // If commands drop and then the subscriber, the caller hears down once; if commands return first
  // it hears nothing, and up comes with the subscriber.
  const bool both = CommandsUp && SubscriberUp;
  if (both == ReportedUp) return;
  ReportedUp = both;
  if (StateChanged) StateChanged(both);
}

void TRedisLink::Message(const std::string& channel, const std::string& message) {
  const auto it = Handlers.find(channel);
  if (it != Handlers.end() && it->second) it->second(channel, message);
}
