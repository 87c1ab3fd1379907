// Two copies of the program's controller and a third that watches, against
// the real vaskel-server on 127.0.0.1, driven as the window drives them:
// a room made and joined by its code, a seat taken, the host's settings,
// chat in the room and during the game, the start, real moves until the game
// ends, and one player whose program is restarted mid-game and comes back
// from its rejoin file with its block list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DravAI.h"
#include "ControllerTestUtil.h"
#include "PastGames.h"
#include "ServerProcess.h"
#include "WsLink.h"

namespace {

using namespace srvtest;

// One program: its own configuration and data folder and controller. The
// folder is chosen through XDG_CONFIG_HOME and XDG_DATA_HOME, so every step
// of a player first makes its folder the current one.
class TPlayer {
public:
  explicit TPlayer(const std::string& name) {
    char tmpl[] = "/tmp/vaskel-e2e-XXXXXX";
    Dir = mkdtemp(tmpl);
    Boot();
    Ctl->TextEntered(tpName, name);
  }
  ~TPlayer() {
    Ctl.reset();
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }

  void Use() const {
    setenv("XDG_CONFIG_HOME", Dir.c_str(), 1);
    setenv("XDG_DATA_HOME", Dir.c_str(), 1);
  }
  // The games the program kept, read and checked.
  std::vector<TPastGame> Kept() const {
    Use();
    Ctl->FlushFiles();
    std::vector<TPastGame> games;
    for (const TPastEntry& e : TPastGames().List()) {
      TPastGame g;
      std::string error;
      EXPECT_TRUE(ReadPastGameFile(e.Path, g, error)) << e.Path << ": " << error;
      games.push_back(g);
    }
    return games;
  }

  // The program starts (again): a new controller on the same folder.
  void Boot() {
    Use();
    if (Ctl) Ctl->FlushFiles();
    Ctl = std::make_unique<TDravController>();
    Ctl->LinkFactory = [] { return std::make_unique<TWsLink>(); };
    Ctl->Resize(1100, 760);
    Ctl->Start();
  }

  // What the window's timers do, time running fast; and the user's move
  // when prompted, chosen by the computer player.
  void Step() {
    Use();
    Ctl->PollNet(50);
    for (int i = 0; i < 4; ++i) Ctl->Tick(150);
    if (!Ctl->CanAct() || !Ctl->Selection().AwaitInput) return;
    const TDravGame& g = Ctl->Game();
    if (g.Await()) {
      const int32_t slot = ChooseDiscard(g, Rng);
      Ctl->CardClick(slot);
      Ctl->CardClick(slot);
      return;
    }
    const TMove m = ChooseMove(g, Rng, skNormal);
    for (int32_t i = 0; i < Ctl->Selection().Moves.Count; ++i)
      if (SameMove(Ctl->Selection().Moves[i], m)) return Ctl->PlayUserMove(i);
  }

  void Act(TAction a) {
    Use();
    Ctl->DoAction(a);
  }
  void Answer(TPrompt prompt, const std::string& text) {
    Use();
    Ctl->TextEntered(prompt, text);
  }
  const TDravClient& Client() const { return *Ctl->Client(); }
  // Moves of the online game applied so far; -1 while none is shown.
  int32_t Applied() const { return Ctl->OnlineGameShown() ? Peer::Online(*Ctl).Applied() : -1; }
  // Whether a chat line with this text is shown, and from which seat.
  bool Heard(const std::string& text, int32_t* seat = nullptr) const {
    for (int32_t i = 0; i < Ctl->Chat().Count; ++i) {
      const TChatLine& l = Ctl->Chat().Lines[static_cast<size_t>(i)];
      if (l.Text != text) continue;
      if (seat) *seat = l.Seat;
      return true;
    }
    return false;
  }

