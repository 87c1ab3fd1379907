// The Redis link against a redis-server of the test's own: the URL it
// reads, replies of every kind in order, a long pipeline, pub/sub between
// two links, a server killed and started again, and a server that hangs.
// Replies reach the test through a queue it drains itself, as an event
// loop would.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "PostQueue.h"
#include "RedisLink.h"
#include "RedisUrl.h"
#include "ServiceProcess.h"

namespace {

using namespace std::chrono_literals;

// One command, and its reply once the loop has delivered it.
TRedisReply Ask(TRedisLink& link, TPostQueue& loop, std::vector<std::string> args) {
  // Stands if the loop gives up before the callback runs, so a missing reply shows up as an error
  // with this text.
  TRedisReply reply = TRedisReply::Error("no reply in time");
  bool got = false;
  link.Command(std::move(args), [&](const TRedisReply& r) {
    reply = r;
    got = true;
  });
  // The callback runs inside this call, on the test's own thread, so the two locals it writes need
  // no lock.
  loop.RunUntil([&] { return got; });
  return reply;
}

std::string UnixUrl(const svctest::TRedisServer& redis, const std::string& login = "", const std::string& query = "") {
  return "unix://" + login + redis.Socket() + query;
}

// Opens the link on the server; the test fails with the reason if it cannot.
void OpenOn(TRedisLink& link, TPostQueue& loop, const std::string& url) {
  std::string error;
  // Fatal assertions need a function returning void, and they leave this helper only, not the test
  // that called it.
  ASSERT_TRUE(link.Open(url, loop.Post(), error)) << error;
}

// Until the channel has this many subscribers on the server.
bool WaitForSubscribers(TRedisLink& link, TPostQueue& loop, const std::string& channel, int64_t count) {
  // Subscribe returns before the server has acted on it, and Redis does not keep messages for
  // later subscribers, so a test has to wait here before it publishes. It asks up to 200 times
  // with 10 ms between, about two seconds.
  for (int i = 0; i < 200; ++i) {
    const TRedisReply r = Ask(link, loop, {"PUBSUB", "NUMSUB", channel});
    // For one channel the reply is a flat pair, the channel's name and then its count.
    if (r.Items.size() == 2 && r.Items[1].Integer == count) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(RedisUrl, ReadsEveryForm) {
  struct TCase {
    const char* Text;
    bool Unix;
    const char* Where;
    const char* User;
    const char* Password;
    int32_t Db;
  };
  // A missing port means 6379, and -1 means that no database was named, unlike an explicit 0.
  // Percent signs are decoded after the split, so "p%40ss%3Aw%2F" gives "p@ss:w/". In the unix
  // form the login ends before the path begins, so the '@' in /tmp/r@x stays in the path.
  const TCase cases[] = {
      {"redis://localhost", false, "localhost:6379", "", "", -1},
      {"redis://10.0.0.5:6380/2", false, "10.0.0.5:6380", "", "", 2},
      {"redis://cache.example/", false, "cache.example:6379", "", "", -1},
      {"redis://:s3cret@cache.example:7000", false, "cache.example:7000", "", "s3cret", -1},
      {"redis://node:p%40ss%3Aw%2F@[::1]:6390/0", false, "[::1]:6390", "node", "p@ss:w/", 0},
      {"redis://:p@ss@h", false, "h:6379", "", "p@ss", -1},  // the last '@' ends the login
      {"redis://[fe80::1]", false, "[fe80::1]:6379", "", "", -1},
      {"unix:///run/redis/redis.sock", true, "/run/redis/redis.sock", "", "", -1},
      {"unix:///tmp/r.sock?db=3", true, "/tmp/r.sock", "", "", 3},
      {"unix://:pw@/tmp/r@x/r.sock", true, "/tmp/r@x/r.sock", "", "pw", -1},
      {"unix://app:pw@/tmp/r.sock?db=1", true, "/tmp/r.sock", "app", "pw", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TRedisUrl url;
    std::string error;
    ASSERT_TRUE(ParseRedisUrl(c.Text, url, error)) << error;
    EXPECT_EQ(url.Unix, c.Unix);
    // Where gives the address as messages show it, with an IPv6 host back in its brackets.
    EXPECT_EQ(url.Where(), c.Where);
    EXPECT_EQ(url.User, c.User);
    EXPECT_EQ(url.Password, c.Password);
    EXPECT_EQ(url.Db, c.Db);
  }
}

// A password from the environment goes into any form of URL, whatever it
// holds, and replaces the one the URL had; everything else stays.
TEST(RedisUrl, APasswordFromElsewhereFitsEveryForm) {
  const char* const urls[] = {"redis://localhost", "redis://:old@cache.example:7000/2",
                              "redis://node:old@[::1]:6390/0", "unix:///tmp/r.sock?db=3", "unix://app:old@/tmp/r@x/r.sock"};
  // The second one holds the characters that divide a URL, so it survives only if it is escaped
  // going in and decoded coming out.
  const char* const passwords[] = {"s3cret", "p@ss:w/?%#", "with space"};
  for (const char* text : urls)
    for (const char* password : passwords) {
      SCOPED_TRACE(std::string(text) + " + " + password);
      // The URL as first read is the yardstick: after the change the password must differ and the
      // rest must match it.
      TRedisUrl before, after;
      std::string error;
      ASSERT_TRUE(ParseRedisUrl(text, before, error)) << error;
      ASSERT_TRUE(ParseRedisUrl(RedisUrlWithPassword(text, password), after, error)) << error;
      EXPECT_EQ(after.Password, password);
      EXPECT_EQ(after.Where(), before.Where());
      EXPECT_EQ(after.User, before.User);
      EXPECT_EQ(after.Db, before.Db);
    }
}

TEST(RedisUrl, RefusesBadFormsWithoutShowingThePassword) {
  // Nearly every form carries the same password, so that each way of failing also shows whether
  // its message gives the password away. Ports 0 and 65536 lie just outside the valid range, "%4"
  // is half an escape, and an unknown option is refused rather than ignored.
  const char* const bad[] = {
      "",
      "http://cache.example",
      "redis:/cache.example",
      "redis://",
      "redis://:hunter2@",
      "redis://:hunter2@:6379",
      "redis://:hunter2@h:0",
      "redis://:hunter2@h:65536",
      "redis://:hunter2@h:63x9",
      "redis://:hunter2@h:",
      "redis://:hunter2@h/x",
      "redis://:hunter2@h/-1",
      "redis://hunter2@h",  // no ':' before the password
      "redis://user:@h",
      "redis://:hunter2%4@h",
      "redis://:hunter2@[::1",
      "redis://:hunter2@[::1]6379",
      "unix://",
      "unix://:hunter2@relative/r.sock",
      "unix://:hunter2@/tmp/r.sock?db=",
      "unix://:hunter2@/tmp/r.sock?timeout=1",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    TRedisUrl url;
    std::string error;
    EXPECT_FALSE(ParseRedisUrl(text, url, error));
    EXPECT_FALSE(error.empty());
    // Looks for "hunter" without its last character, so a password shown only in part is caught
    // too.
    EXPECT_EQ(error.find("hunter"), std::string::npos) << error;
    EXPECT_TRUE(url.Password.empty()) << "nothing of a refused URL is kept";
  }
}

TEST(RedisLink, RepliesOfEveryKindArriveInOrderOnTheCallersThread) {
  svctest::TRedisServer redis;
  ASSERT_TRUE(redis.Ready()) << redis.WhyNot();
  // Declared before the link and so destroyed after it: the link posts its replies here and must
  // not outlive the queue.
  TPostQueue loop;
  TRedisLink link;
  OpenOn(link, loop, UnixUrl(redis));

  // The length is given because the text holds a zero byte, where a plain literal would end.
  const std::string binary("a\0b\r\n\xff", 6);
  struct TCase {
    std::vector<std::string> Args;
    TRedisReply::TKind Kind;
    std::string Text;
    int64_t Integer;
  };
  // The order matters, as later commands build on earlier ones. INCR fails because "k" holds the
  // binary text set first, INCRBY counts from 0 on a missing key and gives -5, and RPUSH of "x"
  // and "" leaves a list of 2 that is read back below.
  const std::vector<TCase> cases = {
      {{"SET", "k", binary}, TRedisReply::rkStatus, "OK", 0},
      {{"GET", "k"}, TRedisReply::rkString, binary, 0},
      {{"GET", "missing"}, TRedisReply::rkNil, "", 0},
      {{"INCRBY", "n", "-5"}, TRedisReply::rkInteger, "", -5},
      {{"INCR", "k"}, TRedisReply::rkError, "ERR value is not an integer or out of range", 0},
      {{"RPUSH", "l", "x", ""}, TRedisReply::rkInteger, "", 2},
      {{"PING"}, TRedisReply::rkStatus, "PONG", 0},
  };
  const std::thread::id testThread = std::this_thread::get_id();
  std::vector<TRedisReply> replies;
  // All commands are sent before the loop first runs, so the replies are matched to them by
  // position alone.
  for (const TCase& c : cases)
    link.Command(c.Args, [&](const TRedisReply& r) {
      EXPECT_EQ(std::this_thread::get_id(), testThread);
      replies.push_back(r);
    });
  ASSERT_TRUE(loop.RunUntil([&] { return replies.size() == cases.size(); }));
  for (size_t i = 0; i < cases.size(); ++i) {
    // The remainder keeps the index in range: PING has one word, and 1 % 1 is 0, while longer
    // commands show their second word.
    SCOPED_TRACE(cases[i].Args[0] + " " + cases[i].Args[1 % cases[i].Args.size()]);
    EXPECT_EQ(replies[i].Kind, cases[i].Kind);
    EXPECT_EQ(replies[i].Text, cases[i].Text);
    EXPECT_EQ(replies[i].Integer, cases[i].Integer);
    // Only an error counts as a failure; nil for a missing key is still a good answer.
    EXPECT_EQ(replies[i].Ok(), cases[i].Kind != TRedisReply::rkError);
  }

  const TRedisReply list = Ask(link, loop, {"LRANGE", "l", "0", "-1"});
  ASSERT_EQ(list.Kind, TRedisReply::rkArray);
  ASSERT_EQ(list.Items.size(), 2u);
  EXPECT_EQ(list.Items[0].Text, "x");
  // An empty string is a value of its own and must not turn into nil.
  EXPECT_EQ(list.Items[1].Kind, TRedisReply::rkString);
  EXPECT_EQ(list.Items[1].Text, "");
}

TEST(RedisLink, TwentyThousandPipelinedCommandsAreAnsweredInOrder) {
  svctest::TRedisServer redis;
  ASSERT_TRUE(redis.Ready()) << redis.WhyNot();
  TPostQueue loop;
  TRedisLink link;
  OpenOn(link, loop, UnixUrl(redis));

  // The counter starts from nothing, so the i-th INCR must answer i, and a reply lost or swapped
  // shows in its number.
  constexpr int64_t Count = 20'000;
  int64_t answered = 0, outOfOrder = 0;
  for (int64_t i = 1; i <= Count; ++i)
    link.Command({"INCR", "counter"}, [&, i](const TRedisReply& r) {
      // Copied into the callback, unlike the rest, because the loop has moved on by the time the
      // reply comes. Mismatches are counted, so a single slip does not print thousands of
      // failures.
      if (r.Kind != TRedisReply::rkInteger || r.Integer != i) ++outOfOrder;
      ++answered;
    });
  ASSERT_TRUE(loop.RunUntil([&] { return answered == Count; }, 60s)) << answered << " answered";
  EXPECT_EQ(outOfOrder, 0);
}

TEST(RedisLink, MessagesReachTheSubscriberWhole) {
  svctest::TRedisServer redis;
  ASSERT_TRUE(redis.Ready()) << redis.WhyNot();
  TPostQueue loop;
  // Both links share one queue, so this thread alone runs the callbacks of either.
  TRedisLink publisher, subscriber;
  OpenOn(publisher, loop, UnixUrl(redis));
  OpenOn(subscriber, loop, UnixUrl(redis));

  // The second call adds a channel with a handler of its own.
  std::vector<std::string> first, second;
  subscriber.Subscribe({"room:A"}, [&](const std::string& channel, const std::string& message) {
    EXPECT_EQ(channel, "room:A");
    first.push_back(message);
  });
  subscriber.Subscribe({"room:B"}, [&](const std::string& channel, const std::string& message) {
    EXPECT_EQ(channel, "room:B");
    second.push_back(message);
  });
  // Both channels must be in place before the first message goes out, or the early ones would be
  // lost.
  ASSERT_TRUE(WaitForSubscribers(publisher, loop, "room:A", 1));
  ASSERT_TRUE(WaitForSubscribers(publisher, loop, "room:B", 1));

  // The hard cases: an empty message, one with line breaks, one with a zero byte and the
  // protocol's own line ending, and one of 1 MiB, which is unlikely to arrive in a single read.
  std::vector<std::string> sentA = {"", "mv 1 2\nmv 3 4\n", std::string("\0\r\n\xff", 4), std::string(1 << 20, 'z')};
  std::vector<std::string> sentB;
  // Odd numbers go to A and even ones to B, 250 each, so A carries 254 messages in all and B 250.
  for (int i = 0; i < 500; ++i) (i % 2 ? sentA : sentB).push_back("line " + std::to_string(i) + "\n");
  int64_t receivers = 0;
  for (const std::string& m : sentA)
    publisher.Command({"PUBLISH", "room:A", m}, [&](const TRedisReply& r) { receivers += r.Integer; });
  for (const std::string& m : sentB)
    publisher.Command({"PUBLISH", "room:B", m}, [&](const TRedisReply& r) { receivers += r.Integer; });

  ASSERT_TRUE(loop.RunUntil([&] { return first.size() == sentA.size() && second.size() == sentB.size(); }))
      << first.size() << " and " << second.size() << " received";
  // Compared as a plain truth value, so a mismatch does not print the 1 MiB message.
  EXPECT_TRUE(first == sentA);
  EXPECT_TRUE(second == sentB);
  // PUBLISH answers with the number of subscribers reached. Each message has exactly one, so the
  // sum is 254 + 250 = 504. These replies come over the other link and may arrive after the
  // messages themselves.
  ASSERT_TRUE(loop.RunUntil([&] { return receivers == static_cast<int64_t>(sentA.size() + sentB.size()); }));
}

TEST(RedisLink, LogsInSelectsItsDatabaseAndSaysWhyItCannot) {
  svctest::TRedisServer redis;
  ASSERT_TRUE(redis.Ready()) << redis.WhyNot();
  TPostQueue loop;
  // Opened while the server still has no password; a connection already let in stays so after the
  // password is set, which is why this link can be used again below.
  TRedisLink plain;
  OpenOn(plain, loop, UnixUrl(redis));
  ASSERT_TRUE(Ask(plain, loop, {"CONFIG", "SET", "requirepass", "sekrit-pw"}).Ok());

  struct TRefused {
    std::string Url;
    std::string Says;
  };
  // The first three reach the server and are turned down by it, the third only after a good login,
  // since a server has 16 databases unless set up otherwise. The last two find nobody listening,
  // and the message names the place but not the login.
  const TRefused refused[] = {
      {UnixUrl(redis, ":wrong-pw@"), "refused the login"},
      {UnixUrl(redis, "nobody:wrong-pw@"), "refused the login"},
      {UnixUrl(redis, ":sekrit-pw@", "?db=100000"), "refused database 100000"},
      {"unix://:wrong-pw@/nonexistent/redis.sock", "cannot reach Redis at /nonexistent/redis.sock"},
      {"redis://:wrong-pw@127.0.0.1:1", "cannot reach Redis at 127.0.0.1:1"},
  };
  for (const TRefused& r : refused) {
    SCOPED_TRACE(r.Url);
    TRedisLink link;
    std::string error;
    EXPECT_FALSE(link.Open(r.Url, loop.Post(), error));
    EXPECT_NE(error.find(r.Says), std::string::npos) << error;
    // Both passwords end in "-pw", so one search covers the wrong one and the right one.
    EXPECT_EQ(error.find("-pw"), std::string::npos) << error;
  }

  TRedisLink inDb5;
  OpenOn(inDb5, loop, UnixUrl(redis, "default:sekrit-pw@", "?db=5"));
  EXPECT_TRUE(Ask(inDb5, loop, {"SET", "where", "five"}).Ok());
  EXPECT_EQ(Ask(inDb5, loop, {"GET", "where"}).Text, "five");
  // The same key read through the first link, which stayed in database 0, shows that the other
  // link really switched.
  EXPECT_EQ(Ask(plain, loop, {"GET", "where"}).Kind, TRedisReply::rkNil) << "database 0 has no such key";

  inDb5.Close();
  // A command on a closed link still gets its callback, with this error, so a caller waiting for a
  // reply is not left waiting.
  const TRedisReply closed = Ask(inDb5, loop, {"PING"});
  EXPECT_FALSE(closed.Ok());
  EXPECT_EQ(closed.Text, "Redis link is not open");
}

TEST(RedisLink, SurvivesTheServerKilledAndStartedAgain) {
  svctest::TRedisServer redis;
  ASSERT_TRUE(redis.Ready()) << redis.WhyNot();
  TPostQueue loop;
  // Stands before the link, whose log handler writes to it, so it is still there when the link is
  // destroyed.
  std::vector<std::string> logged;
  TRedisLink link([&](const std::string& line) { logged.push_back(line); });
  // A second connection, needed to look at the server while the first one is held by a blocking
  // command.
  TRedisLink watcher;
  OpenOn(link, loop, UnixUrl(redis));
  OpenOn(watcher, loop, UnixUrl(redis));
  std::vector<bool> states;
  // Set after the link is open, so the list begins with the loss and not with the first
  // connection.
  link.OnState([&](bool up) { states.push_back(up); });
  std::vector<std::string> received;
  link.Subscribe({"node:1"}, [&](const std::string&, const std::string& m) { received.push_back(m); });
  ASSERT_TRUE(WaitForSubscribers(watcher, loop, "node:1", 1));

  // A command the server holds, and one queued behind it, when it dies.
  std::vector<TRedisReply> underWay;
  // With a timeout of 0, BLPOP waits without limit on a list that nobody fills. The PING after it
  // shares the connection and cannot be answered first.
  link.Command({"BLPOP", "never", "0"}, [&](const TRedisReply& r) { underWay.push_back(r); });
  link.Command({"PING"}, [&](const TRedisReply& r) { underWay.push_back(r); });
  bool blocked = false;
  for (int i = 0; i < 200 && !blocked; ++i) {
    // The server must be holding the command before it is killed, or the test might only show one
    // that was never received.
    blocked = Ask(watcher, loop, {"INFO", "clients"}).Text.find("blocked_clients:1") != std::string::npos;
    if (!blocked) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(blocked);
  redis.Kill();

  ASSERT_TRUE(loop.RunUntil([&] { return underWay.size() == 2; }));
  // The queued command fails like the one being held: neither is sent again, since the link cannot
  // know what the server had already done.
  for (const TRedisReply& r : underWay) {
    EXPECT_EQ(r.Kind, TRedisReply::rkError);
    EXPECT_EQ(r.Text, "Redis connection lost");
  }
  // Both connections have seen it go before it comes back.
  const auto sawLoss = [&](const std::string& side) {
    for (const std::string& line : logged)
      if (line.starts_with("Redis " + side + " connection lost")) return true;
    return false;
  };
  ASSERT_TRUE(loop.RunUntil([&] { return sawLoss("command") && sawLoss("subscriber"); }));
  // Fails at once with the same text, so a command given while the server is away does not run
  // later by surprise.
  const TRedisReply whileDown = Ask(link, loop, {"GET", "x"});
  EXPECT_EQ(whileDown.Text, "Redis connection lost") << "not kept for later";

  ASSERT_TRUE(redis.Restart()) << redis.WhyNot();
  ASSERT_TRUE(loop.RunUntil([&] { return !states.empty() && states.back(); }));
  // The link has two connections, yet it reports one loss and one return, not one for each.
  EXPECT_EQ(states, (std::vector<bool>{false, true}));
  // Up means subscribed again: a message published now arrives.
  EXPECT_EQ(Ask(link, loop, {"PUBLISH", "node:1", "after"}).Integer, 1);
  ASSERT_TRUE(loop.RunUntil([&] { return !received.empty(); }));
  EXPECT_EQ(received, std::vector<std::string>{"after"});
  EXPECT_EQ(Ask(link, loop, {"SET", "x", "1"}).Text, "OK");
}

TEST(RedisLink, AHungServerFailsCommandsInsteadOfHoldingThem) {
  svctest::TRedisServer redis;
  ASSERT_TRUE(redis.Ready()) << redis.WhyNot();
  TPostQueue loop;
  TRedisLink link;
  OpenOn(link, loop, UnixUrl(redis));
  std::vector<bool> states;
  link.OnState([&](bool up) { states.push_back(up); });

  // The server stops answering but its connection stays open, so nothing except the link's own
  // time limit can reveal the trouble.
  redis.Freeze(true);
  const TRedisReply hung = Ask(link, loop, {"PING"});
  // This text and not "no reply in time" shows that the link gave up by itself, before the loop's
  // limit ran out.
  EXPECT_EQ(hung.Text, "Redis connection lost");
  redis.Freeze(false);
  // At least two, not exactly two: the link may lose and regain the connection more than once, and
  // only the last state matters.
  ASSERT_TRUE(loop.RunUntil([&] { return states.size() >= 2 && states.back(); }));
  EXPECT_EQ(Ask(link, loop, {"PING"}).Text, "PONG");
}

TEST(RedisLink, RepliesNotYetDeliveredAreDroppedWithTheLink) {
  svctest::TRedisServer redis;
  ASSERT_TRUE(redis.Ready()) << redis.WhyNot();
  TPostQueue loop;
  // Lives outside the inner block, so a callback that wrongly ran after the link was gone could
  // still record it.
  bool called = false;
  {
    TRedisLink link;
    OpenOn(link, loop, UnixUrl(redis));
    link.Command({"PING"}, [&](const TRedisReply&) { called = true; });
    // Waits up to five seconds for the reply to reach the queue without running the loop, so that
    // it is still undelivered when the link goes.
    for (int i = 0; i < 1000 && loop.Waiting() == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(loop.Waiting(), 1u);
  }
  // The condition is never met and the limit is zero, so this runs what is waiting and returns.
  // The entry is still in the queue, but the callback behind it must stay silent.
  loop.RunUntil([] { return false; }, 0s);
  EXPECT_FALSE(called);
}

}  // namespace
