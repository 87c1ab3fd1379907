// The real vaskel-server under hostile clients while four copies of the
// program's own client play a whole game on it: connections that never
// finish their upgrade request, more connections from one address than it
// may hold, oversize messages, control characters and a flood of nonsense. The players must
// finish with every checksum agreeing, each attacker must be cut off in the
// way meant for it, and the server must give back every slot it counted and
// stay small.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ServerBot.h"
#include "ServerProcess.h"
#include "ServerTable.h"
#include "WsLink.h"
#include "WsProtocol.h"
#include "WsRawPeer.h"

namespace {

using namespace srvtest;

// The players come from 127.0.0.1; each attack from an address of its own.
constexpr const char* HalfOpenFrom = "127.0.0.2";
constexpr const char* CrowdFrom = "127.0.0.3";
constexpr const char* RudeFrom = "127.0.0.4";
constexpr int32_t PerAddress = 32;  // the server's default limit
constexpr int32_t HalfOpen = 100;
constexpr int32_t Crowd = 40;
constexpr int32_t Rude = 10;       // of each kind
constexpr int32_t Nonsense = 1000;  // lines of it, far beyond what the server lets pass
constexpr int64_t MaxPeakKb = 256 * 1024;  // far above what the server needs here



// Whether the server has closed the connection: reads (and drops) what is
// there until the end, or until nothing comes before the deadline.

const std::string Hello = "hello " + std::to_string(HelloNumber) + " " + GameVersion + " Mallory";

// A masked text frame header that announces 64 KiB, with only a little of
// the payload after it: the server must refuse on the length alone.
std::string OversizeFrameStart() {
  std::string f("\x81\xFF\0\0\0\0\0\1\0\0mask", 14);
  f.append(100, 'x');
  return f;
}

int64_t PeakKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6));
  return -1;
}

std::string HealthJson(int32_t port) {
  const int fd = ConnectLoopback(port, "127.0.0.1");
  if (fd < 0 || !SendAll(fd, "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")) return "";
  std::string r;
  char buf[4096];
  const auto deadline = SteadyClock::now() + Patience;
  for (ssize_t n; WaitFor(fd, POLLIN, deadline) && (n = recv(fd, buf, sizeof buf, 0)) > 0;)
    r.append(buf, static_cast<size_t>(n));
  close(fd);
  return r.substr(std::min(r.size(), r.find("\r\n\r\n") + 4));
}

