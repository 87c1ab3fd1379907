// The game server's command line, the pieces of its network side that need
// no socket (whom a connection is from, its slot, its admission, the log's
// limits), and the real
// vaskel-server binary over sockets on 127.0.0.1: HTTP paths, the message
// rules, pings, the drop of a peer that stops reading, refused connections,
// the open-file limit, a trusted proxy, the log under a flood, and the
// shutdown on SIGTERM/SIGINT.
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
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Admission.h"
#include "ClientAddress.h"
#include "ConnSlots.h"
#include "LogLimiter.h"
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
      {{}, [](const TServerSettings& s) { return s.TrustedProxies.empty(); }},
      {{"--trusted-proxy", "127.0.0.1,::1"},
       [](const TServerSettings& s) { return s.TrustedProxies == std::vector<std::string>{"127.0.0.1", "::1"}; }},
      {{"--trusted-proxy=::FFFF:10.0.0.1,2001:DB8:0::1"},
       [](const TServerSettings& s) {
         return s.TrustedProxies == std::vector<std::string>{"10.0.0.1", "2001:db8::1"};
       }},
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
      {"--tls-cert", "a.pem", "--tls-key"},       {"stray"},            {"-x"},
      {"--idle-ms", "0"},   {"--idle-ms", "+5"},  {"--idle-ms", "5ms"}, {"--idle-ms", ""},
      {"--idle-ms", " 5"},  {"--pace-ms", "-1"},  {"--max-rooms", "99999999999"},
      {"--seed-base", "18446744073709551616"},    {"--listen"},         {"--listen", "127.0.0.1"},
      {"--help=yes"},       {"--version=1"},      {"--idle-ms", "0", "--help"},
      {"--trusted-proxy", ""}, {"--trusted-proxy", "localhost"}, {"--trusted-proxy=127.0.0.1,"},
      {"--trusted-proxy", "10.0.0.0/8"}, {"--trusted-proxy", "127.0.0.1, ::1"},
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
                             "--entries-per-minute", "--connects-per-minute", "--max-addresses", "--request-budget",
                             "--request-window-ms",
                             "--clock-second-ms", "--room-idle-ms", "--seed-base", "--creates-per-hour",
                             "--chat-lines", "--chat-window-ms", "--conns-per-addr", "--max-rooms", "--max-watchers",
                             "--tls-cert", "--tls-key", "--trusted-proxy", "--help", "--version"})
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

TEST(ClientAddress, TheProxysHeaderCountsOnlyFromATrustedProxy) {
  const std::vector<std::string> trusted = {"127.0.0.1", "::1"};
  struct TRow {
    std::string Peer;
    std::vector<std::string_view> Header;
    TClientSource Source;
    std::string Address;
  };
  const TRow rows[] = {
      {"127.0.0.1", {"203.0.113.5"}, csHeader, "203.0.113.5"},
      {"::1", {"2001:DB8:0:0::7"}, csHeader, "2001:db8::7"},
      {"127.0.0.1", {"::ffff:203.0.113.5"}, csHeader, "203.0.113.5"},
      {"127.0.0.2", {"203.0.113.5"}, csPeer, "127.0.0.2"},
      {"127.0.0.2", {"nonsense", "twice"}, csPeer, "127.0.0.2"},
      {"127.0.0.1", {}, csNoHeader, "127.0.0.1"},
      {"127.0.0.1", {"203.0.113.5", "203.0.113.6"}, csBadHeader, "127.0.0.1"},
      {"127.0.0.1", {"203.0.113.5, 198.51.100.1"}, csBadHeader, "127.0.0.1"},
      {"127.0.0.1", {"[2001:db8::7]"}, csBadHeader, "127.0.0.1"},
      {"127.0.0.1", {"203.0.113.5:443"}, csBadHeader, "127.0.0.1"},
      {"127.0.0.1", {"fe80::1%eth0"}, csBadHeader, "127.0.0.1"},
      {"127.0.0.1", {"unknown"}, csBadHeader, "127.0.0.1"},
      {"127.0.0.1", {""}, csBadHeader, "127.0.0.1"},
      {"127.0.0.1", {" 203.0.113.5"}, csBadHeader, "127.0.0.1"},
  };
  for (const TRow& row : rows) {
    const std::string shown = row.Peer + " " + (row.Header.empty() ? "-" : std::string(row.Header[0]));
    const TClientAddress client = ClientAddressOf(row.Peer, row.Header, trusted);
    EXPECT_EQ(client.Source, row.Source) << shown;
    EXPECT_EQ(client.Address, row.Address) << shown;
  }
}

