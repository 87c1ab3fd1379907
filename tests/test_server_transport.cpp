// The game server's command line, and the real vaskel-server binary over
// sockets on 127.0.0.1: HTTP paths, the message rules, pings, the drop of a
// peer that stops reading, and the shutdown on SIGTERM/SIGINT.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ServerProcess.h"
#include "ServerSettings.h"
#include "VaskelVersion.h"
#include "WsProtocol.h"
#include "WsRawPeer.h"

namespace {

using namespace srvtest;

constexpr int32_t WoBinary = 2;

// ---------------------------------------------------------------------------
// Raw sockets to the server.



// One HTTP exchange: everything the server wrote before it closed.
std::string HttpExchange(int32_t port, const std::string& request) {
  const auto deadline = SteadyClock::now() + Patience;
  const int fd = ConnectLoopback(port);
  SendAll(fd, request, deadline);
  std::string response;
  char buf[4096];
  while (WaitFor(fd, POLLIN, deadline)) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    response.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return response;
}

std::string HealthJson(int32_t port) {
  const std::string r = HttpExchange(port, "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const size_t body = r.find("\r\n\r\n");
  return body == std::string::npos ? "" : r.substr(body + 4);
}

const std::string Version = VaskelVersion;
const std::string Hello = "hello 4 " + Version + " Ann";

// ---------------------------------------------------------------------------

TEST(ServerCommandLine, AcceptsOptionsInBothForms) {
  struct TRow {
    std::vector<const char*> Args;
    std::function<bool(const TServerSettings&)> Holds;
  };
  const TRow rows[] = {
      {{}, [](const TServerSettings& s) { return s.ListenHost == "127.0.0.1" && s.ListenPort == 8765 && !s.SeedBase; }},
      {{"--listen", "0.0.0.0:9000"}, [](const TServerSettings& s) { return s.ListenHost == "0.0.0.0" && s.ListenPort == 9000; }},
      {{"--listen=[::1]:0"}, [](const TServerSettings& s) { return s.ListenHost == "::1" && s.ListenPort == 0; }},
      {{"--idle-ms=500", "--pace-ms", "0"}, [](const TServerSettings& s) { return s.IdleMs == 500 && s.PaceMs == 0; }},
      {{"--max-watchers", "0", "--max-rooms=7"}, [](const TServerSettings& s) { return s.MaxWatchers == 0 && s.MaxRooms == 7; }},
      {{"--seed-base", "18446744073709551615"}, [](const TServerSettings& s) { return s.SeedBase == UINT64_MAX; }},
      {{"--chat-lines", "3", "--chat-lines", "9"}, [](const TServerSettings& s) { return s.ChatLines == 9; }},
      {{"--room-idle-ms", "1000000000000"}, [](const TServerSettings& s) { return s.RoomIdleMs == 1000000000000; }},
      {{}, [](const TServerSettings& s) { return s.TlsCertPath.empty() && s.TlsKeyPath.empty(); }},
      {{"--tls-cert", "c.pem", "--tls-key=k.pem"},
       [](const TServerSettings& s) { return s.TlsCertPath == "c.pem" && s.TlsKeyPath == "k.pem"; }},
  };
  for (const TRow& row : rows) {
    std::vector<const char*> argv{"vaskel-server"};
    argv.insert(argv.end(), row.Args.begin(), row.Args.end());
    const TParsedCommandLine r = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    const std::string shown = argv.size() > 1 ? argv[1] : "(none)";
    EXPECT_TRUE(r.Run) << shown << ": " << r.Message;
    EXPECT_TRUE(row.Holds(r.Settings)) << shown;
  }
}

TEST(ServerCommandLine, RefusesWithAHint) {
  const std::vector<std::vector<const char*>> rows = {
      {"--db"}, {"--db="}, {"--tls-cert=a.pem"}, {"--tls-key", "a.key"}, {"--tls-cert=", "--tls-key=a.key"},
      {"--tls-cert", "a.pem", "--tls-key"},       {"stray"},            {"-h"},
      {"--idle-ms", "0"},   {"--idle-ms", "+5"},  {"--idle-ms", "5ms"}, {"--idle-ms", ""},
      {"--idle-ms", " 5"},  {"--pace-ms", "-1"},  {"--max-rooms", "99999999999"},
      {"--seed-base", "18446744073709551616"},    {"--listen"},         {"--listen", "127.0.0.1"},
      {"--help=yes"},       {"--version=1"},      {"--idle-ms", "0", "--help"},
  };
  for (const auto& args : rows) {
    std::vector<const char*> argv{"vaskel-server"};
    argv.insert(argv.end(), args.begin(), args.end());
    const TParsedCommandLine r = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_FALSE(r.Run) << args[0];
    EXPECT_EQ(r.ExitCode, 2) << args[0];
    EXPECT_NE(r.Message.find("--help"), std::string::npos) << r.Message;
  }
}

TEST(ServerCommandLine, HelpListsEveryOption) {
  const char* argv[] = {"vaskel-server", "--idle-ms", "5", "--help"};
  const TParsedCommandLine r = ParseCommandLine(4, argv);
  EXPECT_FALSE(r.Run);
  EXPECT_EQ(r.ExitCode, 0);
  for (const char* option : {"--listen", "--pace-ms", "--away-grace-ms", "--idle-ms", "--ping-interval-ms",
                             "--chat-lines-per-addr", "--code-failures", "--code-window-ms", "--lockout-ms",
                             "--entries-per-minute", "--max-addresses", "--request-budget", "--request-window-ms",
                             "--clock-second-ms", "--room-idle-ms", "--seed-base", "--creates-per-hour",
                             "--chat-lines", "--chat-window-ms", "--conns-per-addr", "--max-rooms", "--max-watchers",
                             "--tls-cert", "--tls-key", "--help", "--version"})
    EXPECT_NE(r.Message.find(std::string(option) + " "), std::string::npos) << option;
  EXPECT_NE(r.Message.find("127.0.0.1:8765"), std::string::npos);
}

TEST(ServerCommandLine, ListenAddress) {
  struct TRow {
    std::string Text;
    bool Ok;
    std::string Host;
    int32_t Port;
  };
  const TRow rows[] = {
      {"127.0.0.1:8765", true, "127.0.0.1", 8765}, {"localhost:0", true, "localhost", 0},
      {"[::1]:80", true, "::1", 80},               {"[::]:65535", true, "::", 65535},
      {"game-1.example.org:443", true, "game-1.example.org", 443},
      {"127.0.0.1:65536", false, "", 0},           {"127.0.0.1:", false, "", 0},
      {":8765", false, "", 0},                     {"127.0.0.1", false, "", 0},
      {"::1:80", false, "", 0},                    {"[::1]", false, "", 0},
      {"[]:80", false, "", 0},                     {"host:+80", false, "", 0},
      {"host:80 ", false, "", 0},                  {"ho st:80", false, "", 0},
      {"[::1x]:80", false, "", 0},                 {"[127.0.0.1]:80", false, "", 0},
  };
  for (const TRow& row : rows) {
    std::string host = "unchanged";
    int32_t port = -1;
    EXPECT_EQ(ParseListenAddress(row.Text, host, port), row.Ok) << row.Text;
    if (row.Ok) {
      EXPECT_EQ(host, row.Host) << row.Text;
      EXPECT_EQ(port, row.Port) << row.Text;
    } else {
      EXPECT_EQ(host, "unchanged") << row.Text;
    }
  }
}

// ---------------------------------------------------------------------------

TEST(ServerProgram, AnswersOnTheRightStreamWithTheRightCode) {
  struct TRow {
    std::vector<std::string> Args;
    int Exit;
    std::string Out;  // found in stdout
    std::string Err;  // found in stderr
  };
  const TRow rows[] = {
      {{"--version"}, 0, "vaskel-server " + Version + "\n", ""},
      {{"--help"}, 0, "--max-watchers", ""},
      {{"--bogus"}, 2, "", "unknown option '--bogus'"},
      {{"--idle-ms", "0"}, 2, "", "--idle-ms"},
      {{"--listen", "nowhere"}, 2, "", "--listen"},
  };
  for (const TRow& row : rows) {
    TChild child(row.Args, true);
    EXPECT_EQ(child.WaitExit(), row.Exit) << row.Args[0];
    EXPECT_NE(child.Out.find(row.Out), std::string::npos) << row.Args[0] << ": " << child.Out;
    EXPECT_NE(child.Err.find(row.Err), std::string::npos) << row.Args[0] << ": " << child.Err;
    EXPECT_EQ(row.Exit == 0 ? child.Err : child.Out, "") << row.Args[0];
  }
}

TEST(ServerProgram, AnAddressInUseEndsWithCode1) {
  TServerProcess first;
  const std::string where = "127.0.0.1:" + std::to_string(first.Port);
  TChild second({"--listen", where, "--db", ":memory:"}, true);
  EXPECT_EQ(second.WaitExit(), 1);
  EXPECT_NE(second.Err.find("cannot listen on " + where), std::string::npos) << second.Err;
  EXPECT_EQ(second.Out.find("LISTENING"), std::string::npos);
}

TEST(ServerTransport, HttpPaths) {
  TServerProcess server;
  const std::string upgradeHeaders =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n\r\n";
  struct TRow {
    std::string Request;
    std::vector<std::string> Expected;  // each found in the response; none: closed unanswered
  };
  const TRow rows[] = {
      {"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n",
       {"HTTP/1.1 200 ", "Content-Type: application/json", "\r\n\r\n{\"rooms\":0,\"connections\":0,"}},
      {"GET /healthz?full=1 HTTP/1.0\r\n\r\n", {"HTTP/1.0 200 ", "\"games_running\":"}},
      {"GET /nope HTTP/1.1\r\nHost: x\r\n\r\n", {"HTTP/1.1 404 "}},
      {"POST /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", {"HTTP/1.1 404 "}},
      {"GET /ws HTTP/1.1\r\nHost: x\r\n\r\n", {"HTTP/1.1 404 "}},
      {"GET /other HTTP/1.1\r\nHost: x\r\n" + upgradeHeaders, {"HTTP/1.1 404 "}},
      {"GET / HTTP/1.1\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n", {}},
      {"NONSENSE\r\n\r\n", {}},
  };
  for (const TRow& row : rows) {
    const std::string response = HttpExchange(server.Port, row.Request);
    const std::string shown = row.Request.substr(0, row.Request.find('\r'));
    if (row.Expected.empty()) {
      EXPECT_EQ(response, "") << shown;
    }
    for (const std::string& part : row.Expected)
      EXPECT_NE(response.find(part), std::string::npos) << shown << " answered:\n" << response;
  }
  // None of that hurt the server.
  EXPECT_TRUE(HealthJson(server.Port).starts_with("{\"rooms\":0,\"connections\":0,"));
}

TEST(ServerTransport, WhatEachMessageLeadsTo) {
  TServerProcess server;
  struct TRow {
    std::string Name;
    std::vector<std::pair<int32_t, std::string>> Send;
    std::vector<std::string> Events;  // each a prefix of the next event
  };
  const TRow rows[] = {
      {"hello", {{woText, Hello}}, {"text:ok"}},
      {"binary ignored", {{WoBinary, Hello}, {woText, Hello}}, {"text:ok"}},
      {"1024 bytes is a line", {{woText, Hello}, {woText, std::string(1024, 'x')}}, {"text:ok", "text:err "}},
      {"1025 bytes", {{woText, Hello}, {woText, std::string(1025, 'x')}}, {"text:ok", "close:1009"}},
      {"20000 bytes", {{woText, std::string(20000, 'x')}}, {"close:1009"}},
      {"a tab", {{woText, "hello 4 " + Version + "\tAnn"}}, {"close:1008"}},
      {"a control character after hello", {{woText, Hello}, {woText, "say hi\x1f"}}, {"text:ok", "close:1008"}},
      {"DEL is no control character", {{woText, Hello}, {woText, "say hi\x7f"}}, {"text:ok", "text:err "}},
      {"a refused hello is answered before the close", {{woText, "hello 3 " + Version + " Ann"}},
       {"text:reload " + Version, "close:1008"}},
  };
  for (const TRow& row : rows) {
    TWsPeer peer;
    ASSERT_TRUE(peer.Open(server.Port)) << row.Name;
    for (const auto& [opcode, payload] : row.Send) peer.Send(opcode, payload);
    for (const std::string& expected : row.Events) {
      const std::string event = peer.NextEvent();
      EXPECT_TRUE(event.starts_with(expected)) << row.Name << ": " << event.substr(0, 80) << " for " << expected;
    }
  }
}

// The logic decides about idle connections; the transport must carry its
// close out, driven by the logic's own timer.
TEST(ServerTransport, TheLogicsTimersRun) {
  TServerProcess server({"--idle-ms", "300", "--ping-interval-ms", "50"});
  TWsPeer peer;
  ASSERT_TRUE(peer.Open(server.Port));
  peer.Send(woText, Hello);
  EXPECT_EQ(peer.NextFrame(), std::make_pair(int32_t{woText}, std::string("ok")));
  bool pinged = false;
  std::pair<int32_t, std::string> frame = peer.NextFrame();
  for (; frame.first == woPing; frame = peer.NextFrame()) pinged = true;
  EXPECT_TRUE(pinged);
  ASSERT_EQ(frame.first, woClose);
  EXPECT_EQ(frame.second.substr(0, 2), std::string("\x03\xE8", 2));
}

TEST(ServerTransport, APeerThatStopsReadingIsDroppedAndForgotten) {
  // Only the unread output may stop this peer, not the limits on what it sends.
  TServerProcess server({"--chat-lines", "1000000000", "--chat-lines-per-addr", "1000000000", "--request-budget",
                         "1000000000"});
  TWsPeer peer;
  ASSERT_TRUE(peer.Open(server.Port, 4096));
  peer.Send(woText, Hello);
  ASSERT_EQ(peer.NextEvent(), "text:ok");
  peer.Send(woText, "create");
  // Every chat line comes back to its sender, who never reads it.
  std::string batch;
  for (int i = 0; i < 64; ++i) batch += WsClientFrame(woText, "say " + std::string(200, 'x'));
  const auto deadline = SteadyClock::now() + Patience;
  size_t sent = 0;
  while (SteadyClock::now() < deadline && sent < (size_t{256} << 20) && SendAll(peer.Fd, batch, deadline))
    sent += batch.size();
  EXPECT_LT(SteadyClock::now(), deadline) << "still connected after " << sent << " bytes";
  // The logic has been told: it no longer counts the connection.
  std::string health;
  while (SteadyClock::now() < deadline && health.find("\"connections\":0") == std::string::npos)
    health = HealthJson(server.Port);
  EXPECT_NE(health.find("\"connections\":0"), std::string::npos) << health;
}

TEST(ServerTransport, SignalsCloseConnectionsAsGoingAwayAndEndWithCode0) {
  for (const int sig : {SIGTERM, SIGINT}) {
    TServerProcess server;
    TWsPeer polite, silent;
    for (TWsPeer* peer : {&polite, &silent}) {
      ASSERT_TRUE(peer->Open(server.Port));
      peer->Send(woText, Hello);
      ASSERT_EQ(peer->NextEvent(), "text:ok");
    }
    server.Child.Signal(sig);
    EXPECT_EQ(polite.NextEvent(), "close:1001") << sig;
    polite.Send(woClose, std::string("\x03\xE9", 2));
    // The one that never answers the close does not hold the server up.
    EXPECT_EQ(silent.NextEvent(), "close:1001") << sig;
    EXPECT_EQ(server.Child.WaitExit(), 0) << sig;
    EXPECT_EQ(ConnectLoopback(server.Port), -1);
  }
}

}  // namespace
