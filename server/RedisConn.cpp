/*
 * Wraps a single hiredis context and turns its failures into one state: the context is gone, and
 * LastWhy holds the reason. Connect opens, logs in and selects the database through Ask, one
 * command and one reply at a time. After that a caller either queues with Append and collects with
 * Next, or sends with Flush and then alternates ReadSome with Buffered, as the subscriber does.
 * The calls that use the context need Up() to be true first, since they hand the pointer to
 * hiredis unchecked.
 */
#include "RedisConn.h"

#include <hiredis/hiredis.h>

#include <signal.h>

#include <algorithm>

namespace {

timeval ToTimeval(std::chrono::milliseconds ms) {
  // timeval wants whole seconds and the remainder in microseconds: 1500 ms gives 1 and 500000.
  return {static_cast<time_t>(ms.count() / 1000), static_cast<suseconds_t>(ms.count() % 1000 * 1000)};
}

}  // namespace

void BlockSigPipeOnThisThread() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

int TRedisBackoff::MsLeft() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Due - TClock::now()).count();
  // A due time already past gives 0, so the waiting side tries at once.
  return static_cast<int>(std::max<int64_t>(left, 0));
}

void TRedisConn::TFree::operator()(redisContext* c) const { redisFree(c); }

TRedisConn::TRedisConn() = default;
TRedisConn::~TRedisConn() = default;

bool TRedisConn::Connect(const TRedisUrl& url, std::string& error) {
  Drop();
  const timeval tv = ToTimeval(Timeout);
  Context.reset(url.Unix ? redisConnectUnixWithTimeout(url.Path.c_str(), tv)
                         : redisConnectWithTimeout(url.Host.c_str(), url.Port, tv));
  const std::string where = "Redis at " + url.Where();
  // hiredis reports a failed connect in err on a context that must still be freed; a null context
  // means it could not allocate one. The timeout given to the connect call does not cover later
  // reads and writes, hence redisSetTimeout.
  if (!Context || Context->err || redisSetTimeout(Context.get(), tv) != REDIS_OK) {
    error = "cannot reach " + where + ": " + (Context ? Context->errstr : "out of memory");
    Drop();
    return false;
  }
  if (!url.Password.empty()) {
    std::vector<std::string> auth = {"AUTH"};
    // AUTH with one argument logs in the default user; the name goes first when there is one.
    if (!url.User.empty()) auth.push_back(url.User);
    auth.push_back(url.Password);
    if (!Ask(auth, where + " refused the login", error)) return false;
  }
  if (url.Db >= 0 && !Ask({"SELECT", std::to_string(url.Db)}, where + " refused database " + std::to_string(url.Db),
                          error))
    return false;
  return true;
}

// Redis' own error text never repeats the password it was given.
bool TRedisConn::Ask(const std::vector<std::string>& args, const std::string& what, std::string& error) {
  // The next reply belongs to this command only if no earlier one is still unanswered, which holds
  // during Connect.
  Append(args);
  TRedisReply reply;
  if (Next(reply) && reply.Ok()) return true;
  // Still up means Redis answered with an error, so the text is in reply; otherwise Fail has
  // already stored the reason and dropped the context.
  error = what + ": " + (Up() ? reply.Text : LastWhy);
  Drop();
  return false;
}

int TRedisConn::Fd() const { return Context ? Context->fd : -1; }

void TRedisConn::Append(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  argv.reserve(args.size());
  lengths.reserve(args.size());
  for (const std::string& a : args) {
    argv.push_back(a.data());
    lengths.push_back(a.size());
  }
  // Explicit lengths let arguments hold spaces and NUL bytes. hiredis copies them into its output
  // buffer, so the pointers need to last only for this call.
  redisAppendCommandArgv(Context.get(), static_cast<int>(args.size()), argv.data(), lengths.data());
}

bool TRedisConn::Fail() {
  // The text lives inside the context, so it is copied before Drop frees it.
  LastWhy = Context && Context->errstr[0] ? Context->errstr : "connection closed";
  Drop();
  return false;
}

bool TRedisConn::Flush() {
  int done = 0;
  // One write may take just part of the buffer; done is set once the buffer is empty.
  while (!done)
    if (redisBufferWrite(Context.get(), &done) != REDIS_OK) return Fail();
  return true;
}

bool TRedisConn::Next(TRedisReply& reply) {
  void* raw = nullptr;
  if (redisGetReply(Context.get(), &raw) != REDIS_OK || !raw) return Fail();
  reply = TRedisReply::Copy(*static_cast<redisReply*>(raw));
  freeReplyObject(raw);
  return true;
}

TRedisConn::TBuffered TRedisConn::Buffered(TRedisReply& reply) {
  void* raw = nullptr;
  // An error here means the bytes are not valid protocol, after which the stream cannot be
  // followed, so the connection is dropped too.
  if (redisGetReplyFromReader(Context.get(), &raw) != REDIS_OK) return Fail(), bfLost;
  if (!raw) return bfNone;
  reply = TRedisReply::Copy(*static_cast<redisReply*>(raw));
  freeReplyObject(raw);
  return bfReply;
}

bool TRedisConn::ReadSome() { return redisBufferRead(Context.get()) == REDIS_OK || Fail(); }