// Slots are held per address key: an IPv6 /64 is one household, an
// IPv4-mapped address is its IPv4 one, and a proxy's connection counts
// against its client once the client is known.
TEST(ConnSlots, AnAddressHoldsItsShareAcrossItsForms) {
  std::vector<std::string> notes;
  TConnSlots slots(2, 5, [&](const std::string& line) { notes.push_back(line); });
  std::vector<TConnSlot> held;
  const auto take = [&](const std::string& from) {
    std::optional<TConnSlot> slot = slots.Take(from);
    if (slot) held.push_back(std::move(*slot));
    return slot.has_value();
  };
  const struct {
    std::string From;
    bool Taken;
  } steps[] = {
      {"2001:db8:1:2::a", true},  {"[2001:db8:1:2:ffff::1]", true}, {"2001:db8:1:2::b", false},
      {"2001:db8:1:3::a", true},  {"10.1.1.1", true},                {"::ffff:10.1.1.1", true},
      {"10.1.1.1", false},        {"10.9.9.9", false},  // the server is full
  };
  for (const auto& st : steps) EXPECT_EQ(take(st.From), st.Taken) << st.From;
  EXPECT_EQ(slots.Held(), 5);
  EXPECT_EQ(notes.size(), 3u);

  held.erase(held.begin());  // one of the /64's connections closes
  EXPECT_TRUE(take("2001:db8:1:2::c"));

  // A proxy's connection: in the total at once, in its client's share when
  // its header has been read; refused when that share is full.
  held.erase(held.begin() + 2, held.begin() + 4);  // both of 10.1.1.1's
  std::optional<TConnSlot> proxied = slots.Take("");
  ASSERT_TRUE(proxied);
  EXPECT_FALSE(slots.Place(*proxied, "2001:db8:1:2::d"));
  EXPECT_TRUE(slots.Place(*proxied, "2001:db8:1:3::b"));
  EXPECT_FALSE(take("2001:db8:1:3::c"));
  proxied.reset();
  EXPECT_TRUE(take("2001:db8:1:3::c"));
}

// Turns of the loop on a fake clock: each step takes its time, the loop's
// own work between two turns takes Gap; what each turn ran, turns
// separated by '|'.
struct TAdmitStep {
  TAdmitStage Stage;
  char Name;
  int64_t CostUs;
  char Then = 0;  // queues this going-on step of the same cost as it runs
};

std::string AdmissionTurns(int64_t budgetUs, int64_t gapUs, const std::vector<TAdmitStep>& steps) {
  int64_t now = 0;
  std::string ran;
  TAdmission gate([&] { return now; }, budgetUs);
  std::function<void(const TAdmitStep&)> wait = [&](const TAdmitStep& st) {
    gate.Wait(st.Stage, [&, st] {
      ran += st.Name;
      now += st.CostUs;
      if (st.Then) wait({asGoingOn, st.Then, st.CostUs});
    });
  };
  for (const TAdmitStep& st : steps) wait(st);
  for (int32_t turn = 0; turn < 100 && gate.RunTurn(); ++turn) {
    ran += '|';
    now += gapUs;
  }
  EXPECT_EQ(gate.Waiting(), 0u);
  return ran;
}

