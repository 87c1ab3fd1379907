#include "RoomStore.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "StoreFiles.h"

namespace {

constexpr int SchemaVersion = 1;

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
  if (path != KeepNowhere) {
    error = UnsoundFilePair(path);
    if (!error.empty()) return false;
    if (!MakeFilesPrivate(path, [this](const std::string& line) { Note(line); }, error)) return false;
  }
  // Only the event loop's thread touches the database.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &Db, flags, nullptr) != SQLITE_OK) {
    error = "cannot open the database " + path + ": " + LastError();
    Close();
    return false;
  }
  // A server that is just stopping gets this long to let go of the file.
  sqlite3_busy_timeout(Db, 2000);
  // A file that is not an SQLite database, or is cut short or damaged, is
  // refused here rather than half-read later.
  sqlite3_stmt* check = Prepare("PRAGMA quick_check");
  std::string verdict = check ? "" : LastError();
  if (check && sqlite3_step(check) == SQLITE_ROW) verdict = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
  else if (check) verdict = LastError();
  sqlite3_finalize(check);
  // Another server holds the file for as long as it runs (see below): the
  // file is sound, and moving it aside would lose that server's rooms.
  if ((sqlite3_errcode(Db) & 0xFF) == SQLITE_BUSY) {
    error = "the database " + path + " is in use by another server (or another program), which holds it locked; " +
            "stop that one first, or give this server a database of its own with --db";
    Close();
    return false;
  }
  if (verdict != "ok") {
    error = "the database " + path + " is damaged or not a database (" + verdict +
            "); move it aside to start with no rooms";
    Close();
    return false;
  }
  int version = 0;
  if (sqlite3_stmt* v = Prepare("PRAGMA user_version")) {
    if (sqlite3_step(v) == SQLITE_ROW) version = sqlite3_column_int(v, 0);
    sqlite3_finalize(v);
  }
  if (version > SchemaVersion) {
    error = "the database " + path + " was written by a newer server";
    Close();
    return false;
  }
  // WAL with NORMAL sync keeps one small transaction per action cheap; a
  // crash loses at most the last moments, never the file. The server is the
  // file's only user: holding the lock spares a lock and an unlock per
  // transaction, and keeps a second server off the same rooms.
  const bool ready = Exec("PRAGMA locking_mode=EXCLUSIVE") && Exec("PRAGMA journal_mode=WAL") &&
                     Exec("PRAGMA synchronous=NORMAL") && Exec(Schema) &&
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
    Close();
    return false;
  }
  return true;
}

void TRoomStore::Close() {
  for (sqlite3_stmt** s : {&UpsertRoom, &UpsertSeat, &InsertMove, &DeleteMoves, &DeleteSeats, &DeleteRoom, &BeginTx,
                           &CommitTx, &RollbackTx}) {
    sqlite3_finalize(*s);
    *s = nullptr;
  }
  if (Db) sqlite3_close(Db);
  Db = nullptr;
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
  for (const TStoredRoom& room : rooms)
    Written[room.Code] = TWritten{room.Seed, 1, static_cast<int32_t>(room.Moves.size())};
  return true;
}

bool TRoomStore::Commit(const std::vector<std::string>& gone, const std::vector<const TRoom*>& rooms,
                        int64_t wallSeconds) {
  // A gone room has nothing written from here on, even should the commit
  // fail: its removal is then tried again, and a new room with its code is
  // written whole.
  for (const std::string& code : gone) Written.erase(code);
  if (!Db || !Step(BeginTx)) return false;
  bool ok = true;
  for (const std::string& code : gone) ok = ok && Remove(code);
  std::vector<std::pair<const std::string*, TWritten>> written;
  written.reserve(rooms.size());
  for (const TRoom* room : rooms) {
    if (!ok) break;
    written.emplace_back(&room->Code, TWritten{});
    ok = Write(*room, wallSeconds, written.back().second);
  }
  if (!ok || !Step(CommitTx)) {
    if (!sqlite3_get_autocommit(Db)) Step(RollbackTx);
    for (const TRoom* room : rooms) Written.erase(room->Code);  // written afresh next time
    return false;
  }
  for (const auto& [code, w] : written) Written[*code] = w;
  return true;
}

bool TRoomStore::Write(const TRoom& room, int64_t wallSeconds, TWritten& now) {
  const std::string& code = room.Code;
  const TRoomSettings& st = room.Settings;
  sqlite3_stmt* u = UpsertRoom;
  sqlite3_bind_text(u, 1, code.c_str(), -1, SQLITE_TRANSIENT);
  const int64_t values[] = {static_cast<int64_t>(room.Order), st.Players, st.Teams, st.Opts, st.Skill, st.Secs,
                            st.Public ? 1 : 0, room.State, room.Host, room.GameSeed(), room.ComputerState(),
                            wallSeconds};
  for (size_t i = 0; i < std::size(values); ++i) sqlite3_bind_int64(u, static_cast<int>(i + 2), values[i]);
  bool ok = Step(u);

  const auto found = Written.find(code);
  const TWritten was = found == Written.end() ? TWritten{} : found->second;
  // A move leaves the seats as they were: they are written when they change.
  const bool seats = was.Seats != room.SeatsVersion();
  if (seats) ok = ok && Step((sqlite3_bind_text(DeleteSeats, 1, code.c_str(), -1, SQLITE_TRANSIENT), DeleteSeats));
  for (int32_t s = 0; s < SeatCount && ok && seats; ++s) {
    const TSeat& seat = room.Seats[static_cast<size_t>(s)];
    if (!seat.Person) continue;
    sqlite3_bind_text(UpsertSeat, 1, code.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(UpsertSeat, 2, s);
    sqlite3_bind_text(UpsertSeat, 3, seat.Name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(UpsertSeat, 4, seat.TokenHash.data(), static_cast<int>(seat.TokenHash.size()), SQLITE_TRANSIENT);
    ok = Step(UpsertSeat);
  }

  const std::vector<TLoggedMove>& log = room.Log();
  int32_t written = was.Moves;
  if (was.Game != room.GameNumber() || was.Seed != room.GameSeed() || written > static_cast<int32_t>(log.size())) {
    ok = ok && Step((sqlite3_bind_text(DeleteMoves, 1, code.c_str(), -1, SQLITE_TRANSIENT), DeleteMoves));
    written = 0;
  }
  for (; ok && written < static_cast<int32_t>(log.size()); ++written) {
    const TLoggedMove& mv = log[static_cast<size_t>(written)];
    sqlite3_bind_text(InsertMove, 1, code.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(InsertMove, 2, written);
    sqlite3_bind_int(InsertMove, 3, mv.Seat);
    sqlite3_bind_text(InsertMove, 4, mv.Wire.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(InsertMove, 5, mv.Checksum);
    ok = Step(InsertMove);
  }
  now = TWritten{room.GameSeed(), room.GameNumber(), written, room.SeatsVersion()};
  return ok;
}

bool TRoomStore::Remove(const std::string& code) {
  bool ok = true;
  for (sqlite3_stmt* s : {DeleteMoves, DeleteSeats, DeleteRoom}) {
    sqlite3_bind_text(s, 1, code.c_str(), -1, SQLITE_TRANSIENT);
    ok = ok && Step(s);
  }
  return ok;
}

void TRoomStore::Note(const std::string& line) const {
  if (Log) Log(line);
}
