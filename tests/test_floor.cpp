// vaskel-floor over real sockets on 127.0.0.1: its groups of four in the
// order the connections arrive, its answers to what is not a line for the
// group, its refusal of what is not a WebSocket upgrade, and its end on
// SIGTERM.
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <string>
#include <utility>

#include "ServerProcess.h"
#include "WsRawPeer.h"

namespace {

using namespace srvtest;

struct TFloorProcess {
  TFloorProcess() : Child(VASKEL_FLOOR_PATH, {"--port", "0"}, true) {
    const std::string line = Child.ReadLine();
    EXPECT_TRUE(line.starts_with("LISTENING ")) << "first line: " << line;
    if (line.starts_with("LISTENING ")) Port = std::stoi(line.substr(10));
  }
  TChild Child;
  int32_t Port = 0;
};

// Everything the floor sends on the connection until it ends it.
std::string AllUntilClosed(int fd) {
  std::string all;
  char buf[4096];
  const auto deadline = SteadyClock::now() + Patience;
  while (WaitFor(fd, POLLIN, deadline)) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN)) return all;
    if (n > 0) all.append(buf, static_cast<size_t>(n));
  }
  return all + "(still open)";
}

TEST(Floor, ALineReachesTheFourOfItsSendersGroupAndNoOneElse) {
  TFloorProcess floor;
  // One after the other, so that the order of arrival is ours: peers 0-3
  // make the first group, 4-7 the second.
  std::array<TWsPeer, 8> peers;
  for (TWsPeer& p : peers) ASSERT_TRUE(p.Open(floor.Port));
  const struct {
    size_t Sender;
    std::string Line;
  } cases[] = {
      {0, "mv 0 0 m 3 1 9 7 1 45 -1 -1836473921"},
      {6, "mv 1 1 d 2 417"},
      {3, ""},
      {5, std::string(126, 'x')},  // the 16-bit length form
      {1, std::string(1024, 'y')},  // the longest line of the game
  };
  for (const auto& c : cases) {
    const size_t group = c.Sender / 4, other = 1 - group;
    ASSERT_TRUE(peers[c.Sender].Say(c.Line));
    for (size_t i = 4 * group; i < 4 * group + 4; ++i)
      EXPECT_EQ(peers[i].NextEvent(), "text:" + c.Line) << "from " << c.Sender << " to " << i;
    // Had the line gone to the other group too, it would come before this.
    ASSERT_TRUE(peers[4 * other].Say("mark"));
    for (size_t i = 4 * other; i < 4 * other + 4; ++i)
      EXPECT_EQ(peers[i].NextEvent(), "text:mark") << "from " << c.Sender << ", seen by " << i;
  }
}

// Each on a connection of its own, which no other line reaches: a ping gets
// its pong and the connection goes on; a close, a frame longer than the
// floor holds and a frame without a mask end it with a close of their own.
TEST(Floor, WhatIsNotALineGetsItsOwnAnswer) {
  TFloorProcess floor;
  const struct {
    std::string Frame;
    int32_t Opcode;
    std::string Payload;
    bool Ends;
  } cases[] = {
      {WsClientFrame(woPing, "are you there"), woPong, "are you there", false},
      {WsClientFrame(woClose, "\x03\xE8"), woClose, "\x03\xE8", true},
      {WsClientFrame(woText, std::string(5000, 'z')), woClose, "\x03\xF1", true},
      {"\x81\x02hi", woClose, "\x03\xEA", true},
  };
  for (const auto& c : cases) {
    TWsPeer peer;
    ASSERT_TRUE(peer.Open(floor.Port));
    ASSERT_TRUE(peer.SendRaw(c.Frame));
    EXPECT_EQ(peer.NextFrame(), std::make_pair(c.Opcode, c.Payload)) << testing::PrintToString(c.Frame.substr(0, 8));
    if (c.Ends) {
      EXPECT_EQ(peer.NextEvent(), "end");
    } else {
      ASSERT_TRUE(peer.Say("still open"));
      EXPECT_EQ(peer.NextEvent(), "text:still open");
    }
  }
}

TEST(Floor, RefusesWhatIsNotAnUpgradeAndServesOnAfterIt) {
  TFloorProcess floor;
  const std::string proper = WsUpgradeRequest("127.0.0.1", floor.Port, "/ws", false, WsNewKey());
  const std::string version13 = "Sec-WebSocket-Version: 13";
  std::string oldVersion = proper;
  oldVersion.replace(oldVersion.find(version13), version13.size(), "Sec-WebSocket-Version: 8");
  const std::string requests[] = {
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      WsUpgradeRequest("127.0.0.1", floor.Port, "/ws", false, "not a key"),
      oldVersion,
      "POST" + proper.substr(3),
      "hello\r\n\r\n",
      std::string(5000, 'G'),  // no end of the header within what it takes
  };
  for (const std::string& request : requests) {
    const int fd = ConnectLoopback(floor.Port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, request));
    const std::string answer = AllUntilClosed(fd);
    close(fd);
    if (request.size() < 5000) {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << request << "\n" << answer;
    }
    EXPECT_FALSE(answer.ends_with("(still open)")) << request;
  }
  TWsPeer peer;
  ASSERT_TRUE(peer.Open(floor.Port));
  ASSERT_TRUE(peer.Say("still here"));
  EXPECT_EQ(peer.NextEvent(), "text:still here");
}

TEST(Floor, EndsOnSigtermWithItsConnectionsOpen) {
  TFloorProcess floor;
  std::array<TWsPeer, 2> peers;
  for (TWsPeer& p : peers) ASSERT_TRUE(p.Open(floor.Port));
  floor.Child.Signal(SIGTERM);
  EXPECT_EQ(floor.Child.WaitExit(), 0) << floor.Child.Err;
  for (TWsPeer& p : peers) EXPECT_EQ(p.NextEvent(), "end");
  EXPECT_LT(ConnectLoopback(floor.Port), 0) << "still listening";
}

}  // namespace