TEST(ServerAdmission, ATurnAdmitsWhatItsBudgetLeavesGoingOnFirst) {
  constexpr TAdmitStage A = asArriving, G = asGoingOn;
  const struct {
    const char* Case;
    int64_t Budget, Gap;
    std::vector<TAdmitStep> Steps;
    std::string Turns;
  } rows[] = {
      {"steps until the budget is spent", 1000, 0,
       {{A, 'a', 300}, {A, 'b', 300}, {A, 'c', 300}, {A, 'd', 300}, {A, 'e', 300}}, "abcd|e"},
      {"one a turn however long it takes", 1000, 0, {{A, 'a', 5000}, {A, 'b', 5000}, {A, 'c', 1}}, "a|b|c"},
      {"the loop's work between turns counts", 1000, 800,
       {{A, 'a', 400}, {A, 'b', 400}, {A, 'c', 400}, {A, 'd', 100}, {A, 'e', 100}, {A, 'f', 100}}, "abc|de|f"},
      {"the loop's work alone past the budget still lets one in", 1000, 3000,
       {{A, 'a', 600}, {A, 'b', 600}, {A, 'c', 1}, {A, 'd', 1}}, "ab|c|d"},
      {"going-on steps first, each stage in order", 1000, 0,
       {{A, 'a', 600}, {G, 'x', 600}, {A, 'b', 600}, {G, 'y', 600}}, "xy|ab"},
      {"a step's sequel goes ahead of the arrivals", 1000, 0,
       {{A, 'a', 250, 'x'}, {A, 'b', 250, 'y'}, {A, 'c', 250}}, "axby|c"},
  };
  for (const auto& row : rows) EXPECT_EQ(AdmissionTurns(row.Budget, row.Gap, row.Steps), row.Turns) << row.Case;
}

// Time with nothing waiting (an idle loop, or turns without newcomers) is
// no newcomer's: the next turn has its whole budget.
TEST(ServerAdmission, AnIdleSpellIsNotCountedAgainstTheNextTurn) {
  int64_t now = 0;
  int32_t ran = 0;
  TAdmission gate([&] { return now; }, 1000);
  const auto step = [&] { ++ran, now += 300; };
  EXPECT_FALSE(gate.RunTurn());  // nothing waits: nothing runs
  gate.Wait(asArriving, step);
  EXPECT_FALSE(gate.RunTurn());
  now += 50'000;
  for (int32_t i = 0; i < 5; ++i) gate.Wait(asArriving, step);
  EXPECT_TRUE(gate.RunTurn());
  EXPECT_EQ(ran, 1 + 4);
  EXPECT_EQ(gate.Waiting(), 1u);
}

TEST(ServerLog, LinesOfAKindDifferOnlyInNumbersAddressesCodesAndThePeersText) {
  struct TRow {
    std::string A, B;
    bool Same;
  };
  const TRow rows[] = {
      {"conn 12 open from 127.0.0.1", "conn 9931 open from 2001:db8::17", true},
      {"room ABCDEF: conn 3 watches", "room QRST: conn 44 watches", true},
      {"conn 7 from 10.0.0.1: closed by peer (1000)", "conn 8 from ::1: closed by peer (1001)", true},
      {"http 404 (Not Found) from 10.0.0.1: \"GET /a\"", "http 404 (Not Found) from 10.0.0.2: \"post /b?x\"", true},
      {"room ABCDEF: conn 3 watches", "room ABCDEF: conn 3 leaves", false},
      {"http 404 (Not Found) from 10.0.0.1: \"GET /\"", "http 400 (Bad Request) from 10.0.0.1: a bad key", false},
      {"tls handshake from 10.0.0.1 failed: http request", "tls handshake from ::1 failed: wrong version", false},
  };
  for (const TRow& row : rows)
    EXPECT_EQ(LogLineKind(row.A) == LogLineKind(row.B), row.Same) << row.A << " / " << row.B;
}

