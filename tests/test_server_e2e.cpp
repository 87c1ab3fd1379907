// The real vaskel-server on 127.0.0.1 with copies of the program's own online
// client (TDravClient over TWsLink), each choosing its moves with the
// computer player: whole games of four with every optional rule, a client
// that drops out and comes back, and a watcher who follows; every position
// checksum must agree. The server stopped or killed mid-game and started
// again on its database, and a second server turned away from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PastGame.h"
#include "ServerBot.h"
#include "ServerProcess.h"
#include "ServerTable.h"
#include "WsLink.h"

namespace {

using namespace srvtest;

// What the program keeps of the game a client saw (seat, move and the
// server's checksum, as applied), written out and read back: the reader
// replays it and checks every checksum.
TPastGame KeptRecord(const TServerBot& b, int32_t seed, bool watching) {
  const TRoomSettings& s = b.Client.Settings;
  auto game = std::make_unique<TDravGame>();
  game->NewGame(s.Players, s.Teams == 1, TOptRules::FromMask(static_cast<uint32_t>(s.Opts)), seed);
  TPastGame record = PastGameBegun(*game, seed);
  record.Where = watching ? pwWatched : pwOnline;
  record.Me = watching ? -1 : b.Client.MySeat;
  for (int32_t seat = 0; seat < SeatCount; ++seat) record.Seats[static_cast<size_t>(seat)] = {b.Client.SeatName(seat), -1};
  for (const std::string& line : b.History) {
    TWords w;
    TWireMove move;
    int32_t seat = -1;
    EXPECT_TRUE(SplitWords(line, w) && StrToIntStrict(w[0], seat) && ParseWire(w, 1, move)) << line;
    ApplyWireMove(*game, move);
    game->ClearEvents();
    AddPastMove(record, seat, move, *game);
    EXPECT_EQ(std::to_string(record.Moves.back().Checksum), w.back()) << "the server's checksum";
  }
  TPastGame back;
  std::string error;
  EXPECT_TRUE(ReadPastGame(WritePastGame(record), back, error)) << error;
  return back;
}

TEST(ServerEndToEnd, FourClientsPlayWholeGamesAWatcherFollowsAndADropIsReplayed) {
  for (const bool teams : {false, true}) {
    SCOPED_TRACE(teams ? "teams" : "every one for themselves");
    TServerProcess server({"--pace-ms", "0", "--seed-base", teams ? "22" : "21"});
    ASSERT_GT(server.Port, 0);
    TTable table;
    for (int32_t i = 0; i < 5; ++i)
      table.Bots.push_back(std::make_unique<TServerBot>(std::make_unique<TWsLink>(), 300 + i));
    ASSERT_TRUE(table.Enter(0, server.Port, "create"));
    const std::string code = table.Bots[0]->Client.RoomCode;
    table.Bots[0]->Client.Configure({4, teams ? 1 : 0, 31, 1, 0, false});
    for (int32_t i = 1; i < 4; ++i) ASSERT_TRUE(table.Enter(i, server.Port, "join " + code));
    ASSERT_TRUE(table.Enter(4, server.Port, "watch " + code));
    ASSERT_TRUE(table.StepUntil([&] { return table.Bots[4]->Client.SeatMark(3) == "+"; }));
    table.Bots[0]->Client.StartGame();

    TServerBot& watcher = *table.Bots[4];
    TServerBot& dropper = *table.Bots[2];
    ASSERT_TRUE(table.StepUntil([&] { return watcher.Applied > 120; }));
    dropper.Client.ForceRejoin();  // as after a mismatch: the connection goes and comes back
    ASSERT_TRUE(table.StepUntil([&] { return watcher.Started && watcher.Game.Over(); }))
        << watcher.Applied << " moves seen";
    ASSERT_TRUE(table.StepUntil([&] {
      for (auto& b : table.Bots)
        if (!b->Game.Over()) return false;
      return true;
    }));
    for (size_t i = 0; i < table.Bots.size(); ++i) {
      const TServerBot& b = *table.Bots[i];
      EXPECT_EQ(b.Faults, 0) << "client " << i << ": " << b.FirstFault;
      EXPECT_EQ(b.Game.Checksum(), watcher.Game.Checksum()) << "client " << i;
      EXPECT_EQ(b.Applied, watcher.Applied) << "client " << i;
    }
    EXPECT_EQ(dropper.Client.Phase, cpInRoom);
    EXPECT_EQ(dropper.Client.MySeat, 2);
    // Every client's record of the game, the watcher's and the dropper's
    // (its moves before the drop came again as the replay) included, reads
    // back to the same end.
    for (size_t i = 0; i < table.Bots.size(); ++i) {
      SCOPED_TRACE("record of client " + std::to_string(i));
      const TPastGame record = KeptRecord(*table.Bots[i], table.Bots[i]->Seed, i == 4);
      EXPECT_TRUE(record.Finished);
      EXPECT_EQ(record.FinalChecksum, watcher.Game.Checksum());
      EXPECT_EQ(static_cast<int32_t>(record.Moves.size()), watcher.Applied);
    }
  }
}

// An expert computer's moves come from the server's search threads, posted
// back to its event loop: a whole game against one, followed by a watcher.
TEST(ServerEndToEnd, AGameAgainstAnExpertComputerRunsToItsEnd) {
  TServerProcess server({"--pace-ms", "0", "--seed-base", "23", "--search-threads", "2"});
  ASSERT_GT(server.Port, 0);
  TTable table;
  for (int32_t i = 0; i < 2; ++i)
    table.Bots.push_back(std::make_unique<TServerBot>(std::make_unique<TWsLink>(), 400 + i));
  TDravClient& host = table.Bots[0]->Client;
  host.Connect("127.0.0.1", server.Port, "/ws", false, "Ann", "create");
  ASSERT_TRUE(table.StepUntil([&] { return host.Phase == cpInRoom; })) << host.Notice;
  host.Configure({2, 0, 31, skExpert, 0, false});
  TServerBot& watcher = *table.Bots[1];
  watcher.Client.Connect("127.0.0.1", server.Port, "/ws", false, "Eve", "watch " + host.RoomCode);
  ASSERT_TRUE(table.StepUntil([&] { return watcher.Client.Settings.Skill == skExpert; }));
  host.StartGame();
  ASSERT_TRUE(table.StepUntil([&] { return watcher.Started && watcher.Game.Over(); }))
      << watcher.Applied << " moves seen";
  ASSERT_TRUE(table.StepUntil([&] { return table.Bots[0]->Game.Over(); }));
  for (const auto& b : table.Bots) EXPECT_EQ(b->Faults, 0) << b->FirstFault;
  EXPECT_EQ(table.Bots[0]->Game.Checksum(), watcher.Game.Checksum());
}

// The server killed outright (or stopped) mid-game and started again on the
// same database: every client rejoins by itself, the game goes on from where
// it stood, and all four finish with the same position.
TEST(ServerRestart, ClientsRejoinAndFinishAfterTheServerComesBack) {
  for (const int sig : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(sig == SIGKILL ? "killed" : "stopped");
    char tmpl[] = "/tmp/vaskel-restart-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::vector<std::string> options = {"--db", dir + "/rooms.db", "--pace-ms", "0", "--seed-base", "61"};
    auto server = std::make_unique<TServerProcess>(options);
    const int32_t port = server->Port;
    ASSERT_GT(port, 0);

    TTable table;
    for (int32_t i = 0; i < 4; ++i)
      table.Bots.push_back(std::make_unique<TServerBot>(std::make_unique<TWsLink>(), 400 + i));
    ASSERT_TRUE(table.Enter(0, port, "create"));
    const std::string code = table.Bots[0]->Client.RoomCode;
    table.Bots[0]->Client.Configure({4, 1, 31, 1, 0, false});
    for (int32_t i = 1; i < 4; ++i) ASSERT_TRUE(table.Enter(i, port, "join " + code));
    ASSERT_TRUE(table.StepUntil([&] { return table.Bots[3]->Client.SeatMark(3) == "+"; }));
    table.Bots[0]->Client.StartGame();
    TServerBot& first = *table.Bots[0];
    ASSERT_TRUE(table.StepUntil([&] { return first.Applied > 80; }));

    server->Child.Signal(sig);
    server->Child.WaitExit();
    const std::vector<std::string> played = first.History;
    std::vector<std::string> again = options;
    again.insert(again.end(), {"--listen", "127.0.0.1:" + std::to_string(port)});
    server = std::make_unique<TServerProcess>(again);
    ASSERT_EQ(server->Port, port);

    ASSERT_TRUE(table.StepUntil([&] {
      for (auto& b : table.Bots)
        if (!b->Game.Over() || b->Client.Phase != cpInRoom) return false;
      return true;
    })) << "moves: " << first.Applied;
    ASSERT_GT(first.History.size(), played.size()) << "the game went on after the restart";
    EXPECT_TRUE(std::equal(played.begin(), played.end(), first.History.begin())) << "no move was lost";
    for (size_t i = 0; i < table.Bots.size(); ++i) {
      const TServerBot& b = *table.Bots[i];
      EXPECT_EQ(b.Faults, 0) << "client " << i << ": " << b.FirstFault;
      EXPECT_EQ(b.Game.Checksum(), first.Game.Checksum()) << "client " << i;
      EXPECT_EQ(b.Applied, first.Applied) << "client " << i;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
}

// A move a client has been shown is a move kept: the server killed the
// moment a client has the echo of a move, again and again, and each time
// every client's replay after the restart holds every move it had seen.
// Several rooms play at once, so that the server has more than one move to
// deal with at a time, as it has under load.
TEST(ServerRestart, AMoveShownBeforeAKillIsInTheReplay) {
  char tmpl[] = "/tmp/vaskel-kill-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::vector<std::string> options = {"--db", dir + "/rooms.db", "--pace-ms", "0", "--seed-base", "62"};
  auto server = std::make_unique<TServerProcess>(options);
  const int32_t port = server->Port;
  ASSERT_GT(port, 0);
  std::vector<std::string> again = options;
  again.insert(again.end(), {"--listen", "127.0.0.1:" + std::to_string(port)});

  constexpr int32_t Rooms = 4;
  TTable table;
  for (int32_t i = 0; i < 4 * Rooms; ++i)
    table.Bots.push_back(std::make_unique<TServerBot>(std::make_unique<TWsLink>(), 500 + i));
  for (int32_t r = 0; r < Rooms; ++r) {
    TServerBot& host = *table.Bots[static_cast<size_t>(4 * r)];
    ASSERT_TRUE(table.Enter(4 * r, port, "create"));
    host.Client.Configure({4, 0, 31, 1, 0, false});
    for (int32_t i = 1; i < 4; ++i) ASSERT_TRUE(table.Enter(4 * r + i, port, "join " + host.Client.RoomCode));
    ASSERT_TRUE(table.StepUntil([&] { return host.Client.SeatMark(3) == "+"; }));
    host.Client.StartGame();
  }
  ASSERT_TRUE(table.StepUntil([&] { return table.Bots[0]->Applied > 10; }));

  constexpr int32_t Kills = 10;
  for (int32_t kill = 0; kill < Kills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    // Each client reads in turn; the first that gets an echo ends the
    // server there and then.
    std::vector<int32_t> before;
    for (const auto& b : table.Bots) before.push_back(b->Applied);
    const auto deadline = SteadyClock::now() + Patience;
    bool echoed = false;
    while (!echoed && SteadyClock::now() < deadline) {
      for (size_t i = 0; i < table.Bots.size() && !echoed; ++i) {
        table.Bots[i]->Step();
        echoed = table.Bots[i]->Applied > before[i];
      }
    }
    ASSERT_TRUE(echoed) << "the games go on";
    server->Child.Signal(SIGKILL);
    server->Child.WaitExit();
    // Read on after the kill: every move that left the server before it.
    for (int32_t i = 0; i < 20; ++i) table.Step();
    std::vector<std::vector<std::string>> seen;
    for (const auto& b : table.Bots) seen.push_back(b->History);

    server = std::make_unique<TServerProcess>(again);
    ASSERT_EQ(server->Port, port);
    ASSERT_TRUE(table.StepUntil([&] {
      for (size_t i = 0; i < table.Bots.size(); ++i)
        if (table.Bots[i]->Client.Phase != cpInRoom || table.Bots[i]->History.size() < seen[i].size()) return false;
      return true;
    })) << "every client back, its replay at least as long as what it saw";
    for (size_t i = 0; i < table.Bots.size(); ++i) {
      const std::vector<std::string>& now = table.Bots[i]->History;
      EXPECT_TRUE(std::equal(seen[i].begin(), seen[i].end(), now.begin())) << "client " << i << " lost a move";
      EXPECT_EQ(table.Bots[i]->Faults, 0) << "client " << i << ": " << table.Bots[i]->FirstFault;
    }
    for (const auto& b : table.Bots) ASSERT_FALSE(b->Game.Over()) << "the games outlast the kills";
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST(ServerRestart, ASecondServerOnTheSameDatabaseStopsWithASentence) {
  char tmpl[] = "/tmp/vaskel-second-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string db = dir + "/rooms.db";
  TServerProcess first({"--db", db});
  ASSERT_GT(first.Port, 0);
  TChild second({"--listen", "127.0.0.1:0", "--db", db}, true);
  EXPECT_EQ(second.WaitExit(), 1);
  EXPECT_NE(second.Err.find("the database " + db + " is in use by another server"), std::string::npos) << second.Err;
  EXPECT_EQ(second.Out, "") << "it never listened";
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
