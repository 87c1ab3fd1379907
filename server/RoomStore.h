// The server's memory across restarts: every room with its settings, seats
// (names and the SHA-256 of their tokens, never a token), its game's seed,
// the computer's generator and the move log, in an SQLite database in WAL
// mode. Each save is one transaction; statements are prepared once.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Room.h"

struct TStoredRoom {
  std::string Code;
  uint64_t Order = 0;
  TRoomSettings Settings;
  TRoomState State = rsLobby;
  int32_t Host = -1;
  int32_t Seed = 0;
  int64_t Computer = 0;   // the computer's generator as it stands
  int64_t UpdatedAt = 0;  // wall-clock seconds of the last save
  std::array<TSeat, SeatCount> Seats;  // Person, Name and TokenHash only
  std::vector<TLoggedMove> Moves;
};

class TRoomStore {
public:
  TRoomStore() = default;
  ~TRoomStore();
  TRoomStore(const TRoomStore&) = delete;
  TRoomStore& operator=(const TRoomStore&) = delete;

  // Opens (or makes) the database; ":memory:" keeps nothing. False with a
  // sentence for the user when the file is not a sound database of ours.
  bool Open(const std::string& path, std::string& error);
  void Close();

  // Every stored room; false with a sentence when reading fails.
  bool LoadAll(std::vector<TStoredRoom>& rooms, std::string& error);
  // Writes the room as it stands: only the moves not written yet are added
  // (all of them again after a new game began). False when the write fails.
  bool Save(const TRoom& room, int64_t wallSeconds);
  bool Remove(const std::string& code);

  // The path rooms are kept under by default: $XDG_STATE_HOME (or
  // ~/.local/state) + "/vaskel-server/rooms.db"; its folder is made.
  static std::string DefaultPath();

private:
  bool Exec(const char* sql);
  sqlite3_stmt* Prepare(const char* sql);
  bool Step(sqlite3_stmt* s);
  std::string LastError() const;

  sqlite3* Db = nullptr;
  sqlite3_stmt* UpsertRoom = nullptr;
  sqlite3_stmt* UpsertSeat = nullptr;
  sqlite3_stmt* InsertMove = nullptr;
  sqlite3_stmt* DeleteMoves = nullptr;
  sqlite3_stmt* DeleteSeats = nullptr;
  sqlite3_stmt* DeleteRoom = nullptr;
  sqlite3_stmt* Begin = nullptr;
  sqlite3_stmt* Commit = nullptr;
  sqlite3_stmt* Rollback = nullptr;
  // What each room's log holds in the database: which game and how far.
  struct TWritten {
    int32_t Seed = 0;
    uint64_t Game = 0;
    int32_t Moves = 0;
    uint64_t Seats = ~uint64_t{0};  // the room's seats version last written
  };
  std::unordered_map<std::string, TWritten> Written;
};
