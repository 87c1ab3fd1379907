#include "RedisCommands.h"

void TRedisCommands::Push(std::vector<std::string> args, TReplied done) {
  {
    const std::lock_guard<std::mutex> hold(Lock);
    Queue.push_back({std::move(args), std::move(done)});
  }
  Wake.Ring();
}

TRedisCommands::TBatch TRedisCommands::Take() {
  const std::lock_guard<std::mutex> hold(Lock);
  TBatch batch;
  batch.swap(Queue);
  return batch;
}

void TRedisCommands::Run() {
  while (!StopAsked()) {
    if (!Conn.Up()) {
      // Until the connection is back, what is queued fails at once.
      if (Reconnect()) Back();
      else FailAll(Take());
      continue;
    }
    TBatch batch = Take();
    if (!batch.empty()) {
      Serve(batch);
      continue;
    }
    // Idle: the socket turns readable only when Redis closes it.
    if (Wake.Wait(Conn.Fd(), -1) == TWakeFd::wkRung) Wake.Clear();
    else if (!Conn.ReadSome()) LostWith(batch);
  }
}

// All of the batch goes out before the first reply is read.
void TRedisCommands::Serve(TBatch& batch) {
  for (const TCommand& command : batch) Conn.Append(command.Args);
  while (!batch.empty()) {
    TRedisReply reply;
    if (!Conn.Next(reply)) return LostWith(batch);
    Deliver(batch.front(), std::move(reply));
    batch.pop_front();
  }
}

void TRedisCommands::LostWith(TBatch& unanswered) {
  FailAll(std::move(unanswered));
  FailAll(Take());
  Lost();
}

void TRedisCommands::Deliver(TCommand& command, TRedisReply reply) {
  if (command.Done) Post([done = std::move(command.Done), reply = std::move(reply)] { done(reply); });
}

void TRedisCommands::FailAll(TBatch&& batch) {
  for (TCommand& command : batch) Deliver(command, TRedisReply::Error(RedisLostText));
  batch.clear();
}
