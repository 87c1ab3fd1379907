// Keeping rooms across restarts: the logic commits before it shows (with a
// fake store that checks every line against what it was given); the logic
// with an SQLite store in a temporary folder, stopped and started again on
// the same file; the kept log replayed and checked; damaged files, files
// that do not belong together and a file another server holds refused; the
// files private.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HeldSearches.h"
#include "JournalSweep.h"
#include "StoreTracker.h"
#include "RoomStore.h"
#include "ServerBot.h"
#include "ServerTestKit.h"
#include "StoreTestKit.h"

namespace {

using namespace storetest;

// ------------------------------------------------------------ commit, then show

// What each commit held of a room: how many moves, and in which state.
struct TKept {
  size_t Moves = 0;
  TRoomState State = rsLobby;
};

// A store that keeps what each commit held, and can be told to fail, or to
// write later: then each commit is taken at once and kept only when the test
// says, as a store on its own thread does.
class TFakeStore final : public TRoomKeeper {
public:
  bool LoadAll(std::vector<TStoredRoom>& rooms, std::string&) override {
    rooms.clear();
    return true;
  }
  void Commit(const std::vector<std::string>& gone, const std::vector<const TRoom*>& rooms, int64_t,
              TCommitted done) override {
    ++Attempts;
    TPending taken{gone, {}, std::move(done)};
    for (const TRoom* room : rooms) taken.Rooms.emplace_back(room->Code, TKept{room->Log().size(), room->State});
    Pending.push_back(std::move(taken));
    if (!Later) WriteNext();
  }
  // The oldest commit taken is written (or fails) now.
  void WriteNext() {
    TPending p = std::move(Pending.front());
    Pending.erase(Pending.begin());
    if (!Failing) {
      std::vector<std::string> codes;
      for (const std::string& code : p.Gone) Kept.erase(code);
      for (const auto& [code, kept] : p.Rooms) {
        Kept[code] = kept;
        codes.push_back(code);
      }
      std::sort(codes.begin(), codes.end());
      Commits.push_back(codes);
    }
    if (p.Done) p.Done(!Failing);
  }
  size_t Waiting() const { return Pending.size(); }
  bool Failing = false;
  bool Later = false;
  int32_t Attempts = 0;
  std::vector<std::vector<std::string>> Commits;  // the rooms each commit wrote
  std::map<std::string, TKept> Kept;

private:
  struct TPending {
    std::vector<std::string> Gone;
    std::vector<std::pair<std::string, TKept>> Rooms;
    TCommitted Done;
  };
  std::vector<TPending> Pending;
};

// A transport that holds every line against the store as it arrives: a
// move, a game's start or its end that the store has not been given yet is
// a line shown too early.
class TCheckingTransport : public TFakeTransport {
public:
  explicit TCheckingTransport(const TFakeStore& store) : Store(store) {}
  void SendLine(TConnId id, const std::string& line) override {
    TFakeTransport::SendLine(id, line);
    const auto follows = Follows.find(id);
    if (follows == Follows.end()) return;
    const auto kept = Store.Kept.find(follows->second);
    const TKept k = kept == Store.Kept.end() ? TKept{} : kept->second;
    const std::string word = WordOf(line, 0);
    bool early = false;
    if (word == "mv") early = k.Moves <= std::stoul(WordOf(line, 1));
    if (word == "over" || (word == "lobby" && WordOf(line, 7) == "over")) early = k.State != rsOver;
    if (word == "lobby" && WordOf(line, 7) == "playing") early = k.State == rsLobby;
    if (early) Early.push_back(line);
    Checked += word == "mv" || word == "over" || word == "lobby";
  }
  std::map<TConnId, std::string> Follows;  // the room each connection is in
  std::vector<std::string> Early;
  int32_t Checked = 0;

private:
  const TFakeStore& Store;
};

// The logic on the fake store, and rooms whose games the computer plays
// with a watcher looking on.
struct TCommitRig {
  TCommitRig() : Out(Store) {}
  TConnId Hello(const std::string& name) {
    const TConnId id = ++LastId;
    Logic.Open(id, "10.0.0." + std::to_string(id));
    Logic.Line(id, "hello 4 " + std::string(GameVersion) + " " + name);
    return id;
  }
  // A room of two computer seats (its maker left them once a watcher came),
  // its game started; returns its code.
  std::string ComputerGame() {
    const TConnId maker = Hello("Ann");
    Logic.Line(maker, "create");
    Logic.Flush();
    const std::string code = WordOf(Out.Lines[maker][1], 1);
    Logic.Line(maker, "config 2 0 31 1 0 0");
    const TConnId watcher = Hello("Eve");
    Out.Follows[watcher] = code;
    Logic.Line(watcher, "watch " + code);
    Logic.Line(maker, "start");
    Logic.Line(maker, "leave");
    return code;
  }
  void Advance(int64_t ms) {
    Now += ms;
    while (Logic.NextDue() <= Now) Logic.Tick();
  }
  static TServerSettings Quiet() { return QuietSettings(); }
  TServerSettings Settings = Quiet();
  TFakeStore Store;
  TCheckingTransport Out;
  int64_t Now = 1000000;
  std::vector<std::string> Log;
  TGameServer Logic{Settings, Out, [this] { return Now; }, [this](const std::string& l) { Log.push_back(l); }, &Store};
  TConnId LastId = 0;
};

TEST(ServerCommits, NoLineShowsWhatTheStoreHasNotBeenGiven) {
  TCommitRig rig;
  const std::string code = rig.ComputerGame();
  for (int i = 0; i < 2000 && rig.Store.Kept[code].State != rsOver; ++i) rig.Advance(rig.Settings.PaceMs);
  ASSERT_EQ(rig.Store.Kept[code].State, rsOver) << "the computer finishes the game";
  EXPECT_EQ(rig.Out.Early, std::vector<std::string>{});
  EXPECT_GT(rig.Out.Checked, 20);
}

// The transport flushes once per turn of its loop: whatever the turn
// changed is one commit, and nothing goes out before it.
TEST(ServerCommits, OneTurnOfTheLoopIsOneCommitBeforeAnyOfItsLines) {
  TCommitRig rig;
  rig.Logic.FlushOnlyWhenAsked();
  const std::string a = rig.ComputerGame();
  const std::string b = rig.ComputerGame();
  rig.Logic.Flush();
  rig.Out.Lines.clear();
  // Both computers are due at once: one tick, a move in each room.
  const size_t commits = rig.Store.Commits.size();
  rig.Now += rig.Settings.PaceMs;
  rig.Logic.Tick();
  EXPECT_TRUE(rig.Out.Lines.empty()) << "nothing before the flush";
  EXPECT_EQ(rig.Store.Commits.size(), commits);
  rig.Logic.Flush();
  ASSERT_EQ(rig.Store.Commits.size(), commits + 1);
  EXPECT_EQ(rig.Store.Commits.back(), (std::vector<std::string>{std::min(a, b), std::max(a, b)}));
  ASSERT_EQ(rig.Out.Lines.size(), 2u);
  for (const auto& [watcher, lines] : rig.Out.Lines) {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(WordOf(lines[0], 0) + WordOf(lines[0], 1), "mv0") << "each watcher has its room's move";
  }
  EXPECT_EQ(rig.Out.Early, std::vector<std::string>{});
}

// A store that writes on its own thread: the lines wait for the commit's
// outcome, not for the flush; while one commit is being written, what
// changes meanwhile waits for the next, all of it in one; and the lines go
// out in the order they were made.
TEST(ServerCommits, LinesWaitForACommitWrittenLaterAndTheNextTakesAllThatCameMeanwhile) {
  TCommitRig rig;
  rig.Logic.FlushOnlyWhenAsked();
  const std::string a = rig.ComputerGame();
  const std::string b = rig.ComputerGame();
  rig.Logic.Flush();
  rig.Store.Later = true;
  rig.Out.Lines.clear();
  const size_t commits = rig.Store.Commits.size();
  const auto turn = [&] {
    rig.Now += rig.Settings.PaceMs;
    rig.Logic.Tick();
    rig.Logic.Flush();
  };
  turn();
  ASSERT_EQ(rig.Store.Waiting(), 1u);
  EXPECT_TRUE(rig.Logic.Committing());
  turn();
  turn();
  EXPECT_EQ(rig.Store.Waiting(), 1u) << "one commit at a time";
  EXPECT_TRUE(rig.Out.Lines.empty()) << "nothing before it is kept";
  rig.Store.WriteNext();
  ASSERT_EQ(rig.Store.Waiting(), 1u) << "its outcome starts the next, with the two turns since";
  for (const auto& [watcher, lines] : rig.Out.Lines) EXPECT_EQ(lines.size(), 1u) << "the first turn's move only";
  rig.Store.WriteNext();
  EXPECT_FALSE(rig.Logic.Committing());
  EXPECT_EQ(rig.Store.Commits.size(), commits + 2);
  EXPECT_EQ(rig.Store.Commits.back(), (std::vector<std::string>{std::min(a, b), std::max(a, b)}));
  ASSERT_EQ(rig.Out.Lines.size(), 2u);
  for (const auto& [watcher, lines] : rig.Out.Lines) {
    std::vector<std::string> moves;
    for (const std::string& line : lines) moves.push_back(WordOf(line, 0) + WordOf(line, 1));
    EXPECT_EQ(moves, (std::vector<std::string>{"mv0", "mv1", "mv2"}));
  }
  EXPECT_EQ(rig.Out.Early, std::vector<std::string>{});
}

// A commit that fails holds the lines while it is tried again; a store that
// stays broken lets them go unkept after a while, and says so.
TEST(ServerCommits, AFailedCommitHoldsTheLinesForAWhile) {
  TCommitRig rig;
  const std::string code = rig.ComputerGame();
  TConnId watcher = 0;
  for (const auto& [id, room] : rig.Out.Follows) watcher = id;
  rig.Out.Lines.clear();
  const auto moves = [&] {
    return std::count_if(rig.Out.Lines[watcher].begin(), rig.Out.Lines[watcher].end(),
                         [](const std::string& l) { return l.rfind("mv ", 0) == 0; });
  };
  rig.Store.Failing = true;
  rig.Advance(rig.Settings.PaceMs);
  EXPECT_EQ(moves(), 0);
  rig.Advance(1000);
  EXPECT_GT(rig.Store.Attempts, 3) << "tried again meanwhile";
  EXPECT_EQ(moves(), 0);
  rig.Store.Failing = false;
  rig.Advance(1000);
  EXPECT_GE(moves(), 1) << "out once kept";
  EXPECT_EQ(rig.Out.Early, std::vector<std::string>{});

  rig.Store.Failing = true;
  const auto before = moves();
  rig.Advance(2000);
  EXPECT_EQ(moves(), before);
  rig.Advance(4000);
  EXPECT_GT(moves(), before) << "a store that stays broken does not stop the games";
  rig.Store.Failing = false;
  rig.Advance(rig.Settings.PaceMs);
  EXPECT_EQ(rig.Store.Kept[code].Moves, static_cast<size_t>(moves())) << "caught up with every move";
  const auto said = [&](const std::string& part) {
    return std::any_of(rig.Log.begin(), rig.Log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(said("unkept"));
  EXPECT_TRUE(said("written again"));
}

// ------------------------------------------------------------ either database

// What keeping rooms means, whichever database keeps them.
class StoreKinds : public testing::TestWithParam<TStoreKind> {};
INSTANTIATE_TEST_SUITE_P(Both, StoreKinds, testing::Values(skSqlite, skPostgres), KindName);

void RoomsSeatsAndGamesComeBack(TStoreKind kind, bool aside) {
  const TStorePlace place(kind);
  const std::string db = place.Target();
  std::string code, annToken, bobToken;
  TLines seen;
  {
    TRun run(db, TServerRig::Defaults(), aside);
    const TConnId ann = run.Hello("Ann");
    const TLines made = run.Say(ann, "create");
    code = WordOf(made[0], 1);
    annToken = WordOf(made[0], 4);
    run.Say(ann, "config 2 0 31 1 0 1");
    const TConnId bob = run.Hello("Bob");
    bobToken = WordOf(run.Say(bob, "join " + code)[0], 4);
    run.Say(ann, "start");
    // Both leave their seats to the computer for a while, then go away.
    run.Logic->Closed(ann);
    run.Logic->Closed(bob);
    const TConnId eve = run.Hello("Eve");
    run.Say(eve, "watch " + code);
    for (int i = 0; i < 80; ++i) run.Advance(run.Rig.Settings.PaceMs);  // the computer's pace
    for (const std::string& l : run.Rig.Out.Take(eve))
      if (l.rfind("mv ", 0) == 0) seen.push_back(l);
    ASSERT_GT(seen.size(), 10u);
  }  // the server stops; its database stays

  TRun again(db, TServerRig::Defaults(), aside);
  EXPECT_EQ(again.Logic->Stats().Rooms, 1);
  EXPECT_NE(again.Log.back().find("1 rooms loaded"), std::string::npos) << again.Log.back();
  // A person comes back with their token: the same seat, host, and the whole
  // game replayed with every move as it was sent before.
  const TConnId ann = again.Hello("Annie");
  const TLines back = again.Say(ann, "join " + code + " " + annToken);
  ASSERT_GE(back.size(), 4u);
  EXPECT_EQ(back[0], "room " + code + " 0 1 " + annToken);
  EXPECT_EQ(back[1].substr(0, 36), "lobby 2 0 31 1 0 1 playing +Annie # ");
  EXPECT_EQ(back[1].substr(36, 5), "~Bob ") << "Bob is away until he comes back";
  TLines replayed;
  for (const std::string& l : back)
    if (l.rfind("mv ", 0) == 0) replayed.push_back(l);
  ASSERT_GE(replayed.size(), seen.size());
  EXPECT_TRUE(std::equal(seen.begin(), seen.end(), replayed.begin()));
  // A wrong token is still refused.
  EXPECT_EQ(again.Say(again.Hello("Mal"), "join " + code + " " + std::string(32, '0')),
            TLines{"err Your seat in that room is no longer there."});
  // The game goes on from where it stood, the computer included.
  const TConnId bob = again.Hello("Bob");
  EXPECT_EQ(WordOf(again.Say(bob, "join " + code + " " + bobToken)[0], 2), "2");
}

TEST_P(StoreKinds, RoomsSeatsAndGamesComeBackAfterARestart) {
  for (const bool aside : {false, true}) {
    SCOPED_TRACE(aside ? "written on the store's thread" : "written within the commit");
    RoomsSeatsAndGamesComeBack(GetParam(), aside);
  }
}

// Every strength of the computer seats comes back as it was set.
TEST_P(StoreKinds, EachRoomsSkillComesBackAfterARestart) {
  const TStorePlace place(GetParam());
  const std::string db = place.Target();
  std::vector<std::pair<std::string, std::string>> rooms;  // code and token, by skill
  {
    TRun run(db);
    for (const TSkill skill : {skEasy, skNormal, skExpert}) {
      const TConnId p = run.Hello("P");
      const TLines made = run.Say(p, "create");
      rooms.emplace_back(WordOf(made[0], 1), WordOf(made[0], 4));
      run.Say(p, "config 3 0 0 " + std::to_string(skill) + " 60 0");
    }
  }
  TRun again(db);
  for (const TSkill skill : {skEasy, skNormal, skExpert}) {
    const auto& [code, token] = rooms[static_cast<size_t>(skill)];
    const TLines back = again.Say(again.Hello("P"), "join " + code + " " + token);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].substr(0, 28), "lobby 3 0 0 " + std::to_string(skill) + " 60 0 lobby +P ") << skill;
  }
}

// A server stopped while an expert computer searches: the search's seed is
// drawn again after the restart, so the game goes on with the moves it
// would have had without the stop.
TEST_P(StoreKinds, AnExpertsSearchCutShortByARestartIsMadeAgain) {
  TConnId eve = 0;
  const auto expertRoom = [&eve](TRun& run) {
    const TConnId ann = run.Hello("Ann");
    const std::string code = WordOf(run.Say(ann, "create")[0], 1);
    run.Say(ann, "config 2 0 0 2 0 0");
    eve = run.Hello("Eve");
    run.Say(eve, "watch " + code);
    run.Say(ann, "start");
    run.Say(ann, "leave");
    return code;
  };
  const auto moves = [](const TLines& lines) {
    TLines mv;
    for (const std::string& l : lines)
      if (l.rfind("mv ", 0) == 0) mv.push_back(l);
    return mv;
  };
  const TStorePlace alonePlace(GetParam()), place(GetParam());
  TLines want;
  {
    TRun alone(alonePlace.Target());
    expertRoom(alone);
    for (int i = 0; i < 40; ++i) alone.Advance(alone.Rig.Settings.PaceMs);
    want = moves(alone.Rig.Out.Take(eve));
  }
  std::string code;
  THeldSearches held;
  {
    TRun run(place.Target(), TServerRig::Defaults(), false, {}, "", &held);
    code = expertRoom(run);
    for (int searched = 0; searched < 3; ++searched) {
      ASSERT_NO_FATAL_FAILURE(UntilASearchWaits([&] { run.Advance(run.Rig.Settings.PaceMs); }, held));
      held.Finish();
      run.Advance(run.Rig.Settings.PaceMs);
    }
    ASSERT_NO_FATAL_FAILURE(UntilASearchWaits([&] { run.Advance(run.Rig.Settings.PaceMs); }, held));
  }  // stopped while the search waits
  TRun again(place.Target());
  eve = again.Hello("Eve");
  TLines got = moves(again.Say(eve, "watch " + code));  // the replay
  for (int i = 0; i < 40; ++i) again.Advance(again.Rig.Settings.PaceMs);
  for (const std::string& l : moves(again.Rig.Out.Take(eve))) got.push_back(l);
  ASSERT_GE(got.size(), 10u);
  got.resize(std::min(got.size(), want.size()));
  EXPECT_EQ(got, TLines(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(got.size())));
}

TEST_P(StoreKinds, ALeftRoomIsForgottenAndARematchStartsAFreshLog) {
  const TStorePlace place(GetParam());
  const std::string db = place.Target();
  std::string kept;
  {
    TRun run(db);
    const TConnId a = run.Hello("A");
    const std::string gone = WordOf(run.Say(a, "create")[0], 1);
    run.Say(a, "leave");
    const TLines made = run.Say(a, "create");
    kept = WordOf(made[0], 1);
    run.Say(a, "config 2 0 0 1 0 0");
    run.Say(a, "start");
    run.Logic->Closed(a);
    EXPECT_NE(gone, kept);
  }
  TRun again(db);
  EXPECT_EQ(again.Logic->Stats().Rooms, 1);
  const TConnId w = again.Hello("W");
  EXPECT_FALSE(again.Say(w, "watch " + kept).empty());
}

TEST_P(StoreKinds, ALogThatDoesNotReplayDropsItsRoomOnly) {
  const TStorePlace place(GetParam());
  const std::string db = place.Target();
  std::vector<std::string> codes;
  {
    TRun run(db);
    for (const char* name : {"A", "B"}) {
      const TConnId p = run.Hello(name);
      codes.push_back(WordOf(run.Say(p, "create")[0], 1));
      run.Say(p, "config 2 0 0 1 0 0");
      run.Say(p, "start");
      run.Logic->Closed(p);
    }
    for (int i = 0; i < 100; ++i) {
      run.Rig.Now += run.Rig.Settings.PaceMs;
      while (run.Logic->NextDue() <= run.Rig.Now) run.Logic->Tick();
    }
  }
  // Someone edits the file: one checksum of the first room no longer fits.
  ASSERT_EQ(place.Ask("UPDATE journal SET checksum = checksum + 1 WHERE seq = 3 AND log = "
                      "(SELECT log FROM rooms WHERE code = '" + codes[0] + "')"),
            "");
  TRun again(db);
  EXPECT_EQ(again.Logic->Stats().Rooms, 1);
  bool reported = false;
  for (const std::string& l : again.Log) reported |= l.find("room " + codes[0] + " dropped: move 3") != std::string::npos;
  EXPECT_TRUE(reported);
  const TConnId w = again.Hello("W");
  EXPECT_EQ(again.Say(w, "watch " + codes[0]), TLines{"err There is no room with that code."});
  EXPECT_FALSE(again.Say(w, "watch " + codes[1]).empty());
}

// ------------------------------------------------------------ SQLite

TEST(ServerStore, DamagedFilesAreRefusedWithAReason) {
  TTempDir dir;
  const std::string db = dir.File("rooms.db");
  {
    TRun run(db);
    const TConnId a = run.Hello("A");
    for (int i = 0; i < 5; ++i) {
      run.Say(a, "create");
      run.Say(a, "leave");
    }
    run.Say(a, "create");
  }
  std::error_code ec;
  std::filesystem::remove(db + "-wal", ec);
  std::filesystem::remove(db + "-shm", ec);
  const auto size = std::filesystem::file_size(db);
  const struct {
    const char* Name;
    std::function<void(const std::string&)> Damage;
  } cases[] = {
      {"not a database", [](const std::string& p) { std::ofstream(p) << "hello, this is not a database\n"; }},
      {"cut short", [&](const std::string& p) { std::filesystem::resize_file(p, size / 3); }},
      {"a table's page scribbled over",
       [&](const std::string& p) {
         // Page 2 holds the first table's root; the header says how long a
         // page is (two bytes at 16, big-endian).
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         unsigned char size[2] = {};
         f.seekg(16);
         f.read(reinterpret_cast<char*>(size), 2);
         const int page = size[0] << 8 | size[1];
         ASSERT_GE(page, 512);
         f.seekp(page);
         f << std::string(512, '\x5A');
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string copy = dir.File(std::string(c.Name) + ".db");
    std::filesystem::copy_file(db, copy);
    c.Damage(copy);
    TRoomStore store;
    std::string error;
    std::vector<TStoredRoom> rooms;
    const bool opened = store.Open(copy, error);
    const bool read = opened && store.LoadAll(rooms, error);
    EXPECT_FALSE(read) << "a damaged file must not load as if it were sound";
    EXPECT_NE(error.find(copy), std::string::npos) << error;
  }
}

TEST(ServerStore, MemoryKeepsNothingAndTheDefaultPlaceIsPrivate) {
  {
    TRun run(":memory:");
    run.Say(run.Hello("A"), "create");
  }
  TRun again(":memory:");
  EXPECT_EQ(again.Logic->Stats().Rooms, 0);

  TTempDir dir;
  setenv("XDG_STATE_HOME", dir.Path.c_str(), 1);
  const std::string path = TRoomStore::DefaultPath();
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(path, dir.Path + "/vaskel-server/rooms.db");
  struct stat st {};
  ASSERT_EQ(stat((dir.Path + "/vaskel-server").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The database and its log as a run leaves them are opened; a pair that
// does not belong together is refused before SQLite would take the database
// for a new one and delete the log, and with it the last run's rooms.
TEST(ServerStore, ADatabaseAndALogThatDoNotBelongTogetherAreRefused) {
  TTempDir dir;
  const std::string db = dir.File("rooms.db");
  const std::string killed = dir.File("killed.db");
  {
    TRun run(db);
    run.Say(run.Hello("A"), "create");
    // As a killed server leaves them: the room's commit is in the log only.
    std::filesystem::copy_file(db, killed);
    std::filesystem::copy_file(db + "-wal", killed + "-wal");
  }
  const auto logged = std::filesystem::file_size(killed + "-wal");
  ASSERT_GT(logged, 32u);
  const auto remove = [](const std::string& p) { std::filesystem::remove(p); };
  const auto empty = [](const std::string& p) { std::ofstream(p, std::ios::trunc); };
  const struct {
    const char* Name;
    std::function<void(const std::string&)> Change;  // given the database's path
    size_t Rooms;
    const char* Refusal;  // empty: opens
  } cases[] = {
      {"as a killed server leaves them", [](const std::string&) {}, 1, ""},
      {"an empty log", [&](const std::string& p) { empty(p + "-wal"); }, 0, ""},
      {"nothing yet", [&](const std::string& p) { remove(p), remove(p + "-wal"); }, 0, ""},
      {"an empty database and no log", [&](const std::string& p) { empty(p), remove(p + "-wal"); }, 0, ""},
      {"the database cut to nothing", [&](const std::string& p) { empty(p); }, 0, " is empty while its write-ahead log "},
      {"the database gone", [&](const std::string& p) { remove(p); }, 0, " is missing while its write-ahead log "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = dir.File(std::string(c.Name) + ".db");
    std::filesystem::copy_file(killed, path);
    std::filesystem::copy_file(killed + "-wal", path + "-wal");
    c.Change(path);
    TRoomStore store;
    std::string error;
    std::vector<TStoredRoom> rooms;
    const bool opened = store.Open(path, error) && store.LoadAll(rooms, error);
    if (*c.Refusal == 0) {
      EXPECT_TRUE(opened) << error;
      EXPECT_EQ(rooms.size(), c.Rooms);
      continue;
    }
    EXPECT_FALSE(opened);
    EXPECT_NE(error.find("the database " + path + c.Refusal + path + "-wal"), std::string::npos) << error;
    EXPECT_NE(error.find("backup"), std::string::npos) << error;
    EXPECT_EQ(std::filesystem::file_size(path + "-wal"), logged) << "the log is left as it was";
  }
}

TEST(ServerStore, ASecondServerOnTheSameFileIsToldAnotherOneHasIt) {
  TTempDir dir;
  const std::string db = dir.File("rooms.db");
  TRoomStore first, second;
  std::string error;
  ASSERT_TRUE(first.Open(db, error)) << error;
  EXPECT_FALSE(second.Open(db, error));
  EXPECT_NE(error.find("the database " + db + " is in use by another server"), std::string::npos) << error;
  EXPECT_EQ(error.find("aside"), std::string::npos) << "moving it aside would lose the other server's rooms";
  first.Close();
  EXPECT_TRUE(second.Open(db, error)) << error;
}

// The database, its log and its shared memory are the owner's alone,
// wherever they are; a database made readable to others is tightened.
TEST(ServerStore, TheFilesAreTheOwnersOnly) {
  TTempDir dir;
  chmod(dir.Path.c_str(), 0755);
  const std::string db = dir.File("rooms.db");
  const auto mode = [](const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 01000;
  };
  const auto check = [&](TRun& run) {
    run.Say(run.Hello("A"), "create");  // the log has something in it
    for (const std::string& file : {db, db + "-wal", db + "-shm"}) EXPECT_EQ(mode(file), 0600u) << file;
  };
  const auto tightened = [](const TLines& log) {
    return std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.find("open to others") != std::string::npos; });
  };
  {
    TRun fresh(db);
    check(fresh);
    EXPECT_EQ(tightened(fresh.Log), 0) << "made private, not made and then tightened";
  }
  ASSERT_EQ(chmod(db.c_str(), 0644), 0);
  TRun again(db);
  check(again);
  EXPECT_NE(std::find(again.Log.begin(), again.Log.end(), "database: " + db + " was open to others (0644), now 0600"),
            again.Log.end());
  EXPECT_EQ(tightened(again.Log), 1);
}

}  // namespace

// ------------------------------------------------------------ the journal

// Rooms that go leave their moves behind as dead rows; a sweep with every
// commit takes them all away, and the rooms that stay come back whole.
TEST_P(StoreKinds, TheJournalKeepsOnlyTheMovesOfRoomsThatStay) {
  const TStorePlace place(GetParam());
  const std::string db = place.Target();
  std::string stays;
  TLines seen;
  int32_t gone = 0;
  {
    TRun run(db, TCommitRig::Quiet(), true, TSweepTuning{1, 7, 0});
    for (int round = 0; round < 4; ++round) {
      // The computer plays both seats while someone watches; the room goes
      // when the watcher leaves.
      const TConnId maker = run.Hello("M" + std::to_string(round));
      const std::string code = WordOf(run.Say(maker, "create")[0], 1);
      run.Say(maker, "config 2 0 0 1 0 0");
      const TConnId watcher = run.Hello("W" + std::to_string(round));
      run.Say(watcher, "watch " + code);
      run.Say(maker, "start");
      run.Say(maker, "leave");
      for (int i = 0; i < 10; ++i) run.Advance(run.Rig.Settings.PaceMs);
      for (const std::string& l : run.Rig.Out.Take(watcher)) gone += l.rfind("mv ", 0) == 0;
      run.Say(watcher, "leave");
    }
    EXPECT_EQ(run.Logic->Stats().Rooms, 0);
    EXPECT_GT(gone, 20) << "the rooms that went had moves";
    stays = ComputerRoom(run, "Ann");
    const TConnId eve = run.Hello("Eve");
    run.Say(eve, "watch " + stays);
    for (int i = 0; i < 150; ++i) run.Advance(run.Rig.Settings.PaceMs);
    EXPECT_EQ(run.Logic->Stats().Rooms, 1);
    for (const std::string& l : run.Rig.Out.Take(eve))
      if (l.rfind("mv ", 0) == 0) seen.push_back(l);
    ASSERT_GT(seen.size(), 20u);
  }
  EXPECT_EQ(place.Count("SELECT count(*) FROM journal"), static_cast<int64_t>(seen.size()))
      << "every dead row swept";
  TRun again(db);
  const TConnId w = again.Hello("W");
  TLines replayed;
  for (const std::string& l : again.Say(w, "watch " + stays))
    if (l.rfind("mv ", 0) == 0) replayed.push_back(l);
  EXPECT_EQ(replayed, seen);
}

// A database written before the journal (each room's moves under its code)
// is brought up to date when opened, its rooms and games whole.
TEST(ServerStore, ADatabaseOfTheEarlierLayoutComesBackWhole) {
  TTempDir dir;
  const std::string db = dir.File("rooms.db");
  std::string code;
  TLines seen;
  {
    TRun run(db, TCommitRig::Quiet());
    code = ComputerRoom(run, "Ann");
    const TConnId eve = run.Hello("Eve");
    run.Say(eve, "watch " + code);
    for (int i = 0; i < 150; ++i) run.Advance(run.Rig.Settings.PaceMs);
    for (const std::string& l : run.Rig.Out.Take(eve))
      if (l.rfind("mv ", 0) == 0) seen.push_back(l);
    ASSERT_GT(seen.size(), 20u);
  }
  // The same rooms as the earlier server laid them out.
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    const char* back = R"(
      CREATE TABLE moves (code TEXT NOT NULL, seq INTEGER NOT NULL, seat INTEGER NOT NULL, wire TEXT NOT NULL,
                          checksum INTEGER NOT NULL, PRIMARY KEY (code, seq));
      INSERT INTO moves SELECT rooms.code, journal.seq, journal.seat, journal.wire, journal.checksum
        FROM journal JOIN rooms ON rooms.log = journal.log;
      DROP TABLE journal;
      DROP INDEX rooms_by_log;
      ALTER TABLE rooms DROP COLUMN log;
      PRAGMA user_version = 1;)";
    ASSERT_EQ(sqlite3_exec(raw, back, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_close(raw);
  }
  TRun again(db);
  EXPECT_EQ(again.Logic->Stats().Rooms, 1);
  const TConnId w = again.Hello("W");
  TLines replayed;
  for (const std::string& l : again.Say(w, "watch " + code))
    if (l.rfind("mv ", 0) == 0) replayed.push_back(l);
  EXPECT_EQ(replayed, seen);
  EXPECT_EQ(AskSqlite(db, "PRAGMA user_version"), "2");
  EXPECT_EQ(AskSqlite(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'moves'"), "0");
}

// Sweeps start only once the dead are many and outnumber the living, then
// go through every rowid up to where the journal ended, a slice at a time,
// no slice sooner than the tuning allows.
TEST(JournalSweep, SlicesCoverTheJournalOnceTheDeadOutnumberTheLiving) {
  TJournalSweep sweep(TSweepTuning{10, 4, 50});
  sweep.Loaded(0, 0, 0);
  sweep.Added(12);
  sweep.Died(9);
  EXPECT_TRUE(sweep.Next(0).Empty()) << "too few dead";
  sweep.Died(1);
  sweep.Added(15);
  EXPECT_TRUE(sweep.Next(0).Empty()) << "the living outnumber them";
  sweep.Died(15);
  std::vector<std::pair<int64_t, int64_t>> slices;
  for (int64_t now = 0; now <= 1000; now += 10) {
    const TSweepSlice slice = sweep.Next(now);
    if (!slice.Empty()) slices.emplace_back(slice.From, slice.To);
  }
  ASSERT_FALSE(slices.empty());
  EXPECT_EQ(slices.front().first, 1);
  EXPECT_EQ(slices.back().second, 28) << "up to the journal's last rowid, 27";
  for (size_t i = 1; i < slices.size(); ++i) EXPECT_EQ(slices[i].first, slices[i - 1].second) << "no gap, no overlap";
  EXPECT_EQ(slices.size(), 7u);
  EXPECT_EQ(sweep.Dead(), 0);
  EXPECT_EQ(sweep.Live(), 2);
}

// ------------------------------------------------------------ what a commit writes

// A keeper that only takes each batch, as the SQLite store does before it
// writes it, and can be told that the writing failed.
class TTakingStore final : public TRoomKeeper {
public:
  bool LoadAll(std::vector<TStoredRoom>& rooms, std::string&) override {
    rooms.clear();
    return true;
  }
  void Commit(const std::vector<std::string>& gone, const std::vector<const TRoom*>& rooms, int64_t wallSeconds,
              TCommitted done) override {
    Batches.push_back(Tracker.Take(gone, rooms, wallSeconds, 0));
    Failed.push_back(Failing);
    Tracker.Settle(Batches.back(), !Failing);
    if (done) done(!Failing);
  }
  TStoreTracker Tracker;
  std::vector<TStoreBatch> Batches;
  std::vector<bool> Failed;  // each batch's
  bool Failing = false;
};

// Each batch carries a room's moves from where the last one left off, in
// the same log (a new game's from its start, in a new one); after a failed
// write the room is taken whole, in a new log, in a new epoch.
TEST(StoreTracker, MovesFollowOnWithoutGapsAndAFailureStartsTheRoomAfresh) {
  TTakingStore store;
  TServerRig rig(TCommitRig::Quiet());
  TGameServer logic(rig.Settings, rig.Out, [&rig] { return rig.Now; }, nullptr, &store);
  const auto say = [&](TConnId id, const std::string& line) {
    logic.Line(id, line);
    return rig.Out.Take(id);
  };
  logic.Open(1, "10.0.0.1");
  say(1, "hello 4 " + std::string(GameVersion) + " Ann");
  const std::string code = WordOf(say(1, "create")[0], 1);
  say(1, "config 2 0 0 1 0 0");
  say(1, "start");
  logic.Closed(1);  // the computer plays on
  const auto advance = [&](int32_t paces) {
    for (int32_t i = 0; i < paces; ++i) {
      rig.Now += rig.Settings.PaceMs;
      while (logic.NextDue() <= rig.Now) logic.Tick();
    }
  };
  advance(30);
  store.Failing = true;
  while (std::find(store.Failed.begin(), store.Failed.end(), true) == store.Failed.end()) advance(1);
  store.Failing = false;
  advance(30);

  int64_t log = 0;
  int32_t next = 0;
  uint64_t epoch = 0;
  bool afterFailure = false;
  int32_t afresh = 0;
  for (size_t b = 0; b < store.Batches.size(); ++b) {
    const TStoreBatch& batch = store.Batches[b];
    for (const TRoomWrite& w : batch.Rooms) {
      if (w.Code != code) continue;
      if (afterFailure) {
        ++afresh;
        EXPECT_GT(batch.Epoch, epoch) << "the failure moved the epoch on";
        EXPECT_NE(w.Log, log) << "a new log";
        EXPECT_EQ(w.FirstMove, 0) << "every move again";
        EXPECT_TRUE(w.WriteRow && w.WriteSeats);
        afterFailure = false;
      } else if (w.Log != log) {
        EXPECT_EQ(w.FirstMove, 0) << "batch " << b << ": a new game's log from its start";
      } else {
        EXPECT_EQ(w.FirstMove, next) << "batch " << b << ": no gap, no move twice";
      }
      if (store.Failed[b]) {
        afterFailure = true;
        continue;  // nothing of it was kept
      }
      log = w.Log;
      next = w.FirstMove + static_cast<int32_t>(w.Moves.size());
      epoch = batch.Epoch;
    }
  }
  EXPECT_EQ(afresh, 1);
  EXPECT_GT(next, 20);
}
