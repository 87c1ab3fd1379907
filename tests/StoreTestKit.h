// A server's logic on a store, run after run on the same database, as the
// server runs: TRun. The database is an SQLite file in a temporary folder or
// a fresh database of a private PostgreSQL cluster (one cluster for all of
// a test program's databases); tests that are about keeping rooms, not
// about one database, run on both.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PgStore.h"
#include "RoomStore.h"
#include "ServerTestKit.h"
#include "ServiceProcess.h"

namespace storetest {

using TLines = std::vector<std::string>;

inline std::string WordOf(const std::string& line, size_t i) {
  size_t start = 0;
  for (size_t k = 0; k < i && start != std::string::npos; ++k) {
    start = line.find(' ', start);
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos) return "";
  return line.substr(start, line.find(' ', start) - start);
}

// A watcher who says nothing is not closed.
inline TServerSettings QuietSettings() {
  TServerSettings s = TServerRig::Defaults();
  s.IdleMs = s.RoomIdleMs;
  return s;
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

// Jobs handed over from another thread, run on the test's.
class TJobQueue {
public:
  void Push(std::function<void()> job) {
    {
      const std::lock_guard<std::mutex> hold(Lock);
      Jobs.push_back(std::move(job));
    }
    Woken.notify_one();
  }
  // False when none came within a long while.
  bool RunNext() {
    std::unique_lock<std::mutex> hold(Lock);
    if (!Woken.wait_for(hold, std::chrono::seconds(10), [this] { return !Jobs.empty(); })) return false;
    std::function<void()> job = std::move(Jobs.front());
    Jobs.pop_front();
    hold.unlock();
    job();
    return true;
  }

private:
  std::mutex Lock;
  std::condition_variable Woken;
  std::deque<std::function<void()>> Jobs;
};

// The store the server would open for db, opened; node: as TPgStore's.
inline std::unique_ptr<TRoomKeeper> OpenStore(const std::string& db, std::function<void(const std::string&)> log,
                                              TSweepTuning sweep, const std::string& node = "") {
  std::string error;
  if (NamesPostgres(db)) {
    auto pg = std::make_unique<TPgStore>(sweep);
    EXPECT_TRUE(pg->Open(db, node, error)) << error;
    return pg;
  }
  auto file = std::make_unique<TRoomStore>(std::move(log), sweep);
  EXPECT_TRUE(file->Open(db, error)) << error;
  return file;
}

// A server's logic on a database, as one run of the server. Aside, the
// store writes on its own thread and the run hands each outcome to the logic
// before it goes on, as the server's event loop does.
struct TRun {
  explicit TRun(const std::string& db, TServerSettings settings = TServerRig::Defaults(), bool aside = false,
                TSweepTuning sweep = {}, const std::string& node = "", TSearchPool* searches = nullptr)
      : Rig(settings) {
    Store = OpenStore(db, [this](const std::string& l) { Log.push_back(l); }, sweep, node);
    Logic = std::make_unique<TGameServer>(Rig.Settings, Rig.Out, [this] { return Rig.Now; },
                                          [this](const std::string& l) { Log.push_back(l); }, Store.get(),
                                          nullptr, searches);
    if (aside) Store->WriteAside([this](std::function<void()> job) { Outcomes.Push(std::move(job)); });
  }
  ~TRun() {
    Store->WriteAside(nullptr);
    Logic.reset();
  }
  void Settle() {
    while (Logic->Committing()) {
      if (!Outcomes.RunNext()) return ADD_FAILURE() << "a commit's outcome never came";
    }
  }
  TLines Say(TConnId id, const std::string& line) {
    Logic->Line(id, line);
    Settle();
    return Rig.Out.Take(id);
  }
  TConnId Hello(const std::string& name) {
    const TConnId id = ++Rig.LastId;
    Logic->Open(id, "10.0.0." + std::to_string(id));
    Say(id, "hello 4 " + std::string(GameVersion) + " " + name);
    return id;
  }
  void Advance(int64_t ms) {
    Rig.Now += ms;
    while (Logic->NextDue() <= Rig.Now) {
      Logic->Tick();
      Settle();
    }
  }
  TServerRig Rig;  // its own logic stays unused: Logic is the one on the store
  TLines Log;      // the logic's and the store's
  std::unique_ptr<TRoomKeeper> Store;
  TJobQueue Outcomes;
  std::unique_ptr<TGameServer> Logic;
};

// A room whose computer seats play on by themselves; returns its code.
inline std::string ComputerRoom(TRun& run, const std::string& name) {
  const TConnId p = run.Hello(name);
  const std::string code = WordOf(run.Say(p, "create")[0], 1);
  run.Say(p, "config 2 0 0 1 0 0");
  run.Say(p, "start");
  run.Logic->Closed(p);
  return code;
}

enum TStoreKind { skSqlite, skPostgres };

inline std::string KindName(const testing::TestParamInfo<TStoreKind>& info) {
  return info.param == skSqlite ? "SQLite" : "PostgreSQL";
}

// The cluster of the test program, started when first asked for and
// stopped when the program ends.
inline svctest::TPgCluster& Cluster() {
  static svctest::TPgCluster cluster;
  return cluster;
}

// The first value a statement finds, or "ERROR: ..." when it fails.
inline std::string AskPg(const std::string& conninfo, const std::string& sql) {
  PGconn* db = PQconnectdb(conninfo.c_str());
  PGresult* r = PQexec(db, sql.c_str());
  const ExecStatusType status = PQresultStatus(r);
  std::string value;
  if (status == PGRES_TUPLES_OK && PQntuples(r) > 0) value = PQgetvalue(r, 0, 0);
  else if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) value = std::string("ERROR: ") + PQerrorMessage(db);
  PQclear(r);
  PQfinish(db);
  return value;
}

inline std::string AskSqlite(const std::string& path, const std::string& sql) {
  sqlite3* raw = nullptr;
  sqlite3_stmt* q = nullptr;
  std::string value;
  if (sqlite3_open(path.c_str(), &raw) != SQLITE_OK || sqlite3_prepare_v2(raw, sql.c_str(), -1, &q, nullptr) != SQLITE_OK)
    value = std::string("ERROR: ") + sqlite3_errmsg(raw);
  else if (const int rc = sqlite3_step(q); rc == SQLITE_ROW)
    value = reinterpret_cast<const char*>(sqlite3_column_text(q, 0) ? sqlite3_column_text(q, 0) : (const unsigned char*)"");
  else if (rc != SQLITE_DONE)
    value = std::string("ERROR: ") + sqlite3_errmsg(raw);
  sqlite3_finalize(q);
  sqlite3_close(raw);
  return value;
}

// A database of a test's own, empty, of either kind.
class TStorePlace {
public:
  explicit TStorePlace(TStoreKind kind) : Kind(kind) {
    if (kind == skSqlite) {
      Db = Dir.File("rooms.db");
      return;
    }
    svctest::TPgCluster& pg = Cluster();
    if (!pg.Ready()) {
      ADD_FAILURE() << pg.WhyNot();
      return;
    }
    static int made = 0;
    Name = "rooms_" + std::to_string(getpid()) + "_" + std::to_string(++made);
    const std::string said = AskPg(pg.ConnInfo(), "CREATE DATABASE " + Name);
    EXPECT_EQ(said, "");
    Db = pg.Uri(Name);
  }
  // What the server is given as --db.
  const std::string& Target() const { return Db; }
  // The first value of a statement on the database, "ERROR: ..." when it
  // fails.
  std::string Ask(const std::string& sql) const { return Kind == skSqlite ? AskSqlite(Db, sql) : AskPg(Db, sql); }
  int64_t Count(const std::string& sql) const {
    const std::string v = Ask(sql);
    return v.rfind("ERROR", 0) == 0 ? -1 : std::stoll(v);
  }

private:
  TStoreKind Kind;
  TTempDir Dir;
  std::string Name;
  std::string Db;
};

}  // namespace storetest
