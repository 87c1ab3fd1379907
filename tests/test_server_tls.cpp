// The real vaskel-server serving TLS itself, with an authority and a
// certificate that the test makes (tests/net/make_certs.sh) and that the
// clients trust through SSL_CERT_FILE: a whole game over wss://, plain
// clients turned away, slow handshakes cut off, and the command lines that
// must not start it, none of which may show the private key.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ByteStream.h"
#include "TestCerts.h"
#include "ServerBot.h"
#include "ServerProcess.h"
#include "ServerTable.h"
#include "WsLink.h"

namespace {

using namespace srvtest;

const std::string NetDir = VASKEL_NET_TEST_DIR;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The base64 lines of a PEM key: what must never reach the log.
std::vector<std::string> KeyLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && !line.starts_with("-----")) lines.push_back(line);
  return lines;
}

// One HTTP request, over TLS checked against the test's authority or over
// plain TCP: all the server wrote before it closed; "" when nothing came or
// the connection could not be made.
std::string Fetch(int32_t port, bool secure, const std::string& request) {
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::string response, error;
  {
    TByteStream stream("localhost", port, secure, wake);
    const uint64_t deadline = MonotonicMs() + 15000;
    if (stream.Open(ResolveHost("localhost", port), 15000, [] { return false; }, error)) {
      std::string_view rest = request;
      while (!rest.empty() && MsUntil(deadline) > 0) {
        size_t written = 0;
        const TIo io = stream.Write(rest, written, error);
        if (io == ioEnd || io == ioError) break;
        rest.remove_prefix(written);
        if (!rest.empty()) stream.Wait(true, MsUntil(deadline));
      }
      for (TIo io = ioData; (io == ioData || io == ioWait) && MsUntil(deadline) > 0;) {
        io = stream.Read(response, error);
        if (io == ioWait) stream.Wait(false, MsUntil(deadline));
      }
    }
  }
  close(wake);
  return response;
}

const std::string HealthRequest = "GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n";



class ServerTls : public TTestCertsSuite {
protected:
  static void SetUpTestSuite() {
    MakeCerts(NetDir, "vaskel-srvtls");
    if (!Ready) return;
    // The same key, locked with a passphrase.
    const int locked = std::system(("openssl pkey -in '" + In("good.key") +
                                    "' -aes256 -passout pass:secret -out '" + In("locked.key") + "' >/dev/null 2>&1")
                                       .c_str());
    Ready = locked == 0;
  }
  static void TearDownTestSuite() { RemoveCerts(); }

  static std::vector<std::string> Tls(const std::string& cert = "good.pem", const std::string& key = "good.key") {
    return {"--tls-cert", In(cert), "--tls-key", In(key)};
  }
};

TEST_F(ServerTls, FourClientsPlayAWholeGameOverWss) {
  std::vector<std::string> options = Tls();
  options.insert(options.end(), {"--pace-ms", "0", "--seed-base", "71"});
  TServerProcess server(options);
  ASSERT_GT(server.Port, 0);
  TTable table;
  for (int32_t i = 0; i < 4; ++i)
    table.Bots.push_back(std::make_unique<TServerBot>(std::make_unique<TWsLink>(), 500 + i));
  // By name and by address: the certificate must fit both.
  const auto enter = [&](int32_t i, const std::string& command) {
    TDravClient& c = table.Bots[static_cast<size_t>(i)]->Client;
    c.Connect(i % 2 == 0 ? "localhost" : "127.0.0.1", server.Port, "/ws", true, "P" + std::to_string(i), command);
    ASSERT_TRUE(table.StepUntil([&] { return c.Phase == cpInRoom; })) << i << ": " << c.Notice;
  };
  ASSERT_NO_FATAL_FAILURE(enter(0, "create"));
  const std::string code = table.Bots[0]->Client.RoomCode;
  table.Bots[0]->Client.Configure({4, 1, 31, 1, 0, false});
  for (int32_t i = 1; i < 4; ++i) ASSERT_NO_FATAL_FAILURE(enter(i, "join " + code));
  ASSERT_TRUE(table.StepUntil([&] { return table.Bots[0]->Client.SeatMark(3) == "+"; }));
  table.Bots[0]->Client.StartGame();
  ASSERT_TRUE(table.StepUntil([&] {
    for (auto& b : table.Bots)
      if (!b->Started || !b->Game.Over()) return false;
    return true;
  }));
  const TServerBot& first = *table.Bots[0];
  EXPECT_GT(first.Applied, 40);
  for (size_t i = 0; i < table.Bots.size(); ++i) {
    const TServerBot& b = *table.Bots[i];
    EXPECT_EQ(b.Faults, 0) << "client " << i << ": " << b.FirstFault;
    EXPECT_EQ(b.Game.Checksum(), first.Game.Checksum()) << "client " << i;
    EXPECT_EQ(b.Applied, first.Applied) << "client " << i;
    EXPECT_EQ(b.Client.Phase, cpInRoom) << "client " << i;
  }
  // Four TLS connections to close as going away: a clean end all the same.
  server.Child.Signal(SIGTERM);
  EXPECT_EQ(server.Child.WaitExit(), 0);
}

