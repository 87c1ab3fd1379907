// What the room logic asks of the place where rooms are kept across
// restarts: every room back at the start, and afterwards the rooms that
// changed written (and the closed ones removed) in one commit. TRoomStore
// keeps them in SQLite; tests put a fake in its place to see when the logic
// commits.
#pragma once

#include <array>
#include <cstdint>
#include <string>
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

class TRoomKeeper {
public:
  virtual ~TRoomKeeper() = default;
  // Every stored room; false with a sentence when reading fails.
  virtual bool LoadAll(std::vector<TStoredRoom>& rooms, std::string& error) = 0;
  // One transaction: the gone rooms removed first (a code may come back as a
  // new room in the same commit), then each room written as it stands. False
  // when it fails; then nothing of it was kept.
  virtual bool Commit(const std::vector<std::string>& gone, const std::vector<const TRoom*>& rooms,
                      int64_t wallSeconds) = 0;
};
