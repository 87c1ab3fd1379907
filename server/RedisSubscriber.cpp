#include "RedisSubscriber.h"

#include <algorithm>

TRedisSubscriber::TRedisSubscriber(TRedisUrl url, TArrived arrived, TRedisSideState state)
    : Url(std::move(url)), Arrived(std::move(arrived)), State(std::move(state)) {}

bool TRedisSubscriber::Start(std::string& error) {
  return StartRedisThread(Thread, Conn, Url, [this] { Run(); }, error);
}

void TRedisSubscriber::Stop() {
  {
    const std::lock_guard<std::mutex> hold(Lock);
    Stopping = true;
  }
  Wake.Ring();
  if (Thread.joinable()) Thread.join();
}

void TRedisSubscriber::Add(const std::vector<std::string>& channels) {
  {
    const std::lock_guard<std::mutex> hold(Lock);
    for (const std::string& channel : channels)
      if (std::find(Channels.begin(), Channels.end(), channel) == Channels.end()) Channels.push_back(channel);
  }
  Wake.Ring();
}

void TRedisSubscriber::Run() {
  for (;;) {
    {
      const std::lock_guard<std::mutex> hold(Lock);
      if (Stopping) return;
    }
    if (!Conn.Up()) {
      Reconnect();
      continue;
    }
    if (!SubscribeNew() || !DeliverBuffered()) {
      Lost();
      continue;
    }
    if (Resuming && Unconfirmed == 0) {
      Resuming = false;
      State(true, "Redis subscriber connection back");
    }
    if (Wake.Wait(Conn.Fd(), -1) == TWakeFd::wkRung) Wake.Clear();
    else if (!Conn.ReadSome()) Lost();
  }
}

// Sends one SUBSCRIBE for the channels this connection has not asked for.
bool TRedisSubscriber::SubscribeNew() {
  std::vector<std::string> command = {"SUBSCRIBE"};
  {
    const std::lock_guard<std::mutex> hold(Lock);
    command.insert(command.end(), Channels.begin() + static_cast<ptrdiff_t>(Asked), Channels.end());
    Asked = Channels.size();
  }
  if (command.size() == 1) return true;
  Unconfirmed += command.size() - 1;
  Conn.Append(command);
  return Conn.Flush();
}

// Hands over the messages among the bytes read so far; each confirmation
// counts off one channel.
bool TRedisSubscriber::DeliverBuffered() {
  for (;;) {
    TRedisReply reply;
    const TRedisConn::TBuffered got = Conn.Buffered(reply);
    if (got != TRedisConn::bfReply) return got == TRedisConn::bfNone;
    if (reply.Kind != TRedisReply::rkArray || reply.Items.size() != 3) continue;
    const std::string& kind = reply.Items[0].Text;
    if (kind == "message") Arrived(std::move(reply.Items[1].Text), std::move(reply.Items[2].Text));
    else if (kind == "subscribe" && Unconfirmed > 0) --Unconfirmed;
  }
}

void TRedisSubscriber::Lost() {
  State(false, "Redis subscriber connection lost: " + Conn.Why());
  Backoff.Reset();
}

void TRedisSubscriber::Reconnect() {
  if (Wake.Wait(-1, Backoff.MsLeft()) == TWakeFd::wkRung) {
    Wake.Clear();  // a stop or new channels: Run looks at both
    return;
  }
  std::string why;
  if (!Conn.Connect(Url, why)) {
    Backoff.Failed();
    return;
  }
  Asked = 0;
  Unconfirmed = 0;
  Resuming = true;
}
