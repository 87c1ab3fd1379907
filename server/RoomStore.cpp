#include "RoomStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "StoreFiles.h"

namespace {

constexpr int SchemaVersion = 1;
// A room's row keeps the time of its save this much behind at most.
constexpr int64_t RowTimeSlackSeconds = 60;

const char* const Schema = R"(
CREATE TABLE IF NOT EXISTS rooms (
  code TEXT PRIMARY KEY, ord INTEGER NOT NULL,
  players INTEGER NOT NULL, teams INTEGER NOT NULL, opts INTEGER NOT NULL, skill INTEGER NOT NULL,
  secs INTEGER NOT NULL, public INTEGER NOT NULL, state INTEGER NOT NULL, host INTEGER NOT NULL,
  seed INTEGER NOT NULL, computer INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS seats (
  code TEXT NOT NULL, seat INTEGER NOT NULL, name TEXT NOT NULL, token_sha256 BLOB NOT NULL,
  PRIMARY KEY (code, seat));
CREATE TABLE IF NOT EXISTS moves (
  code TEXT NOT NULL, seq INTEGER NOT NULL, seat INTEGER NOT NULL, wire TEXT NOT NULL,
  checksum INTEGER NOT NULL, PRIMARY KEY (code, seq));
)";

}  // namespace

TRoomStore::~TRoomStore() { Close(); }

std::string TRoomStore::DefaultPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string base;
  if (state && state[0] == '/') {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && home[0] == '/' ? home : ".") + "/.local/state";
  }
  const std::string dir = base + "/vaskel-server";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  chmod(dir.c_str(), 0700);
  return dir + "/rooms.db";
}

std::string TRoomStore::LastError() const { return Db ? sqlite3_errmsg(Db) : "no database"; }

