// Rooms kept in PostgreSQL, by one server or by several sharing a database,
// each owning some rooms. The tables are those of the SQLite store with each
// room's owner (PgSchema.h); what a commit writes is decided as there, by a
// TStoreTracker on the logic's thread, and a commit is one transaction, its
// statements sent together in one pipeline: a commit of many rooms is one
// round trip. Its done says kept only once COMMIT has returned.
//
// With several servers (a node name given), a server writes and removes
// only the rooms whose row is its own or that have no row yet: a commit
// locks its rooms' rows first, so that another's claim and the commit come
// one after the other, and the rooms it finds another server took are left
// alone and reported lost while the rest of the commit is kept. Log names
// come from blocks of a sequence, never from the highest seen, so that two
// servers never name two logs alike.
//
// A connection lost fails the commit under way; the next one connects anew.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "JournalSweep.h"
#include "PgLink.h"
#include "RoomKeeper.h"
#include "StoreWriter.h"

class TPgStore final : public TRoomKeeper {
public:
  explicit TPgStore(TSweepTuning sweep = {});
  ~TPgStore() override;
  TPgStore(const TPgStore&) = delete;
  TPgStore& operator=(const TPgStore&) = delete;

  // conninfo: a libpq connection string or postgresql:// URI, which may hold
  // a password. node: this server's name among several sharing the
  // database; empty: the only server. Makes the tables of an empty
  // database. False with a sentence (naming the database, never the
  // password) when it cannot be reached or was written by a newer server.
  bool Open(const std::string& conninfo, const std::string& node, std::string& error);
  void Close();
  // "the PostgreSQL database D on H", for the log.
  const std::string& Where() const { return Link.Where(); }

  // With several servers, no room: each is claimed when it is wanted.
  bool LoadAll(std::vector<TStoredRoom>& rooms, std::string& error) override;
  void Commit(const std::vector<std::string>& gone, const std::vector<const TRoom*>& rooms, int64_t wallSeconds,
              TCommitted done) override;
  void WriteAside(TPost post) override;
  void Claim(const std::string& code, TClaimed done) override;
  void OnLost(TLost lost) override;

private:
  // On the writer's side.
  TBatchOutcome Write(const TStoreBatch& batch);
  bool ReadClaim(const std::string& code, TStoredRoom& room, bool& found, int64_t& log);
  bool ReserveLogs(int64_t& from);
  std::optional<std::string> NodeParam() const;

  void AskForLogs(TCommitted failed);

  std::string Node;
  int64_t LogBlock = 0;       // the sequence's step: how many names a block holds
  bool AskingForLogs = false;  // the logic's thread's
  TPgLink Link;
  TStoreWriter Writer;
};
