#include "RoomStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "StoreFiles.h"
#include "StoreSchema.h"

TRoomStore::TRoomStore(std::function<void(const std::string&)> log, TSweepTuning sweep)
    : Writer(sweep,
             [this](const TStoreBatch& batch) {
               TBatchOutcome outcome;
               outcome.Kept = Write(batch);
               return outcome;
             }),
      Log(std::move(log)) {}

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
  FileVersion = 0;
  if (sqlite3_stmt* v = Prepare("PRAGMA user_version")) {
    if (sqlite3_step(v) == SQLITE_ROW) FileVersion = sqlite3_column_int(v, 0);
    sqlite3_finalize(v);
  }
  if (FileVersion > StoreSchemaVersion) {
    error = "the database " + path + " was written by a newer server";
    return false;
  }
  return true;
}

bool TRoomStore::Configure(const std::string& path, std::string& error) {
  // WAL with NORMAL sync keeps a small transaction cheap: a commit is a
  // write to the log, synced only at checkpoints; a killed process loses
  // nothing committed, a power cut at most the last moments, never the
  // file. A commit writes whole pages to the log, one system call each, and
  // most add a few short rows at the journal's end: 4 KiB pages hold a
  // hundred of them, so a new leaf (and a change to its parent) comes
  // seldom; with 1 KiB pages the store's thread and the checkpoints cost
  // three times as much a move. (A file made with other pages keeps them.)
  // Checkpoints are the checkpointer's, never a commit's; a log that once
  // outgrew its bound shrinks back when it starts afresh.
  std::string schemaError;
  const bool ready = Exec("PRAGMA page_size=4096") && Exec("PRAGMA journal_mode=WAL") &&
                     Exec("PRAGMA synchronous=NORMAL") && Exec("PRAGMA wal_autocheckpoint=0") &&
                     Exec("PRAGMA journal_size_limit=4194304") &&
                     BringSchemaUpToDate(Db, FileVersion, schemaError);
  if (!ready) {
    error = "cannot prepare the database " + path + ": " + (schemaError.empty() ? LastError() : schemaError);
    return false;
  }
  UpsertRoom = Prepare(
      "INSERT INTO rooms(code, ord, players, teams, opts, skill, secs, public, state, host, seed, computer, log, "
      "updated_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14) ON CONFLICT(code) DO UPDATE SET "
      "ord=?2, players=?3, teams=?4, opts=?5, skill=?6, secs=?7, public=?8, state=?9, host=?10, seed=?11, "
      "computer=?12, log=?13, updated_at=?14");
  UpsertSeat = Prepare(
      "INSERT INTO seats(code, seat, name, token_sha256) VALUES(?1,?2,?3,?4) ON CONFLICT(code, seat) DO UPDATE "
      "SET name=?3, token_sha256=?4");
  InsertMove = Prepare("INSERT INTO journal(log, seq, seat, wire, checksum) VALUES(?1,?2,?3,?4,?5)");
  SweepJournal = Prepare(
      "DELETE FROM journal WHERE rowid >= ?1 AND rowid < ?2 AND NOT EXISTS (SELECT 1 FROM rooms WHERE rooms.log = "
      "journal.log)");
  DeleteSeats = Prepare("DELETE FROM seats WHERE code=?1");
  DeleteRoom = Prepare("DELETE FROM rooms WHERE code=?1");
  BeginTx = Prepare("BEGIN");
  CommitTx = Prepare("COMMIT");
  RollbackTx = Prepare("ROLLBACK");
  if (!UpsertRoom || !UpsertSeat || !InsertMove || !SweepJournal || !DeleteSeats || !DeleteRoom ||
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
  for (sqlite3_stmt** s : {&UpsertRoom, &UpsertSeat, &InsertMove, &SweepJournal, &DeleteSeats, &DeleteRoom, &BeginTx,
                           &CommitTx, &RollbackTx}) {
    sqlite3_finalize(*s);
    *s = nullptr;
  }
  if (Db) sqlite3_close(Db);
  Db = nullptr;
  Claim.Release();
  Writer.Tracker.Clear();
}

bool TRoomStore::LoadAll(std::vector<TStoredRoom>& rooms, std::string& error) {
  rooms.clear();
  std::unordered_map<std::string, size_t> at;
  std::unordered_map<int64_t, size_t> logs;  // each room's log, and where the room is
  sqlite3_stmt* r = Prepare(
      "SELECT code, ord, players, teams, opts, skill, secs, public, state, host, seed, computer, updated_at, log "
      "FROM rooms ORDER BY ord");
  sqlite3_stmt* s = Prepare("SELECT code, seat, name, token_sha256 FROM seats");
  bool ok = r && s;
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
    const int64_t log = sqlite3_column_int64(r, 13);
    logs[log] = rooms.size();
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
  ok = ok && sqlite3_errcode(Db) != SQLITE_CORRUPT;
  for (sqlite3_stmt* q : {r, s}) sqlite3_finalize(q);
  ok = ok && ReadJournal(rooms, logs);
  if (!ok) {
    error = "cannot read the rooms: " + LastError();
    return false;
  }
  for (const auto& [log, at] : logs) {
    const TStoredRoom& room = rooms[at];
    Writer.Tracker.Loaded(room.Code, log, room.Seed, static_cast<int32_t>(room.Moves.size()));
  }
  return true;
}

// The journal holds every room's moves in the order they were played: each
// log's come in its order. Rows of logs no room names are dead, to be swept.
bool TRoomStore::ReadJournal(std::vector<TStoredRoom>& rooms, const std::unordered_map<int64_t, size_t>& logs) {
  sqlite3_stmt* m = Prepare("SELECT rowid, log, seq, seat, wire, checksum FROM journal ORDER BY rowid");
  if (!m) return false;
  int64_t lastRowid = 0, live = 0, dead = 0;
  while (sqlite3_step(m) == SQLITE_ROW) {
    lastRowid = sqlite3_column_int64(m, 0);
    const int64_t name = sqlite3_column_int64(m, 1);
    Writer.Tracker.SeeLog(name);
    const auto it = logs.find(name);
    if (it == logs.end()) {
      ++dead;
      continue;
    }
    ++live;
    std::vector<TLoggedMove>& log = rooms[it->second].Moves;
    // A gap in the numbering is a log that does not replay: the room's
    // replay check refuses it.
    if (sqlite3_column_int(m, 2) != static_cast<int>(log.size())) {
      log.push_back({-1, "", 0});
      continue;
    }
    log.push_back({sqlite3_column_int(m, 3), reinterpret_cast<const char*>(sqlite3_column_text(m, 4)),
                   sqlite3_column_int(m, 5)});
  }
  const bool ok = sqlite3_errcode(Db) != SQLITE_CORRUPT;
  sqlite3_finalize(m);
  Writer.Tracker.LoadedJournal(lastRowid, live, dead);
  return ok;
}

void TRoomStore::Commit(const std::vector<std::string>& gone, const std::vector<const TRoom*>& rooms,
                        int64_t wallSeconds, TCommitted done) {
  Writer.Commit(gone, rooms, wallSeconds, std::move(done));
}

void TRoomStore::WriteAside(TPost post) { Writer.Aside(std::move(post)); }

bool TRoomStore::Write(const TStoreBatch& batch) {
  if (!Db || !Step(BeginTx)) return false;
  bool ok = true;
  for (const std::string& code : batch.Gone) ok = ok && Remove(code);
  for (const TRoomWrite& room : batch.Rooms) ok = ok && WriteRoom(room);
  if (ok && !batch.Sweep.Empty()) {
    sqlite3_bind_int64(SweepJournal, 1, batch.Sweep.From);
    sqlite3_bind_int64(SweepJournal, 2, batch.Sweep.To);
    ok = Step(SweepJournal);
  }
  if (ok && Step(CommitTx)) return true;
  if (!sqlite3_get_autocommit(Db)) Step(RollbackTx);
  return false;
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
  for (size_t i = 0; ok && i < room.Moves.size(); ++i) {
    const TLoggedMove& mv = room.Moves[i];
    sqlite3_bind_int64(InsertMove, 1, room.Log);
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
  for (sqlite3_stmt* s : {DeleteSeats, DeleteRoom}) {
    sqlite3_bind_text(s, 1, code.c_str(), -1, SQLITE_STATIC);
    ok = ok && Step(s);
  }
  return ok;
}

void TRoomStore::Note(const std::string& line) const {
  if (Log) Log(line);
}