bool TRoomStore::Exec(const char* sql) { return sqlite3_exec(Db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

sqlite3_stmt* TRoomStore::Prepare(const char* sql) {
  sqlite3_stmt* s = nullptr;
  return sqlite3_prepare_v3(Db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) == SQLITE_OK ? s : nullptr;
}

bool TRoomStore::Step(sqlite3_stmt* s) {
  const int rc = sqlite3_step(s);
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

bool TRoomStore::Open(const std::string& path, std::string& error) {
  Close();
  const bool onDisk = path != KeepNowhere;
  if (onDisk) {
    error = UnsoundFilePair(path);
    if (!error.empty()) return false;
    if (!MakeFilesPrivate(path, [this](const std::string& line) { Note(line); }, error) || !Claim.Take(path, error))
      return false;
  }
  // The event loop's thread alone uses this connection.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  bool ok = sqlite3_open_v2(path.c_str(), &Db, flags, nullptr) == SQLITE_OK;
  if (!ok) error = "cannot open the database " + path + ": " + LastError();
  ok = ok && Check(path, error) && Configure(path, error);
  if (ok && onDisk) {
    sqlite3_wal_hook(Db, &TRoomStore::Logged, this);
    ok = Checkpoints.Start(path, error);
  }
  if (!ok) Close();
  return ok;
}

// A file that is not an SQLite database, or is cut short or damaged, is
// refused here rather than half-read later.
bool TRoomStore::Check(const std::string& path, std::string& error) {
  // A server that is just stopping gets this long to let go of the file.
  sqlite3_busy_timeout(Db, 2000);
  sqlite3_stmt* check = Prepare("PRAGMA quick_check");
  std::string verdict = check ? "" : LastError();
  if (check && sqlite3_step(check) == SQLITE_ROW) verdict = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
  else if (check) verdict = LastError();
  sqlite3_finalize(check);
  // Held by a server of the time before the claim, or another program.
  if ((sqlite3_errcode(Db) & 0xFF) == SQLITE_BUSY) {
    error = InUseSentence(path);
    return false;
  }
  if (verdict != "ok") {
    error = "the database " + path + " is damaged or not a database (" + verdict +
            "); move it aside to start with no rooms";
    return false;
  }
  int version = 0;
  if (sqlite3_stmt* v = Prepare("PRAGMA user_version")) {
    if (sqlite3_step(v) == SQLITE_ROW) version = sqlite3_column_int(v, 0);
    sqlite3_finalize(v);
  }
  if (version > SchemaVersion) {
    error = "the database " + path + " was written by a newer server";
    return false;
  }
  return true;
}

bool TRoomStore::Configure(const std::string& path, std::string& error) {
  // WAL with NORMAL sync keeps one small transaction per turn of the loop
  // cheap: a commit is a write to the log, synced only at checkpoints; a
  // killed process loses nothing committed, a power cut at most the last
  // moments, never the file. Small pages: a commit writes whole pages to the
  // log, and most add one short row (a file made with bigger ones keeps
  // them). Checkpoints are the checkpointer's, never a commit's; a log that
  // once outgrew its bound shrinks back when it starts afresh.
  const bool ready = Exec("PRAGMA page_size=1024") && Exec("PRAGMA journal_mode=WAL") &&
                     Exec("PRAGMA synchronous=NORMAL") && Exec("PRAGMA wal_autocheckpoint=0") &&
                     Exec("PRAGMA journal_size_limit=4194304") && Exec(Schema) &&
                     Exec(("PRAGMA user_version=" + std::to_string(SchemaVersion)).c_str());
  UpsertRoom = Prepare(
      "INSERT INTO rooms(code, ord, players, teams, opts, skill, secs, public, state, host, seed, computer, "
      "updated_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13) ON CONFLICT(code) DO UPDATE SET "
      "ord=?2, players=?3, teams=?4, opts=?5, skill=?6, secs=?7, public=?8, state=?9, host=?10, seed=?11, "
      "computer=?12, updated_at=?13");
  UpsertSeat = Prepare(
      "INSERT INTO seats(code, seat, name, token_sha256) VALUES(?1,?2,?3,?4) ON CONFLICT(code, seat) DO UPDATE "
      "SET name=?3, token_sha256=?4");
  InsertMove = Prepare("INSERT OR REPLACE INTO moves(code, seq, seat, wire, checksum) VALUES(?1,?2,?3,?4,?5)");
  DeleteMoves = Prepare("DELETE FROM moves WHERE code=?1");
  DeleteSeats = Prepare("DELETE FROM seats WHERE code=?1");
  DeleteRoom = Prepare("DELETE FROM rooms WHERE code=?1");
  BeginTx = Prepare("BEGIN");
  CommitTx = Prepare("COMMIT");
  RollbackTx = Prepare("ROLLBACK");
  if (!ready || !UpsertRoom || !UpsertSeat || !InsertMove || !DeleteMoves || !DeleteSeats || !DeleteRoom ||
      !BeginTx || !CommitTx || !RollbackTx) {
    error = "cannot prepare the database " + path + ": " + LastError();
    return false;
  }
  return true;
}

int TRoomStore::Logged(void* self, sqlite3* db, const char*, int frames) {
  static_cast<TRoomStore*>(self)->Checkpoints.Logged(db, frames);
  return SQLITE_OK;
}

void TRoomStore::Close() {
  // What is queued is written before anything closes.
  WriteAside(nullptr);
  // The checkpointer first: the last connection to close folds the log into
  // the file and deletes it, and that is the writer's.
  Checkpoints.Stop();
  for (sqlite3_stmt** s : {&UpsertRoom, &UpsertSeat, &InsertMove, &DeleteMoves, &DeleteSeats, &DeleteRoom, &BeginTx,
                           &CommitTx, &RollbackTx}) {
    sqlite3_finalize(*s);
    *s = nullptr;
  }
  if (Db) sqlite3_close(Db);
  Db = nullptr;
  Claim.Release();
  Written.clear();
}

bool TRoomStore::LoadAll(std::vector<TStoredRoom>& rooms, std::string& error) {
  rooms.clear();
  std::unordered_map<std::string, size_t> at;
  sqlite3_stmt* r = Prepare(
      "SELECT code, ord, players, teams, opts, skill, secs, public, state, host, seed, computer, updated_at "
      "FROM rooms ORDER BY ord");
  sqlite3_stmt* s = Prepare("SELECT code, seat, name, token_sha256 FROM seats");
  sqlite3_stmt* m = Prepare("SELECT code, seq, seat, wire, checksum FROM moves ORDER BY code, seq");
  bool ok = r && s && m;
  while (ok && sqlite3_step(r) == SQLITE_ROW) {
    TStoredRoom room;
    room.Code = reinterpret_cast<const char*>(sqlite3_column_text(r, 0));
    room.Order = static_cast<uint64_t>(sqlite3_column_int64(r, 1));
    room.Settings = TRoomSettings{sqlite3_column_int(r, 2), sqlite3_column_int(r, 3), sqlite3_column_int(r, 4),
                                  sqlite3_column_int(r, 5), sqlite3_column_int(r, 6), sqlite3_column_int(r, 7) != 0};
    room.State = static_cast<TRoomState>(sqlite3_column_int(r, 8));
    room.Host = sqlite3_column_int(r, 9);
    room.Seed = sqlite3_column_int(r, 10);
    room.Computer = sqlite3_column_int64(r, 11);
    room.UpdatedAt = sqlite3_column_int64(r, 12);
    at[room.Code] = rooms.size();
    rooms.push_back(std::move(room));
  }
  while (ok && sqlite3_step(s) == SQLITE_ROW) {
    const auto it = at.find(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    const int seat = sqlite3_column_int(s, 1);
    if (it == at.end() || seat < 0 || seat >= SeatCount) continue;
    TSeat& t = rooms[it->second].Seats[static_cast<size_t>(seat)];
    t.Person = true;
    t.Name = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
    if (sqlite3_column_bytes(s, 3) == static_cast<int>(t.TokenHash.size()))
      std::memcpy(t.TokenHash.data(), sqlite3_column_blob(s, 3), t.TokenHash.size());
  }
  while (ok && sqlite3_step(m) == SQLITE_ROW) {
    const auto it = at.find(reinterpret_cast<const char*>(sqlite3_column_text(m, 0)));
    if (it == at.end()) continue;
    std::vector<TLoggedMove>& log = rooms[it->second].Moves;
    // A gap in the numbering is a log that does not replay: the room's
    // replay check refuses it.
    if (sqlite3_column_int(m, 1) != static_cast<int>(log.size())) {
      log.push_back({-1, "", 0});
      continue;
    }
    log.push_back({sqlite3_column_int(m, 2), reinterpret_cast<const char*>(sqlite3_column_text(m, 3)),
                   sqlite3_column_int(m, 4)});
  }
  ok = ok && sqlite3_errcode(Db) != SQLITE_CORRUPT;
  for (sqlite3_stmt* q : {r, s, m}) sqlite3_finalize(q);
  if (!ok) {
    error = "cannot read the rooms: " + LastError();
    return false;
  }
  for (const TStoredRoom& room : rooms) {
    TWritten& w = Written[room.Code];
    w.Seed = room.Seed;
    w.Game = 1;
    w.Moves = static_cast<int32_t>(room.Moves.size());
  }
  return true;
}

void TRoomStore::Commit(const std::vector<std::string>& gone, const std::vector<const TRoom*>& rooms,
                        int64_t wallSeconds, TCommitted done) {
  auto batch = std::make_shared<const TBatch>(Take(gone, rooms, wallSeconds));
  if (!Post) {
    const bool kept = Write(*batch);
    Settle(*batch, kept);
    if (done) done(kept);
    return;
  }
  Writer.Push([this, batch, done = std::move(done)]() mutable {
    const bool kept = Write(*batch);
    Post([this, batch = std::move(batch), done = std::move(done), kept] {
      Settle(*batch, kept);
      if (done) done(kept);
    });
  });
}

// What is queued is written first either way: a batch taken counts as
// written in Written.
void TRoomStore::WriteAside(TPost post) {
  Writer.Stop();
  Post = std::move(post);
  if (Post) Writer.Start();
}

TRoomStore::TBatch TRoomStore::Take(const std::vector<std::string>& gone, const std::vector<const TRoom*>& rooms,
                                    int64_t wallSeconds) {
  TBatch batch;
  batch.Epoch = Epoch;
  // A gone room has nothing written from here on, even should the commit
  // fail: its removal is then tried again, and a new room with its code is
  // written whole.
  for (const std::string& code : gone) Written.erase(code);
  batch.Gone = gone;
  batch.Rooms.reserve(rooms.size());
  for (const TRoom* room : rooms) batch.Rooms.push_back(TakeRoom(*room, wallSeconds, Written[room->Code]));
  return batch;
}

// Most commits only add a move, which leaves the room's row as it was but
// for the time of the save: the row is then left alone for a while, which
// spares a page of the log per move. The time only has to be good enough
// for closing rooms idle for a day. A move leaves the seats as they were
// too. Of the log, only the moves not written yet; all of them again after
// a new game began.
TRoomStore::TRoomWrite TRoomStore::TakeRoom(const TRoom& room, int64_t wallSeconds, TWritten& written) const {
  TRoomWrite w;
  w.Code = room.Code;
  const TRoomSettings& st = room.Settings;
  const TRowValues row = {static_cast<int64_t>(room.Order), st.Players, st.Teams, st.Opts, st.Skill, st.Secs,
                          st.Public ? 1 : 0, room.State, room.Host, room.GameSeed(), room.ComputerState()};
  const int64_t age = wallSeconds - written.RowAt;
  w.WriteRow = row != written.Row || age < 0 || age >= RowTimeSlackSeconds;
  if (w.WriteRow) {
    w.Row = row;
    w.RowAt = wallSeconds;
    written.Row = row;
    written.RowAt = wallSeconds;
  }
  w.WriteSeats = written.Seats != room.SeatsVersion();
  for (int32_t s = 0; w.WriteSeats && s < SeatCount; ++s) {
    const TSeat& seat = room.Seats[static_cast<size_t>(s)];
    if (!seat.Person) continue;
    TSeat kept;
    kept.Name = seat.Name;
    kept.TokenHash = seat.TokenHash;
    w.Seats.emplace_back(s, std::move(kept));
  }
  written.Seats = room.SeatsVersion();
  const std::vector<TLoggedMove>& log = room.Log();
  w.NewLog = written.Game != room.GameNumber() || written.Seed != room.GameSeed() ||
             written.Moves > static_cast<int32_t>(log.size());
  if (w.NewLog) written.Moves = 0;
  w.FirstMove = written.Moves;
  w.Moves.assign(log.begin() + written.Moves, log.end());
  written.Moves = static_cast<int32_t>(log.size());
  written.Game = room.GameNumber();
  written.Seed = room.GameSeed();
  return w;
}

bool TRoomStore::Write(const TBatch& batch) {
  if (batch.Epoch <= FailedEpoch || !Db || !Step(BeginTx)) {
    FailedEpoch = std::max(FailedEpoch, batch.Epoch);
    return false;
  }
  bool ok = true;
  for (const std::string& code : batch.Gone) ok = ok && Remove(code);
  for (const TRoomWrite& room : batch.Rooms) ok = ok && WriteRoom(room);
  if (ok && Step(CommitTx)) return true;
  if (!sqlite3_get_autocommit(Db)) Step(RollbackTx);
  FailedEpoch = batch.Epoch;
  return false;
}

void TRoomStore::Settle(const TBatch& batch, bool kept) {
  if (kept) return;
  for (const TRoomWrite& room : batch.Rooms) Written.erase(room.Code);
  Epoch = std::max(Epoch, batch.Epoch + 1);
}

// The batch outlives every statement: its texts are bound without copies.
bool TRoomStore::WriteRoom(const TRoomWrite& room) {
  const char* code = room.Code.c_str();
  bool ok = true;
  if (room.WriteRow) {
    sqlite3_bind_text(UpsertRoom, 1, code, -1, SQLITE_STATIC);
    for (size_t i = 0; i < room.Row.size(); ++i) sqlite3_bind_int64(UpsertRoom, static_cast<int>(i + 2), room.Row[i]);
    sqlite3_bind_int64(UpsertRoom, static_cast<int>(room.Row.size() + 2), room.RowAt);
    ok = Step(UpsertRoom);
  }
  if (ok && room.WriteSeats) ok = Step((sqlite3_bind_text(DeleteSeats, 1, code, -1, SQLITE_STATIC), DeleteSeats));
  for (size_t i = 0; ok && room.WriteSeats && i < room.Seats.size(); ++i) {
    const auto& [index, seat] = room.Seats[i];
    sqlite3_bind_text(UpsertSeat, 1, code, -1, SQLITE_STATIC);
    sqlite3_bind_int(UpsertSeat, 2, index);
    sqlite3_bind_text(UpsertSeat, 3, seat.Name.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_blob(UpsertSeat, 4, seat.TokenHash.data(), static_cast<int>(seat.TokenHash.size()), SQLITE_STATIC);
    ok = Step(UpsertSeat);
  }
  if (ok && room.NewLog) ok = Step((sqlite3_bind_text(DeleteMoves, 1, code, -1, SQLITE_STATIC), DeleteMoves));
  for (size_t i = 0; ok && i < room.Moves.size(); ++i) {
    const TLoggedMove& mv = room.Moves[i];
    sqlite3_bind_text(InsertMove, 1, code, -1, SQLITE_STATIC);
    sqlite3_bind_int(InsertMove, 2, room.FirstMove + static_cast<int32_t>(i));
    sqlite3_bind_int(InsertMove, 3, mv.Seat);
    sqlite3_bind_text(InsertMove, 4, mv.Wire.c_str(), static_cast<int>(mv.Wire.size()), SQLITE_STATIC);
    sqlite3_bind_int(InsertMove, 5, mv.Checksum);
    ok = Step(InsertMove);
  }
  return ok;
}

bool TRoomStore::Remove(const std::string& code) {
  bool ok = true;
  for (sqlite3_stmt* s : {DeleteMoves, DeleteSeats, DeleteRoom}) {
    sqlite3_bind_text(s, 1, code.c_str(), -1, SQLITE_STATIC);
    ok = ok && Step(s);
  }
  return ok;
}

void TRoomStore::Note(const std::string& line) const {
  if (Log) Log(line);
}
