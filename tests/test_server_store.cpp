// Keeping rooms across restarts: the server's logic with an SQLite store in a
// temporary folder, stopped and started again on the same file; the kept log
// replayed and checked; damaged files and logs refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "RoomStore.h"
#include "ServerBot.h"
#include "ServerTestKit.h"

namespace {

using TLines = std::vector<std::string>;

std::string WordOf(const std::string& line, size_t i) {
  size_t start = 0;
  for (size_t k = 0; k < i && start != std::string::npos; ++k) {
    start = line.find(' ', start);
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos) return "";
  return line.substr(start, line.find(' ', start) - start);
}

class TTempDir {
public:
  TTempDir() {
    char tmpl[] = "/tmp/vaskel-store-XXXXXX";
    Path = mkdtemp(tmpl);
  }
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  std::string File(const std::string& name) const { return Path + "/" + name; }
  std::string Path;
};

// A server's logic on a database file, as one run of the server.
struct TRun {
  explicit TRun(const std::string& db, TServerSettings settings = TServerRig::Defaults()) : Rig(settings) {
    std::string error;
    EXPECT_TRUE(Store.Open(db, error)) << error;
    Logic = std::make_unique<TGameServer>(Rig.Settings, Rig.Out, [this] { return Rig.Now; },
                                          [this](const std::string& l) { Log.push_back(l); }, &Store);
  }
  TLines Say(TConnId id, const std::string& line) {
    Logic->Line(id, line);
    return Rig.Out.Take(id);
  }
  TConnId Hello(const std::string& name) {
    const TConnId id = ++Rig.LastId;
    Logic->Open(id, "10.0.0." + std::to_string(id));
    Say(id, "hello 4 " + std::string(GameVersion) + " " + name);
    return id;
  }
  TServerRig Rig;  // its own logic stays unused: Logic is the one on the store
  TRoomStore Store;
  std::unique_ptr<TGameServer> Logic;
  TLines Log;
};

TEST(ServerStore, RoomsSeatsAndGamesComeBackAfterARestart) {
  TTempDir dir;
  const std::string db = dir.File("rooms.db");
  std::string code, annToken, bobToken;
  TLines seen;
  {
    TRun run(db);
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
    for (int i = 0; i < 80; ++i) {  // the computer's pace, one action at a time
      run.Rig.Now += run.Rig.Settings.PaceMs;
      while (run.Logic->NextDue() <= run.Rig.Now) run.Logic->Tick();
    }
    for (const std::string& l : run.Rig.Out.Take(eve))
      if (l.rfind("mv ", 0) == 0) seen.push_back(l);
    ASSERT_GT(seen.size(), 10u);
  }  // the server stops; its database stays

  TRun again(db);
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

TEST(ServerStore, ALeftRoomIsForgottenAndARematchStartsAFreshLog) {
  TTempDir dir;
  const std::string db = dir.File("rooms.db");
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

TEST(ServerStore, ALogThatDoesNotReplayDropsItsRoomOnly) {
  TTempDir dir;
  const std::string db = dir.File("rooms.db");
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
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    const std::string sql = "UPDATE moves SET checksum = checksum + 1 WHERE code = '" + codes[0] + "' AND seq = 3";
    ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  TRun again(db);
  EXPECT_EQ(again.Logic->Stats().Rooms, 1);
  bool reported = false;
  for (const std::string& l : again.Log) reported |= l.find("room " + codes[0] + " dropped: move 3") != std::string::npos;
  EXPECT_TRUE(reported);
  const TConnId w = again.Hello("W");
  EXPECT_EQ(again.Say(w, "watch " + codes[0]), TLines{"err There is no room with that code."});
  EXPECT_FALSE(again.Say(w, "watch " + codes[1]).empty());
}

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
         // Page 2 holds the first table's root (pages are 4096 bytes).
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(4096);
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

}  // namespace