  std::string Dir;
  std::unique_ptr<TDravController> Ctl;
  TRng Rng{12345};
};

struct TTable {
  std::vector<TPlayer*> Players;
  bool StepUntil(const std::function<bool()>& done, std::chrono::seconds patience = 4 * Patience) {
    const auto deadline = SteadyClock::now() + patience;
    while (!done()) {
      if (SteadyClock::now() > deadline) return false;
      for (TPlayer* p : Players) p->Step();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

TEST(ProgramAgainstServer, TwoPlayersAndAWatcherPlayAGameThroughARestart) {
  TServerProcess server({"--seed-base", "41"});
  ASSERT_GT(server.Port, 0);
  const std::string address = "127.0.0.1:" + std::to_string(server.Port);
  TPlayer ann("Ann"), bob("Bob"), cid("Cid");
  TTable table{{&ann, &bob, &cid}};
  for (TPlayer* p : table.Players) {
    p->Act(acOnline);
    p->Answer(tpServer, address);
  }

  // Ann makes a room; Bob joins it by its code and moves to seat 3.
  ann.Act(acCreate);
  ASSERT_TRUE(table.StepUntil([&] { return ann.Ctl->InRoom(); }));
  const std::string code = ann.Client().RoomCode;
  bob.Act(acJoin);
  bob.Answer(tpRoomCode, code);
  ASSERT_TRUE(table.StepUntil([&] { return bob.Ctl->InRoom(); })) << bob.Ctl->OnlineNotice();
  bob.Act({acSeat, 3});
  ASSERT_TRUE(table.StepUntil([&] { return ann.Client().SeatMark(3) == "+"; }));

  // The host plays with two and the split seven: Bob moves to seat 2.
  // (Each change starts from the settings the server last confirmed.)
  ann.Act({acOptRule, orSeven});
  ASSERT_TRUE(table.StepUntil([&] { return ann.Client().Settings.Opts == 4; }));
  ann.Act({acPlayers, 2});
  ASSERT_TRUE(table.StepUntil([&] { return bob.Client().Settings.Players == 2 && bob.Client().MySeat == 2; }));
  EXPECT_EQ(bob.Client().Settings.Opts, 4);
  cid.Act(acWatch);
  cid.Answer(tpWatchCode, code);
  ASSERT_TRUE(table.StepUntil([&] { return cid.Ctl->InRoom() && ann.Client().Watchers == 1; }));

  // Chat in the room: a phrase, a typed line, and the watcher's line, which
  // arrives as a watcher's. Bob blocks the watcher.
  ann.Act({acPhrase, 7});
  cid.Answer(tpChat, "hello from the stands");
  int32_t seat = 0;
  ASSERT_TRUE(table.StepUntil([&] { return bob.Heard("Good luck!") && ann.Heard("hello from the stands", &seat); }));
  EXPECT_EQ(seat, -1);
  bob.Answer(tpChat, "/block Cid");
  EXPECT_TRUE(bob.Ctl->IsBlocked("Cid"));

  ann.Act(acOnStart);
  ASSERT_TRUE(table.StepUntil([&] { return cid.Applied() > 40; }));
  bob.Answer(tpChat, "nice move");
  ASSERT_TRUE(table.StepUntil([&] { return ann.Heard("nice move", &seat); }));
  EXPECT_EQ(seat, 2) << "chat during the game";

  // Bob's program ends and starts again: back from its rejoin file, and
  // still not hearing the watcher.
  bob.Boot();
  EXPECT_EQ(bob.Ctl->Mode(), mdOnline);
  ASSERT_TRUE(table.StepUntil([&] { return bob.Applied() >= cid.Applied(); }));
  EXPECT_EQ(bob.Ctl->MySeat(), 2);
  cid.Answer(tpChat, "can you hear me");
  ann.Answer(tpChat, "after the restart");
  ASSERT_TRUE(table.StepUntil([&] { return bob.Heard("after the restart") && ann.Heard("can you hear me"); }));
  EXPECT_FALSE(bob.Heard("can you hear me"));

  ASSERT_TRUE(table.StepUntil([&] {
    for (TPlayer* p : table.Players)
      if (!p->Ctl->OnlineGameShown() || !p->Ctl->Game().Over()) return false;
    return true;
  })) << "moves: " << cid.Applied();
  for (TPlayer* p : table.Players) {
    EXPECT_EQ(p->Ctl->Game().Checksum(), cid.Ctl->Game().Checksum());
    EXPECT_EQ(p->Applied(), cid.Applied());
    EXPECT_EQ(Peer::Online(*p->Ctl).Resyncs(), 0);
  }
  ASSERT_TRUE(table.StepUntil([&] {
    for (TPlayer* p : table.Players)
      if (p->Ctl->Mode() != mdOver) return false;
    return true;
  }));
  EXPECT_NE(ann.Ctl->Texts().Status.find("win"), std::string::npos) << ann.Ctl->Texts().Status;

  // Each program kept the game once, whole: Bob's from the replay his
  // restarted program was given, Cid's as the watcher's.
  for (TPlayer* p : table.Players) {
    const std::vector<TPastGame> kept = p->Kept();
    ASSERT_EQ(kept.size(), 1u) << p->Dir;
    EXPECT_TRUE(kept[0].Finished);
    EXPECT_EQ(kept[0].FinalChecksum, cid.Ctl->Game().Checksum());
    EXPECT_EQ(static_cast<int32_t>(kept[0].Moves.size()), cid.Applied());
    EXPECT_EQ(kept[0].Seats[0].Name, "Ann");
    EXPECT_EQ(kept[0].Seats[2].Name, "Bob");
  }
  EXPECT_EQ(cid.Kept()[0].Where, pwWatched);
  EXPECT_EQ(bob.Kept()[0].Me, 2);
}

}  // namespace
