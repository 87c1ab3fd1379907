// What the room logic asks of the place where rooms are kept across
// restarts: every room back at the start, and afterwards the rooms that
// changed written (and the closed ones removed) in one commit. TRoomStore
// keeps them in SQLite, TPgStore in PostgreSQL (where several servers may
// share the rooms, each owning some), each on a thread of its own when the
// server runs; tests put a fake in its place to see when the logic commits.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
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
  // A job for the logic's thread.
  using TPost = std::function<void(std::function<void()>)>;
  // kept: the commit is in the database; false: nothing of it is.
  using TCommitted = std::function<void(bool kept)>;
  // ok false: the database failed; found false: no such room.
  using TClaimed = std::function<void(bool ok, bool found, TStoredRoom room)>;
  using TLost = std::function<void(const std::vector<std::string>& codes)>;

  virtual ~TRoomKeeper() = default;
  // Every stored room; false with a sentence when reading fails.
  virtual bool LoadAll(std::vector<TStoredRoom>& rooms, std::string& error) = 0;
  // One transaction: the gone rooms removed first (a code may come back as a
  // new room in the same commit), then each room written as it stands now.
  // What is to be written is taken before the call returns, so the rooms
  // may change at once; the writing may take place later, elsewhere.
  // done follows on the logic's thread, within the call or after it, in
  // the order of the commits.
  virtual void Commit(const std::vector<std::string>& gone, const std::vector<const TRoom*>& rooms,
                      int64_t wallSeconds, TCommitted done) = 0;
  // From now on writes on a thread of the keeper's own, and hands each
  // commit's done to post; an empty post writes what is queued and goes
  // back to writing within Commit. A keeper without a thread ignores it.
  virtual void WriteAside(TPost post) { (void)post; }

  // Where several servers share the rooms: the room becomes this server's,
  // read as it stands, in one transaction; done follows on the logic's
  // thread once what the keeper counts as written is the room as read. A
  // keeper of one server's rooms has nothing to claim.
  virtual void Claim(const std::string& code, TClaimed done) {
    (void)code;
    if (done) done(false, false, {});
  }
  // Where several servers share the rooms: the rooms a commit found another
  // server had claimed, neither written nor removed by it (the rest of it
  // kept); told on the logic's thread just before that commit's done.
  virtual void OnLost(TLost lost) { (void)lost; }
};
