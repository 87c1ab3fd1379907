// The server's memory across restarts: every room with its settings, seats
// (names and the SHA-256 of their tokens, never a token), its game's seed,
// the computer's generator and the move log, in an SQLite database in WAL
// mode. Each commit is one transaction; statements are prepared once.
//
// A commit is taken on the logic's thread, where a TStoreTracker remembers
// what the database holds of each room and copies out only what it lacks;
// it is written there too, or, once WriteAside has given it somewhere to
// send the outcome, on a thread of its own.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "RoomKeeper.h"
#include "JournalSweep.h"
#include "StoreWriter.h"
#include "StoreFiles.h"
#include "WalCheckpointer.h"

class TRoomStore final : public TRoomKeeper {
public:
  // log: a line for what the store noticed and put right by itself.
  // sweep: when the journal's dead rows are swept (tests make it eager).
  explicit TRoomStore(std::function<void(const std::string&)> log = nullptr, TSweepTuning sweep = {});
  ~TRoomStore() override;
  TRoomStore(const TRoomStore&) = delete;
  TRoomStore& operator=(const TRoomStore&) = delete;

  // Opens (or makes) the database, its files readable by their owner only;
  // ":memory:" keeps nothing. False with a sentence for the user when the
  // file is in use by another server, or is not a sound database of ours.
  bool Open(const std::string& path, std::string& error);
  void Close();

  bool LoadAll(std::vector<TStoredRoom>& rooms, std::string& error) override;
  // Of each room only what is not written yet: its row, its seats when they
  // changed, the moves not written (all of them again after a new game began).
  void Commit(const std::vector<std::string>& gone, const std::vector<const TRoom*>& rooms, int64_t wallSeconds,
              TCommitted done) override;
  void WriteAside(TPost post) override;

  // The path rooms are kept under by default: $XDG_STATE_HOME (or
  // ~/.local/state) + "/vaskel-server/rooms.db"; its folder is made.
  static std::string DefaultPath();

private:
  // On the writer's side: the batch in one transaction.
  bool Write(const TStoreBatch& batch);
  bool WriteRoom(const TRoomWrite& room);
  bool Remove(const std::string& code);
  bool ReadJournal(std::vector<TStoredRoom>& rooms, const std::unordered_map<int64_t, size_t>& logs);
  bool Check(const std::string& path, std::string& error);
  bool Configure(const std::string& path, std::string& error);
  // SQLite's word after each commit: how long the log is now.
  static int Logged(void* self, sqlite3* db, const char* name, int frames);
  void Note(const std::string& line) const;
  bool Exec(const char* sql);
  sqlite3_stmt* Prepare(const char* sql);
  bool Step(sqlite3_stmt* s);
  std::string LastError() const;

  sqlite3* Db = nullptr;
  sqlite3_stmt* UpsertRoom = nullptr;
  sqlite3_stmt* UpsertSeat = nullptr;
  sqlite3_stmt* InsertMove = nullptr;
  sqlite3_stmt* SweepJournal = nullptr;
  sqlite3_stmt* DeleteSeats = nullptr;
  sqlite3_stmt* DeleteRoom = nullptr;
  sqlite3_stmt* BeginTx = nullptr;
  sqlite3_stmt* CommitTx = nullptr;
  sqlite3_stmt* RollbackTx = nullptr;
  int FileVersion = 0;    // what the file said it was when opened
  TStoreWriter Writer;
  std::function<void(const std::string&)> Log;
  TWalCheckpointer Checkpoints;
  TFileClaim Claim;  // released in Close, once SQLite has let go of the file
};
