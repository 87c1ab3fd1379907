/*
 * Runs the SQL that gives a database its tables. A database already at the current version only
 * gets the tables and the index it lacks. For another version one transaction converts version 1
 * if that is what it is, adds what is lacking and records the new version; the first step that
 * fails skips the rest.
 */
#include "StoreSchema.h"

namespace {

const char* const Tables = R"(
CREATE TABLE IF NOT EXISTS rooms (
  code TEXT PRIMARY KEY, ord INTEGER NOT NULL,
  players INTEGER NOT NULL, teams INTEGER NOT NULL, opts INTEGER NOT NULL, skill INTEGER NOT NULL,
  secs INTEGER NOT NULL, public INTEGER NOT NULL, state INTEGER NOT NULL, host INTEGER NOT NULL,
  seed INTEGER NOT NULL, computer INTEGER NOT NULL, updated_at INTEGER NOT NULL, log INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS seats (
  code TEXT NOT NULL, seat INTEGER NOT NULL, name TEXT NOT NULL, token_sha256 BLOB NOT NULL,
  PRIMARY KEY (code, seat));
CREATE TABLE IF NOT EXISTS journal (
  log INTEGER NOT NULL, seq INTEGER NOT NULL, seat INTEGER NOT NULL, wire TEXT NOT NULL,
  checksum INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS rooms_by_log ON rooms(log);
)";

// Version 1 kept each room's moves under its code. Each room's log becomes
// one of the journal's, its moves in their order.
const char* const FromVersion1 = R"(
ALTER TABLE rooms ADD COLUMN log INTEGER NOT NULL DEFAULT 0;
UPDATE rooms SET log = rowid;
CREATE TABLE journal (
  log INTEGER NOT NULL, seq INTEGER NOT NULL, seat INTEGER NOT NULL, wire TEXT NOT NULL,
  checksum INTEGER NOT NULL);
INSERT INTO journal(log, seq, seat, wire, checksum)
  SELECT rooms.log, moves.seq, moves.seat, moves.wire, moves.checksum
  FROM moves JOIN rooms ON rooms.code = moves.code ORDER BY moves.code, moves.seq;
DROP TABLE moves;
)";

bool Exec(sqlite3* db, const char* sql, std::string& error) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  if (error.empty()) error = sqlite3_errmsg(db);
  return false;
}

}  // namespace

bool BringSchemaUpToDate(sqlite3* db, int version, std::string& error) {
  if (version == StoreSchemaVersion) return Exec(db, Tables, error);
  const std::string setVersion = "PRAGMA user_version=" + std::to_string(StoreSchemaVersion);
  bool ok = Exec(db, "BEGIN", error);
  // The conversion has to run before Tables: the index there needs the log column it adds, and IF
  // NOT EXISTS leaves an old rooms table without it.
  if (ok && version == 1) ok = Exec(db, FromVersion1, error);
  ok = ok && Exec(db, Tables, error) && Exec(db, setVersion.c_str(), error) && Exec(db, "COMMIT", error);
  // Undoes the version number along with the tables. Called without Exec, its result ignored:
  // after a failed BEGIN there may be nothing to undo.
  if (!ok) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return ok;
}
