/*
 * Brings a database to the tables the store needs in one transaction that spans several runs of
 * the link: the lock first, then the look at the version, then the creating statements and COMMIT.
 * The advisory lock lasts as long as the transaction, so a second server waits at it and then
 * finds the tables made. A version above StoreSchemaVersion ends the attempt before any table is
 * touched.
 */
#include "PgSchema.h"

#include <vector>

#include "StoreVersion.h"

namespace {

const char* const Tables[] = {
    "CREATE TABLE IF NOT EXISTS rooms ("
    " code TEXT PRIMARY KEY, ord BIGINT NOT NULL,"
    " players INTEGER NOT NULL, teams INTEGER NOT NULL, opts INTEGER NOT NULL, skill INTEGER NOT NULL,"
    " secs INTEGER NOT NULL, public INTEGER NOT NULL, state INTEGER NOT NULL, host INTEGER NOT NULL,"
    " seed INTEGER NOT NULL, computer BIGINT NOT NULL, updated_at BIGINT NOT NULL, log BIGINT NOT NULL DEFAULT 0,"
    " owner TEXT)",
    "CREATE TABLE IF NOT EXISTS seats ("
    " code TEXT NOT NULL, seat INTEGER NOT NULL, name TEXT NOT NULL, token_sha256 BYTEA NOT NULL,"
    " PRIMARY KEY (code, seat))",
    "CREATE TABLE IF NOT EXISTS journal ("
    " id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY, log BIGINT NOT NULL, seq INTEGER NOT NULL,"
    " seat INTEGER NOT NULL, wire TEXT NOT NULL, checksum INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS rooms_by_log ON rooms(log)",
    // A room taken over reads its log alone.
    "CREATE INDEX IF NOT EXISTS journal_by_log ON journal(log, seq)",
    "CREATE TABLE IF NOT EXISTS store_version (version INTEGER NOT NULL)",
};

// Taken for the transaction that looks at the tables and makes them.
constexpr const char* SchemaLock = "SELECT pg_advisory_xact_lock(1986098027)";

bool Run(TPgLink& link, std::vector<TPgCall> calls, std::vector<TPgResult>& results, std::string& error) {
  if (link.Run(calls, results, error)) return true;
  error = "cannot prepare " + link.Where() + ": " + error;
  return false;
}

TPgCall Sql(const std::string& text) { return TPgCall{{}, text, {}}; }

}  // namespace

bool PreparePgSchema(TPgLink& link, std::string& error) {
  std::vector<TPgResult> r;
  if (!Run(link, {Sql("BEGIN"), Sql(SchemaLock), Sql("SELECT to_regclass('store_version') IS NOT NULL")}, r, error))
    return false;
  // to_regclass gives NULL for a table that does not exist, and a boolean's text form is "t" or
  // "f".
  const bool made = std::string(PQgetvalue(r[2].get(), 0, 0)) == "t";
  if (made) {
    if (!Run(link, {Sql("SELECT coalesce(max(version), 0) FROM store_version")}, r, error)) return false;
    if (std::stoi(PQgetvalue(r[0].get(), 0, 0)) > StoreSchemaVersion) {
      // The query before this succeeded, so the link has rolled nothing back and the transaction
      // still holds the lock. The sentence is set afterwards because a failing ROLLBACK writes its
      // own into error.
      Run(link, {Sql("ROLLBACK")}, r, error);
      error = link.Where() + " was written by a newer server";
      return false;
    }
  }
  std::vector<TPgCall> calls;
  for (const char* table : Tables) calls.push_back(Sql(table));
  calls.push_back(Sql("CREATE SEQUENCE IF NOT EXISTS log_blocks INCREMENT BY " + std::to_string(PgLogBlock)));
  // Added only by the transaction that found no version table, so later starts do not pile up
  // rows.
  if (!made) calls.push_back(Sql("INSERT INTO store_version VALUES (" + std::to_string(StoreSchemaVersion) + ")"));
  calls.push_back(Sql("COMMIT"));
  return Run(link, std::move(calls), r, error);
}
