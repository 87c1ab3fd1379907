#include "RedisCommands.h"


TRedisCommands::TRedisCommands(TRedisUrl url, TRedisPost post, TRedisSideState state)
    : Url(std::move(url)), Post(std::move(post)), State(std::move(state)) {}

bool TRedisCommands::Start(std::string& error) {
  return StartRedisThread(Thread, Conn, Url, [this] { Run(); }, error);
}

void TRedisCommands::Stop() {
  {
    const std::lock_guard<std::mutex> hold(Lock);
    Stopping = true;
    Queue.clear();
  }
  Wake.Ring();
  if (Thread.joinable()) Thread.join();
}

void TRedisCommands::Push(std::vector<std::string> args, TReplied done) {
  {
    const std::lock_guard<std::mutex> hold(Lock);
    if (Stopping) return;
    Queue.push_back({std::move(args), std::move(done)});
  }
  Wake.Ring();
}

// Empty once stopping: what is left is dropped.
TRedisCommands::TBatch TRedisCommands::Take() {
  const std::lock_guard<std::mutex> hold(Lock);
  TBatch batch;
  if (!Stopping) batch.swap(Queue);
  return batch;
}

void TRedisCommands::Run() {
  for (;;) {
    {
      const std::lock_guard<std::mutex> hold(Lock);
      if (Stopping) return;
    }
    if (!Conn.Up()) {
      Reconnect();
      continue;
    }
    TBatch batch = Take();
    if (!batch.empty()) {
      Serve(batch);
      continue;
    }
    // Idle: the socket turns readable only when Redis closes it.
    if (Wake.Wait(Conn.Fd(), -1) == TWakeFd::wkRung) Wake.Clear();
    else if (!Conn.ReadSome()) Lost(batch);
  }
}

// All of the batch goes out before the first reply is read.
void TRedisCommands::Serve(TBatch& batch) {
  for (const TCommand& command : batch) Conn.Append(command.Args);
  while (!batch.empty()) {
    TRedisReply reply;
    if (!Conn.Next(reply)) return Lost(batch);
    Deliver(batch.front(), std::move(reply));
    batch.pop_front();
  }
}

void TRedisCommands::Lost(TBatch& unanswered) {
  FailAll(unanswered);
  TBatch queued = Take();
  FailAll(queued);
  State(false, "Redis command connection lost: " + Conn.Why());
  Backoff.Reset();
}

void TRedisCommands::Reconnect() {
  if (Wake.Wait(-1, Backoff.MsLeft()) == TWakeFd::wkRung) {
    Wake.Clear();
    TBatch queued = Take();
    FailAll(queued);
    return;
  }
  std::string why;
  if (Conn.Connect(Url, why)) State(true, "Redis command connection back");
  else Backoff.Failed();
}

void TRedisCommands::Deliver(TCommand& command, TRedisReply reply) {
  if (command.Done) Post([done = std::move(command.Done), reply = std::move(reply)] { done(reply); });
}

void TRedisCommands::FailAll(TBatch& batch) {
  for (TCommand& command : batch) Deliver(command, TRedisReply::Error(RedisLostText));
  batch.clear();
}