TEST(ServerLog, AFloodOfOneKindIsSummedUpOncePerWindow) {
  constexpr int64_t Window = TLogLimiter::WindowMs;
  constexpr int32_t Full = TLogLimiter::FullLinesPerWindow;
  std::vector<std::string> written;
  TLogLimiter log([&](const std::string& line) { written.push_back(line); });
  const auto watch = [](int32_t i) { return "room ABCD: conn " + std::to_string(i) + " watches"; };
  for (int32_t i = 0; i < 100; ++i) {
    log.Line(watch(i), i);
    if (i % 40 == 0) log.Line("room ABCD: game started", i);
  }
  ASSERT_EQ(written.size(), size_t{Full + 3});
  EXPECT_EQ(written[1], "room ABCD: game started");  // another kind is not held up
  EXPECT_EQ(log.NextDue(), Window);
  log.Flush(Window - 1);
  EXPECT_EQ(written.size(), size_t{Full + 3});
  log.Flush(Window);
  ASSERT_EQ(written.size(), size_t{Full + 4});
  EXPECT_EQ(written.back(),
            "... " + std::to_string(100 - Full) + " similar lines in the last 10 s, the last: " + watch(99));
  EXPECT_EQ(log.NextDue(), TLogLimiter::Never);
  // The next window starts afresh, and its summary comes at shutdown if not before.
  for (int32_t i = 0; i < Full + 1; ++i) log.Line(watch(i), Window + 5);
  EXPECT_EQ(written.size(), size_t{2 * Full + 4});
  log.Flush(TLogLimiter::Never);
  EXPECT_EQ(written.back(), "... 1 similar line in the last 10 s, the last: " + watch(Full));

  // However many kinds the lines make, the table and the log stay bounded.
  written.clear();
  const auto letter = [](int32_t n) { return std::string(1, static_cast<char>('a' + n % 26)); };
  for (int32_t i = 0; i < 4 * static_cast<int32_t>(TLogLimiter::MaxKinds); ++i)
    log.Line("odd " + letter(i) + letter(i / 26) + letter(i / 676), 3 * Window);
  EXPECT_LE(written.size(), TLogLimiter::MaxKinds + Full);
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
      {"GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: abc\r\n"
       "Sec-WebSocket-Version: 13\r\n\r\n",
       {"HTTP/1.1 400 "}},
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

// A connection refused for being one too many from its address gets its
// reason and the close frame, and then the server shuts the socket without
// waiting for a close that a hostile client never sends: the descriptor is
// the server's again at once.
TEST(ServerTransport, ARefusedConnectionIsClosedAtOnce) {
  constexpr int32_t PerAddress = 32;  // the default
  constexpr int32_t Refused = 8;
  constexpr const char* From = "127.0.0.5";
  TServerProcess server;
  std::vector<std::unique_ptr<TWsPeer>> peers;
  for (int32_t i = 0; i < PerAddress; ++i) {
    peers.push_back(std::make_unique<TWsPeer>());
    ASSERT_TRUE(peers.back()->Open(server.Port, 0, From));
    peers.back()->Say(Hello);
    ASSERT_EQ(peers.back()->NextEvent(), "text:ok");
  }
  const int32_t held = server.OpenFiles();
  for (int32_t i = 0; i < Refused; ++i) {
    peers.push_back(std::make_unique<TWsPeer>());
    TWsPeer& peer = *peers.back();
    ASSERT_TRUE(peer.Open(server.Port, 0, From));
    const auto start = SteadyClock::now();
    EXPECT_TRUE(peer.NextEvent().starts_with("text:err ")) << i;
    EXPECT_EQ(peer.NextEvent(), "close:1008") << i;
    EXPECT_EQ(peer.NextEvent(), "end") << i;
    // Far within the 10 s that a closing handshake may take.
    EXPECT_LT(SteadyClock::now() - start, 5s) << i;
  }
  // The refused peers still hold their sockets; the server holds none of them.
  const auto deadline = SteadyClock::now() + Patience;
  while (server.OpenFiles() > held && SteadyClock::now() < deadline) usleep(10000);
  EXPECT_EQ(server.OpenFiles(), held);
}

// A peer turned away for what it sent gets its close frame, and the server
// waits only a moment for the close it answers with: a client that never
// answers, and goes on sending, does not keep its descriptor, nor the
// server's time reading what it sends, for the whole wait of a closing
// handshake.
TEST(ServerTransport, APeerTurnedAwayIsNotWaitedForLong) {
  TServerProcess server;
  const struct {
    std::string Line;
    std::string Close;
  } rows[] = {
      {"say hi\x01there", "close:1008"},
      // One byte over the limit: the server's own check, not the stream's.
      {"say " + std::string(MaxRequestBytes - 3, 'x'), "close:1009"},
  };
  for (const auto& row : rows) {
    TWsPeer peer;
    ASSERT_TRUE(peer.Open(server.Port));
    peer.Say(Hello);
    ASSERT_EQ(peer.NextEvent(), "text:ok");
    peer.Say(row.Line);
    const auto start = SteadyClock::now();
    EXPECT_EQ(peer.NextEvent(), row.Close) << row.Close;
    for (int32_t i = 0; i < 50; ++i) peer.Say("rooms");  // never a close in answer
    EXPECT_EQ(peer.NextEvent(), "end") << row.Close;
    // Far within the 10 s that a closing handshake may take.
    EXPECT_LT(SteadyClock::now() - start, 5s) << row.Close;
  }
}

// Under an open-file limit of 128 the server holds at most 64 connections:
// more than the limit could take wait in the kernel's queue until some
// leave, instead of failing to be accepted, and the log never fills with
// failed accepts.
TEST(ServerTransport, ConnectionsStayBelowTheOpenFileLimit) {
  constexpr rlim_t FileLimit = 128;
  constexpr int32_t Cap = 64;  // the limit less the server's reserve
  constexpr int32_t Waiting = 70;
  constexpr int32_t Leaving = 6;
  // Within the limit per address.
  const char* const from[] = {"127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9", "127.0.0.10", "127.0.0.11"};
  TLogFile log;
  TServerProcess server({}, {FileLimit, log.Path});
  ASSERT_TRUE(log.WaitFor("up to " + std::to_string(Cap) + " connections at once"));
  std::vector<std::unique_ptr<TWsPeer>> peers;
  for (int32_t i = 0; i < Cap + Waiting; ++i) {
    peers.push_back(std::make_unique<TWsPeer>());
    ASSERT_TRUE(peers.back()->Request(server.Port, from[i % 6])) << i;
  }
  const auto play = [&](int32_t i) {
    TWsPeer& peer = *peers[static_cast<size_t>(i)];
    ASSERT_TRUE(peer.Upgraded()) << i;
    peer.Say(Hello);
    ASSERT_EQ(peer.NextEvent(), "text:ok") << i;
  };
  for (int32_t i = 0; i < Cap; ++i) ASSERT_NO_FATAL_FAILURE(play(i));
  for (int32_t i = 0; i < Leaving; ++i) peers[static_cast<size_t>(i)].reset();
  for (int32_t i = Cap; i < Cap + Leaving; ++i) ASSERT_NO_FATAL_FAILURE(play(i));
  EXPECT_LE(server.OpenFiles(), static_cast<int32_t>(FileLimit) - 32);
  EXPECT_EQ(log.Text().find("Too many open files"), std::string::npos) << log.Text();
}

// Behind a trusted proxy the client's address is the one in X-Real-IP, and
// the limits per address count it; from any other peer the header is the
// client's own word and counts for nothing. One connection per address here,
// each kept open.
TEST(ServerTransport, ATrustedProxyNamesTheClient) {
  TServerProcess server({"--trusted-proxy", "127.0.0.1", "--conns-per-addr", "1"});
  struct TRow {
    const char* From;
    std::string Headers;
    std::string Expected;  // "ok", "err", or the start of the refusing HTTP answer
  };
  const TRow rows[] = {
      {"127.0.0.1", "X-Real-IP: 203.0.113.1\r\n", "ok"},
      {"127.0.0.1", "X-Real-IP: 203.0.113.1\r\n", "err"},  // that client's second
      {"127.0.0.1", "X-Real-IP: 203.0.113.2\r\n", "ok"},   // another client of the proxy
      {"127.0.0.1", "X-Real-IP: ::ffff:203.0.113.2\r\n", "err"},
      {"127.0.0.1", "X-Real-IP: 2001:db8::7\r\n", "ok"},
      {"127.0.0.2", "X-Real-IP: 203.0.113.3\r\n", "ok"},  // no proxy: it is 127.0.0.2
      {"127.0.0.2", "X-Real-IP: 203.0.113.4\r\n", "err"},
      {"127.0.0.3", "X-Real-IP: nonsense\r\n", "ok"},
      {"127.0.0.1", "X-Real-IP: nonsense\r\n", "HTTP/1.1 400 "},
      {"127.0.0.1", "X-Real-IP: 203.0.113.5, 198.51.100.1\r\n", "HTTP/1.1 400 "},
      {"127.0.0.1", "X-Real-IP: 203.0.113.5\r\nX-Real-IP: 203.0.113.6\r\n", "HTTP/1.1 400 "},
      {"127.0.0.1", "", "HTTP/1.1 400 "},
  };
  std::vector<std::unique_ptr<TWsPeer>> peers;
  for (const TRow& row : rows) {
    const std::string shown = std::string(row.From) + " " + row.Headers;
    peers.push_back(std::make_unique<TWsPeer>());
    TWsPeer& peer = *peers.back();
    ASSERT_TRUE(peer.Request(server.Port, row.From, 0, row.Headers)) << shown;
    if (row.Expected.starts_with("HTTP/")) {
      EXPECT_FALSE(peer.Upgraded()) << shown;
      EXPECT_TRUE(peer.Head.starts_with(row.Expected)) << shown << peer.Head;
      continue;
    }
    ASSERT_TRUE(peer.Upgraded()) << shown;
    // A refused client learns it at once; an admitted one is answered.
    if (row.Expected == "ok") peer.Say(Hello);
    EXPECT_TRUE(peer.NextEvent().starts_with("text:" + row.Expected)) << shown;
  }
}

// One address making the server refuse it hundreds of times a second gets a
// few lines in full and a summary, not a line each; none is lost from the
// count.
TEST(ServerTransport, AFloodOfRefusalsIsSummedUpInTheLog) {
  constexpr int64_t Requests = 300;
  TLogFile log;
  TServerProcess server({}, {0, log.Path});
  const auto start = SteadyClock::now();
  for (int64_t i = 0; i < Requests; ++i)
    ASSERT_TRUE(HttpExchange(server.Port, "GET /nope HTTP/1.1\r\nHost: x\r\n\r\n").starts_with("HTTP/1.1 404 "));
  const int64_t windows = (SteadyClock::now() - start) / std::chrono::milliseconds(TLogLimiter::WindowMs) + 1;
  server.Child.Signal(SIGTERM);
  EXPECT_EQ(server.Child.WaitExit(), 0);
  int64_t full = 0, summaries = 0, summed = 0;
  std::istringstream lines(log.Text());
  for (std::string line; std::getline(lines, line);) {
    const size_t summary = line.find(" ... ");
    if (summary != std::string::npos) {
      ++summaries;
      std::string count = line.substr(summary + 5, line.find(' ', summary + 5) - summary - 5);
      std::erase(count, ',');
      summed += std::stoll(count);
    } else if (line.find("http 404") != std::string::npos) {
      ++full;
    }
  }
  EXPECT_LE(full, windows * TLogLimiter::FullLinesPerWindow);
  EXPECT_GE(summaries, 1);
  EXPECT_EQ(full + summed, Requests);
}

// With the smallest admission budget each turn of the loop lets one piece of
// a newcomer's work in: a burst still comes in whole, each connection's
// messages in their order (the ones held for admission and the ones after),
// while an open connection is answered throughout; and a server stopped
// while a burst waits ends as cleanly as ever.
TEST(ServerTransport, ABurstOfConnectionsWaitsItsTurnAndComesInWhole) {
  constexpr int32_t Burst = 24;  // within the limits of one address
  const std::vector<std::string> options = {"--admit-turn-us", "1", "--creates-per-hour", "1000"};
  TServerProcess server(options);
  TWsPeer playing;
  ASSERT_TRUE(playing.Open(server.Port));
  playing.Say(Hello);
  ASSERT_EQ(playing.NextEvent(), "text:ok");
  std::vector<std::unique_ptr<TWsPeer>> burst;
  for (int32_t i = 0; i < Burst; ++i) {
    burst.push_back(std::make_unique<TWsPeer>());
    ASSERT_TRUE(burst.back()->Request(server.Port)) << i;
  }
  for (const auto& peer : burst) {
    ASSERT_TRUE(peer->Upgraded());
    for (const char* line : {Hello.c_str(), "create", "rooms"}) peer->Say(line);
  }
  playing.Say("rooms");
  EXPECT_EQ(playing.NextEvent(), "text:rooms 0");
  for (const auto& peer : burst)
    for (const char* expected : {"text:ok", "text:room ", "text:lobby ", "text:rooms 0"}) {
      const std::string event = peer->NextEvent();
      EXPECT_TRUE(event.starts_with(expected)) << event << " for " << expected;
    }

  TServerProcess stopped(options);
  std::vector<std::unique_ptr<TWsPeer>> waiting;
  for (int32_t i = 0; i < Burst; ++i) {
    waiting.push_back(std::make_unique<TWsPeer>());
    ASSERT_TRUE(waiting.back()->Request(stopped.Port)) << i;
  }
  stopped.Child.Signal(SIGTERM);
  EXPECT_EQ(stopped.Child.WaitExit(), 0);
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
