// One connection to Redis through hiredis, blocking with timeouts: a Redis
// that hangs fails the call after Timeout instead of holding its thread
// for ever. Connect logs in and selects the database. Any failure but a
// Redis error reply leaves the connection down (hiredis cannot go on after
// one); the owner connects again.
//
// Also what both of the link's sides share: how a job reaches the caller's
// thread, and how long to wait before connecting again.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RedisReply.h"
#include "RedisUrl.h"

struct redisContext;

// Runs a job on the caller's (event loop's) thread.
using TRedisPost = std::function<void(std::function<void()>)>;
// A connection went down (false) or came back (true); a sentence for the log.
using TRedisSideState = std::function<void(bool up, const std::string& why)>;

inline constexpr const char* RedisLostText = "Redis connection lost";

// hiredis writes with write(), and a write to a Redis that has gone raises
// SIGPIPE, which ends the process unless ignored. Each thread that talks to
// Redis blocks it for itself, so the write fails with EPIPE instead and the
// rest of the process keeps its own handling.
void BlockSigPipeOnThisThread();

// 100 ms after a loss, doubling up to 2 s between attempts.
class TRedisBackoff {
public:
  using TClock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds First{100}, Last{2000};

  void Reset() {
    Step = First;
    Due = TClock::now() + Step;
  }
  void Failed() {
    Step = std::min(Step * 2, Last);
    Due = TClock::now() + Step;
  }
  int MsLeft() const;

private:
  std::chrono::milliseconds Step = First;
  TClock::time_point Due;
};

class TRedisConn {
public:
  // Connect, send and receive each give up after this long.
  static constexpr std::chrono::milliseconds Timeout{2000};
  enum TBuffered { bfNone, bfReply, bfLost };

  TRedisConn();
  ~TRedisConn();
  TRedisConn(const TRedisConn&) = delete;
  TRedisConn& operator=(const TRedisConn&) = delete;

  // False with a sentence that never shows the password.
  bool Connect(const TRedisUrl& url, std::string& error);
  bool Up() const { return Context != nullptr; }
  void Drop() { Context.reset(); }
  int Fd() const;
  // Why the connection went down, for the log.
  std::string Why() const { return LastWhy; }

  // Queues a command in the output buffer; nothing is sent yet.
  void Append(const std::vector<std::string>& args);
  // Writes all that is queued. False: the connection is down.
  bool Flush();
  // The next reply, flushing and reading as needed. False: down.
  bool Next(TRedisReply& reply);
  // A reply among the bytes already read, without reading more.
  TBuffered Buffered(TRedisReply& reply);
  // Reads what the socket has (call when it is readable). False: down.
  bool ReadSome();

private:
  struct TFree {
    void operator()(redisContext* c) const;
  };
  bool Fail();
  bool Ask(const std::vector<std::string>& args, const std::string& what, std::string& error);

  std::unique_ptr<redisContext, TFree> Context;
  std::string LastWhy;
};

