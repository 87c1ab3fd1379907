// The WebSocket link and the online client against a server that misbehaves:
// floods of frames, pings it never lets us answer, silence at every stage of
// a connection, and a close frame. The scripted peer listens on 127.0.0.1;
// time limits are shortened so that each case takes well under a second.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "DravClient.h"
#include "WsTestPeer.h"

namespace {

using namespace wstest;
using namespace std::chrono_literals;

// Limits short enough for a test: for a peer that never answers, and for
// one that answers but stops reading (the peer's own answers then do not
// race the shorter limits).
TLinkTimeouts SilentPeerLimits() {
  TLinkTimeouts t;
  t.ConnectMs = 300;
  t.HandshakeMs = 300;
  return t;
}

TLinkTimeouts StalledPeerLimits() {
  TLinkTimeouts t;
  t.SendMs = 1500;
  return t;
}

// Writes the same bytes over and over from a thread of its own until the
// link drops the connection or the cap is reached.
class TFlood {
public:
  TFlood(TScriptServer& srv, std::string unit, size_t cap)
      : Thread([&srv, unit = std::move(unit), cap, this] {
          std::string block;
          while (block.size() < 64 * 1024) block += unit;
          while (Sent < cap && srv.TryWrite(block)) Sent += block.size();
          Done = true;
        }) {}
  ~TFlood() { Thread.join(); }
  std::atomic<size_t> Sent{0};
  std::atomic<bool> Done{false};

private:
  std::thread Thread;
};

// ---------------------------------------------------------------------------
// What the link holds for the main thread is bounded.

std::string TinyFrames(size_t n) {
  std::string bytes;
  for (size_t i = 0; i < n; ++i) bytes += Bytes({0x81, 0x01, 'x'});
  return bytes;
}

TEST(WsHostile, UnreadTextIsHeldUpToTheBoundAndNoFurther) {
  TWsLink link;
  TRecorder rec(link);
  TScriptServer srv;
  ASSERT_NO_FATAL_FAILURE(OpenScripted(link, srv, rec));
  // What one line costs the link, overhead included.
  constexpr size_t first = 10000;
  ASSERT_NO_FATAL_FAILURE(WriteAndSync(srv, TinyFrames(first)));
  const size_t perLine = link.UnreadBytes() / first;
  ASSERT_EQ(link.UnreadBytes(), first * perLine);
  ASSERT_GT(perLine, 1u) << "a line of one byte costs more than its byte";

  // Filled to the bound exactly, the connection stays.
  const size_t fit = TWsLink::MaxUnreadBytes / perLine;
  ASSERT_NO_FATAL_FAILURE(WriteAndSync(srv, TinyFrames(fit - first)));
  EXPECT_EQ(link.UnreadBytes(), fit * perLine);

  // One more line and it ends, letting go of what it held.
  srv.Write(TinyFrames(1));
  ASSERT_TRUE(srv.WaitEof());
  EXPECT_EQ(link.UnreadBytes(), 0u);
  ASSERT_TRUE(PollForEvents(rec, 1));
  PollIdle(link);
  EXPECT_EQ(rec.Events, std::vector<std::string>{"closed:The server sent too much at once."});
}

TEST(WsHostile, FloodOfTinyFramesIsCutOffAtTheBound) {
  TWsLink link;
  TRecorder rec(link);
  TScriptServer srv;
  ASSERT_NO_FATAL_FAILURE(OpenScripted(link, srv, rec));
  size_t most = 0;
  {
    TFlood flood(srv, Bytes({0x81, 0x01, 'x'}), 64u << 20);
    const auto deadline = SteadyClock::now() + Patience;
    while (!flood.Done && SteadyClock::now() < deadline) most = std::max(most, link.UnreadBytes());
    ASSERT_TRUE(flood.Done) << "the link never dropped the flood";
    EXPECT_LT(flood.Sent, size_t{64u << 20});
  }
  EXPECT_LE(most, TWsLink::MaxUnreadBytes);
  ASSERT_TRUE(PollForEvents(rec, 1));
  PollIdle(link);
  EXPECT_EQ(rec.Events, std::vector<std::string>{"closed:The server sent too much at once."});
}

TEST(WsHostile, PollHandsOverABoundedBatchAndTheEndAfterTheLastLine) {
  const struct {
    const char* Name;
    size_t Count;
    size_t Size;
    size_t PerPoll;  // lines handed over by a full Poll
  } cases[] = {
      {"short lines", 2000, 6, TWsLink::MaxLinesPerPoll},
      {"long lines", 9, 65535, TWsLink::MaxBytesPerPoll / 65535},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TWsLink link;
    TRecorder rec(link);
    TScriptServer srv;
    ASSERT_NO_FATAL_FAILURE(OpenScripted(link, srv, rec));
    std::string bytes;
    std::vector<std::string> expected;
    for (size_t i = 0; i < c.Count; ++i) {
      std::string line = std::to_string(i);
      line.resize(c.Size, '.');
      bytes += Text(line);
      expected.push_back("line:" + line);
    }
    expected.push_back("closed:The server closed the connection.");
    ASSERT_NO_FATAL_FAILURE(WriteAndSync(srv, bytes));
    srv.Write(CloseFrame());
    ASSERT_TRUE(srv.WaitEof());  // the link has read it all
    std::vector<size_t> batches;
    while (link.State == lsOpen && batches.size() <= c.Count) {
      const size_t before = rec.Events.size();
      link.Poll();
      batches.push_back(rec.Events.size() - before);
    }
    EXPECT_TRUE(rec.Events == expected) << "every line once, in order, then the end";
    for (size_t i = 0; i + 1 < batches.size(); ++i) EXPECT_EQ(batches[i], c.PerPoll) << "poll " << i;
    EXPECT_LE(batches.back(), c.PerPoll + 1);
  }
}

// ---------------------------------------------------------------------------
// The main thread never waits for the network.

TEST(WsHostile, PingFloodNeverHoldsUpASendAndEndsTheConnection) {
  TWsLink link;
  link.Timeouts = StalledPeerLimits();
  TRecorder rec(link);
  TScriptServer srv;
  ASSERT_NO_FATAL_FAILURE(OpenScripted(link, srv, rec));
  // The peer pings and never reads a byte: the pongs fill both sockets'
  // buffers and then the link's own queue.
  TFlood flood(srv, Ping(Pattern(125)), 256u << 20);
  auto slowest = SteadyClock::duration::zero();
  const auto deadline = SteadyClock::now() + Patience;
  while (link.State == lsOpen && SteadyClock::now() < deadline) {
    const auto t0 = SteadyClock::now();
    link.Send("say is anybody there");
    slowest = std::max(slowest, SteadyClock::now() - t0);
    link.Poll();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_LT(slowest, std::chrono::milliseconds(link.Timeouts.SendMs));
  ASSERT_EQ(rec.Events.size(), 1u);
  EXPECT_EQ(rec.Events[0], "closed:The server stopped reading what this program sends.");
}

TEST(WsHostile, ServerThatStopsReadingEndsTheConnectionAfterTheSendTime) {
  TWsLink link;
  link.Timeouts = StalledPeerLimits();
  TRecorder rec(link);
  TScriptServer srv;
  srv.SetReceiveBuffer(4096);
  ASSERT_NO_FATAL_FAILURE(OpenScripted(link, srv, rec));
  // The sockets' buffers fill (the kernel may grow them for a while), then
  // the link's own queue; it is kept at half its bound, so only the send
  // time can end the connection.
  const std::string line(1000, 'z');
  auto slowest = SteadyClock::duration::zero();
  const auto deadline = SteadyClock::now() + Patience;
  while (rec.Events.empty() && SteadyClock::now() < deadline) {
    link.Poll();
    if (link.UnsentBytes() < TWsLink::MaxUnsentBytes / 2) {
      const auto t0 = SteadyClock::now();
      link.Send(line);
      slowest = std::max(slowest, SteadyClock::now() - t0);
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  EXPECT_LT(slowest, std::chrono::milliseconds(link.Timeouts.SendMs));
  EXPECT_EQ(rec.Events, std::vector<std::string>{"closed:The server stopped reading what this program sends."});
}

// ---------------------------------------------------------------------------
// Silence.

TEST(WsHostile, SilentServerAtEachStageOfConnecting) {
  const std::string late = "closed:The server did not answer in time.";
  const struct {
    const char* Name;
    bool Secure;
    std::function<void(TScriptServer&)> Peer;  // what it does before it falls silent
    std::function<std::string(int32_t port)> Event;
  } cases[] = {
      {"no TLS handshake", true, [](TScriptServer& s) { s.AcceptOnly(); },
       [](int32_t port) { return "closed:" + SecureFailure("127.0.0.1", port, "the server did not answer in time"); }},
      {"no answer to the upgrade", false, [](TScriptServer& s) { s.Accept(); },
       [&](int32_t) { return late; }},
      {"half a status line", false,
       [](TScriptServer& s) {
         s.Accept();
         s.Write("HTTP/1.1 101 Swi");
       },
       [&](int32_t) { return late; }},
      {"the header without its blank line", false,
       [](TScriptServer& s) {
         s.Accept();
         const std::string r = s.Accepting();
         s.Write(r.substr(0, r.size() - 2));
       },
       [&](int32_t) { return late; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TWsLink link;
    link.Timeouts = SilentPeerLimits();
    TRecorder rec(link);
    TScriptServer srv;
    link.Connect("127.0.0.1", srv.Port, "/ws", c.Secure);
    c.Peer(srv);
    ASSERT_TRUE(PollForEvents(rec, 1));
    PollIdle(link);
    EXPECT_EQ(rec.Events, std::vector<std::string>{c.Event(srv.Port)});
    EXPECT_TRUE(srv.WaitEof()) << "the attempt let go of the connection";
  }
}

// A listener whose queue is full drops further connection requests, so the
// TCP connection itself never completes.
TEST(WsHostile, SilentServerBeforeTheConnectionIsMade) {
  TScriptServer full;
  const int first = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(full.Port));
  ASSERT_EQ(connect(first, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 8; ++i) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(s);
  }
  TWsLink link;
  link.Timeouts = SilentPeerLimits();
  TRecorder rec(link);
  link.Connect("127.0.0.1", full.Port, "/ws", false);
  ASSERT_TRUE(PollForEvents(rec, 1));
  close(first);
  for (int s : fillers) close(s);
  const std::string where = "closed:Cannot reach 127.0.0.1:" + std::to_string(full.Port) + " [127.0.0.1] (";
  ASSERT_EQ(rec.Events.size(), 1u);
  EXPECT_EQ(rec.Events[0].substr(0, where.size()), where) << rec.Events[0];
  EXPECT_NE(rec.Events[0].find("timed out"), std::string::npos) << rec.Events[0];
}

TEST(WsHostile, OpenLinkThatFallsSilentEndsWithAReason) {
  TWsLink link;
  TRecorder rec(link);
  TScriptServer srv;
  uint64_t now = 1000;
  link.Clock = [&] { return now; };
  ASSERT_NO_FATAL_FAILURE(OpenScripted(link, srv, rec));
  const uint64_t silence = static_cast<uint64_t>(link.Timeouts.SilenceMs);
  now += silence;
  link.Poll();
  EXPECT_EQ(link.State, lsOpen) << "exactly the limit is not yet too long";
  EXPECT_EQ(srv.ReadFrame().Payload, "ping");  // the keep-alive, due long since

  // Anything at all that arrives counts, a ping as much as a line.
  ASSERT_NO_FATAL_FAILURE(WriteAndSync(srv, ""));
  link.Poll();
  const uint64_t heard = now;
  now = heard + silence;
  link.Poll();
  EXPECT_EQ(link.State, lsOpen);
  now = heard + silence + 1;
  link.Poll();
  EXPECT_EQ(rec.Events, std::vector<std::string>{"closed:The server stopped answering."});
  EXPECT_TRUE(srv.WaitEof());
}

// ---------------------------------------------------------------------------
// The client over a real link: a close frame reads as a sentence.

TEST(WsHostile, CloseFrameDuringTheHelloGivesTheClientANotice) {
  const struct {
    std::string Close;
    std::string Notice;
  } cases[] = {
      {Frame(0x88, Bytes({0x03, 0xE9})),
       "Could not connect to the server: The server is shutting down or restarting."},
      {Frame(0x88, Bytes({0x03, 0xF0}) + "Too many connections from your address."),
       "Could not connect to the server: The server closed the connection: Too many connections from your "
       "address."},
      {Frame(0x88, ""), "Could not connect to the server: The server closed the connection."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Notice);
    TScriptServer srv;
    TDravClient client(std::make_unique<TWsLink>());
    client.Connect("127.0.0.1", srv.Port, "/ws", false, "Ann", "create");
    srv.Accept();
    srv.Write(srv.Accepting());
    const auto deadline = SteadyClock::now() + Patience;
    while (client.Phase == cpConnecting && SteadyClock::now() < deadline) {
      client.Poll();
      std::this_thread::sleep_for(1ms);
    }
    const TClientFrame hello = srv.ReadFrame();
    EXPECT_EQ(hello.Payload, "hello 4 " + std::string(GameVersion) + " Ann");
    srv.Write(c.Close);
    while (client.Phase != cpOffline && SteadyClock::now() < deadline) {
      client.Poll();
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(client.Phase, cpOffline);
    EXPECT_EQ(client.Notice, c.Notice);
  }
}

}  // namespace