TEST(ServerUnderAttack, PlayersFinishWhileAttackersAreCutOff) {
  TServerProcess server({"--pace-ms", "0", "--seed-base", "41", "--handshake-ms", "1000"});
  ASSERT_GT(server.Port, 0);

  // Connections that start an upgrade request and never finish it: those
  // beyond the address's limit are closed at once, the rest when their
  // handshake time is up.
  std::vector<int> halfOpen;
  for (int32_t i = 0; i < HalfOpen; ++i) {
    const int fd = ConnectLoopback(server.Port, HalfOpenFrom);
    ASSERT_GE(fd, 0);
    SendAll(fd, "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    halfOpen.push_back(fd);
  }

  TTable table;
  for (int32_t i = 0; i < 4; ++i)
    table.Bots.push_back(std::make_unique<TServerBot>(std::make_unique<TWsLink>(), 500 + i));
  ASSERT_TRUE(table.Enter(0, server.Port, "create"));
  const std::string code = table.Bots[0]->Client.RoomCode;
  table.Bots[0]->Client.Configure({4, 0, 31, 1, 0, false});
  for (int32_t i = 1; i < 4; ++i) ASSERT_TRUE(table.Enter(i, server.Port, "join " + code));
  ASSERT_TRUE(table.StepUntil([&] { return table.Bots[3]->Client.SeatMark(3) == "+"; }));
  table.Bots[0]->Client.StartGame();
  TServerBot& first = *table.Bots[0];
  ASSERT_TRUE(table.StepUntil([&] { return first.Applied > 20; }));

  // While the game goes on: a crowd from one address, then rude messages.
  std::vector<std::unique_ptr<TWsPeer>> crowd;
  int32_t admitted = 0, turnedAway = 0;
  for (int32_t i = 0; i < Crowd; ++i) {
    crowd.push_back(std::make_unique<TWsPeer>());
    ASSERT_TRUE(crowd.back()->Open(server.Port, 0, CrowdFrom)) << i;
    crowd.back()->Say(Hello);
    const std::string answer = crowd.back()->NextEvent();
    if (answer == "text:ok") ++admitted;
    if (answer.starts_with("text:err ") && crowd.back()->NextEvent() == "close:1008") ++turnedAway;
    table.Step();
  }
  EXPECT_EQ(admitted, PerAddress);
  EXPECT_EQ(turnedAway, Crowd - PerAddress);

  struct TRudeness {
    std::string Bytes;
    std::string Close;
  };
  const TRudeness rudeness[] = {
      {OversizeFrameStart(), "close:1009"},
      {WsClientFrame(woText, "say hi\x01there"), "close:1008"},
  };
  for (const TRudeness& r : rudeness) {
    for (int32_t i = 0; i < Rude; ++i) {
      TWsPeer peer;
      ASSERT_TRUE(peer.Open(server.Port, 0, RudeFrom));
      peer.Say(Hello);
      ASSERT_EQ(peer.NextEvent(), "text:ok");
      SendAll(peer.Fd, r.Bytes);
      EXPECT_EQ(peer.NextEvent(), r.Close) << r.Close;
      table.Step();
    }
  }
  crowd.clear();

  // Nonsense as fast as it can be sent: refused line by line for a while,
  // then the connection is closed.
  {
    TWsPeer flood;
    ASSERT_TRUE(flood.Open(server.Port, 0, RudeFrom));
    flood.Say(Hello);
    ASSERT_EQ(flood.NextEvent(), "text:ok");
    std::string lines;
    for (int32_t i = 0; i < Nonsense; ++i) lines += WsClientFrame(woText, "xyzzy");
    SendAll(flood.Fd, lines);
    int32_t refused = 0;
    std::string event = flood.NextEvent();
    for (; event.starts_with("text:err "); event = flood.NextEvent()) ++refused;
    EXPECT_EQ(event, "close:1008");
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, Nonsense);
  }

  ASSERT_TRUE(table.StepUntil([&] {
    for (auto& b : table.Bots)
      if (!b->Game.Over()) return false;
    return true;
  })) << "moves: " << first.Applied;
  for (size_t i = 0; i < table.Bots.size(); ++i) {
    const TServerBot& b = *table.Bots[i];
    EXPECT_EQ(b.Faults, 0) << "client " << i << ": " << b.FirstFault;
    EXPECT_EQ(b.Game.Checksum(), first.Game.Checksum()) << "client " << i;
    EXPECT_EQ(b.Applied, first.Applied) << "client " << i;
  }

  const auto deadline = SteadyClock::now() + Patience;
  int32_t cut = 0;
  for (const int fd : halfOpen) {
    cut += ClosedBy(fd, deadline);
    close(fd);
  }
  EXPECT_EQ(cut, HalfOpen) << "half-open connections still held";

  // Every slot is given back: only the players count, and each attacking
  // address may come in again.
  std::string health;
  while (SteadyClock::now() < deadline && health.find("\"connections\":4,") == std::string::npos)
    health = HealthJson(server.Port);
  EXPECT_NE(health.find("\"connections\":4,"), std::string::npos) << health;
  for (const char* from : {HalfOpenFrom, CrowdFrom, RudeFrom}) {
    TWsPeer again;
    ASSERT_TRUE(again.Open(server.Port, 0, from)) << from;
    again.Say(Hello);
    EXPECT_EQ(again.NextEvent(), "text:ok") << from;
  }

  const int64_t peak = PeakKb(server.Child.Id());
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, MaxPeakKb);
}

}  // namespace
