/*
 * Keeps one connection subscribed to a growing list of channels and passes on what arrives. Each
 * turn of the loop asks for channels not yet requested, drains the replies already read, and only
 * then sleeps until the doorbell rings or the socket has more.
 */
#include "RedisSubscriber.h"

#include <algorithm>

void TRedisSubscriber::Add(const std::vector<std::string>& channels) {
  {
    const std::lock_guard<std::mutex> hold(Lock);
    for (const std::string& channel : channels)
      if (std::find(Channels.begin(), Channels.end(), channel) == Channels.end()) Channels.push_back(channel);
  }
  Wake.Ring();
}

void TRedisSubscriber::Run() {
  while (!StopAsked()) {
    if (!Conn.Up()) {
      if (Reconnect()) {
        // A new connection has no subscriptions, so counting starts over and the whole list is
        // sent again.
        Asked = 0;
        Unconfirmed = 0;
        Resuming = true;
      }
      continue;
    }
    // Draining comes before the wait because bytes hiredis has already read no longer make the
    // socket readable; a message among them would sit there until more came.
    if (!SubscribeNew() || !DeliverBuffered()) {
      Lost();
      continue;
    }
    if (Resuming && Unconfirmed == 0) {
      Resuming = false;
      Back();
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
    // Channels is only appended to, so a count is enough to mark the place: with three channels
    // and Asked at 1, the last two are sent, Asked becomes 3 and Unconfirmed grows by 2.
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
    // Messages and confirmations are both arrays of three: the kind, the channel, then the payload
    // or a count. Other replies are skipped.
    if (reply.Kind != TRedisReply::rkArray || reply.Items.size() != 3) continue;
    const std::string& kind = reply.Items[0].Text;
    if (kind == "message") Arrived(std::move(reply.Items[1].Text), std::move(reply.Items[2].Text));
    else if (kind == "subscribe" && Unconfirmed > 0) --Unconfirmed;
  }
}