TEST_F(ServerTls, PlainClientsAreTurnedAwayAndTheServerGoesOn) {
  TServerProcess server(Tls());
  ASSERT_GT(server.Port, 0);
  TWsLink link;
  bool opened = false;
  link.OnState = [&] { opened = opened || link.State == lsOpen; };
  link.Connect("127.0.0.1", server.Port, "/ws", false);
  const auto deadline = SteadyClock::now() + Patience;
  while (link.State != lsClosed && SteadyClock::now() < deadline) {
    link.Poll();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(link.State, lsClosed);
  EXPECT_FALSE(opened);
  EXPECT_NE(link.LastError, "");
  EXPECT_FALSE(Fetch(server.Port, false, HealthRequest).starts_with("HTTP/")) << "no answer without TLS";

  const std::string health = Fetch(server.Port, true, HealthRequest);
  EXPECT_TRUE(health.starts_with("HTTP/1.1 200 ")) << health;
  EXPECT_NE(health.find("\r\n\r\n{\"rooms\":0,\"connections\":0,"), std::string::npos) << health;
  server.Child.Signal(SIGTERM);
  EXPECT_EQ(server.Child.WaitExit(), 0);
}

// The handshake has the same ten seconds as a request: a client that says
// nothing, or starts a TLS record and stops, is closed, and meanwhile
// everybody else is served.
TEST_F(ServerTls, SilentAndHalfOpenHandshakesAreCutOff) {
  TServerProcess server(Tls());
  ASSERT_GT(server.Port, 0);
  const int silent = ConnectLoopback(server.Port);
  const int halfOpen = ConnectLoopback(server.Port);
  ASSERT_GE(silent, 0);
  ASSERT_GE(halfOpen, 0);
  const char recordStart[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01};  // a ClientHello's first bytes
  ASSERT_EQ(send(halfOpen, recordStart, sizeof recordStart, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof recordStart));
  EXPECT_TRUE(Fetch(server.Port, true, HealthRequest).starts_with("HTTP/1.1 200 "));
  EXPECT_TRUE(ClosedBy(silent, SteadyClock::now() + Patience));
  EXPECT_TRUE(ClosedBy(halfOpen, SteadyClock::now() + Patience));
  close(silent);
  close(halfOpen);
}

TEST_F(ServerTls, FilesThatCannotServeStopItWithASentenceAndNoKey) {
  struct TRow {
    std::vector<std::string> Args;
    int Exit;
    std::vector<std::string> Said;  // each found in stderr
  };
  const TRow rows[] = {
      {{"--tls-cert", In("good.pem")}, 2, {"--tls-cert and --tls-key go together"}},
      {{"--tls-key=" + In("good.key")}, 2, {"--tls-cert and --tls-key go together"}},
      {Tls("good.pem", "missing.key"), 1, {"'" + In("missing.key") + "'", "No such file"}},
      {Tls("missing.pem", "good.key"), 1, {"'" + In("missing.pem") + "'", "No such file"}},
      {Tls("good.pem", "other.key"), 1, {"'" + In("other.key") + "' does not belong to", In("good.pem")}},
      {Tls("good.pem", "stranger.key"), 1, {"'" + In("stranger.key") + "' does not belong to"}},
      {Tls("good.key", "good.key"), 1, {"TLS certificate file '" + In("good.key") + "'"}},
      {Tls("good.pem", "good.pem"), 1, {"TLS key file '" + In("good.pem") + "'"}},
      {Tls("good.pem", "locked.key"), 1, {"'" + In("locked.key") + "' is locked with a passphrase"}},
  };
  std::vector<std::string> secrets = KeyLines(In("good.key"));
  for (const char* key : {"other.key", "stranger.key", "locked.key"})
    for (const std::string& line : KeyLines(In(key))) secrets.push_back(line);
  ASSERT_GE(secrets.size(), 8u);
  // The files are checked before the default database is made: a server
  // that cannot serve leaves neither the database nor its folder behind.
  const std::string state = In("state");
  const char* oldState = std::getenv("XDG_STATE_HOME");
  const std::string keptState = oldState ? oldState : "";
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  for (const TRow& row : rows) {
    std::vector<std::string> args = {"--listen", "127.0.0.1:0"};
    args.insert(args.end(), row.Args.begin(), row.Args.end());
    TChild child(args, true);
    const std::string shown = row.Args.back();
    EXPECT_EQ(child.WaitExit(), row.Exit) << shown;
    EXPECT_FALSE(std::filesystem::exists(state)) << shown;
    std::filesystem::remove_all(state);
    EXPECT_EQ(child.Out.find("LISTENING"), std::string::npos) << shown;
    for (const std::string& part : row.Said) EXPECT_NE(child.Err.find(part), std::string::npos) << child.Err;
    EXPECT_EQ(child.Err.find("PRIVATE KEY"), std::string::npos) << child.Err;
    for (const std::string& secret : secrets) EXPECT_EQ(child.Err.find(secret), std::string::npos) << shown;
  }
  if (oldState)
    setenv("XDG_STATE_HOME", keptState.c_str(), 1);
  else
    unsetenv("XDG_STATE_HOME");
}

// Others able to read the key is worth a warning, not a refusal; the key
// itself stays out of the log either way.
TEST_F(ServerTls, AKeyOthersCanReadIsServedWithAWarning) {
  for (const mode_t mode : {0600, 0644}) {
    const std::string key = In("mode" + std::to_string(mode) + ".key");
    std::filesystem::copy_file(In("good.key"), key, std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(chmod(key.c_str(), mode), 0);
    TChild child({"--listen", "127.0.0.1:0", "--db", ":memory:", "--tls-cert", In("good.pem"), "--tls-key", key},
                 true);
    EXPECT_TRUE(child.ReadLine().starts_with("LISTENING ")) << mode;
    child.Signal(SIGTERM);
    EXPECT_EQ(child.WaitExit(), 0) << mode;
    const bool warned = child.Err.find("warning: the TLS key file '" + key + "' can be read by other users") !=
                        std::string::npos;
    EXPECT_EQ(warned, mode == 0644) << child.Err;
    for (const std::string& secret : KeyLines(key)) EXPECT_EQ(child.Err.find(secret), std::string::npos);
  }
}

}  // namespace
