#include "StoreTracker.h"

#include <algorithm>

namespace {

// A room's row keeps the time of its save this much behind at most.
constexpr int64_t RowTimeSlackSeconds = 60;

}  // namespace

void TStoreTracker::Loaded(const std::string& code, int64_t log, int32_t seed, int32_t moves) {
  TWritten& w = Written[code];
  w.Log = log;
  w.Seed = seed;
  w.Game = 1;
  w.Moves = moves;
  SeeLog(log);
}

TStoreBatch TStoreTracker::Take(const std::vector<std::string>& gone, const std::vector<const TRoom*>& rooms,
                                int64_t wallSeconds, int64_t nowMs) {
  TStoreBatch batch;
  batch.Epoch = Epoch;
  // A gone room has nothing written from here on, even should the commit
  // fail: its removal is then tried again, and a new room with its code is
  // written whole.
  for (const std::string& code : gone) {
    if (const auto it = Written.find(code); it != Written.end()) Sweep.Died(it->second.Moves);
    Written.erase(code);
  }
  batch.Gone = gone;
  batch.Rooms.reserve(rooms.size());
  for (const TRoom* room : rooms) batch.Rooms.push_back(TakeRoom(*room, wallSeconds, Written[room->Code]));
  batch.Sweep = Sweep.Next(nowMs);
  return batch;
}

// Most commits only add a move, which leaves the room's row as it was but
// for the time of the save: the row is then left alone for a while, which
// spares a page of the log per move. The time only has to be good enough
// for closing rooms idle for a day. A move leaves the seats as they were
// too. Of the log, only the moves not written yet; all of them again after
// a new game began.
TRoomWrite TStoreTracker::TakeRoom(const TRoom& room, int64_t wallSeconds, TWritten& written) {
  TRoomWrite w;
  w.Code = room.Code;
  // A new game's moves go to a new log, which the row then names: the old
  // log's rows are dead from this commit on.
  const std::vector<TLoggedMove>& log = room.Log();
  if (written.Log == 0 || written.Game != room.GameNumber() || written.Seed != room.GameSeed() ||
      written.Moves > static_cast<int32_t>(log.size())) {
    Sweep.Died(written.Moves);
    written.Log = NewLog();
    written.Moves = 0;
  }
  written.Game = room.GameNumber();
  written.Seed = room.GameSeed();
  w.Log = written.Log;
  w.FirstMove = written.Moves;
  w.Moves.assign(log.begin() + written.Moves, log.end());
  written.Moves = static_cast<int32_t>(log.size());
  Sweep.Added(static_cast<int64_t>(w.Moves.size()));

  const TRoomSettings& st = room.Settings;
  const TRoomRowValues row = {static_cast<int64_t>(room.Order), st.Players, st.Teams, st.Opts, st.Skill, st.Secs,
                          st.Public ? 1 : 0, room.State, room.Host, room.GameSeed(), room.ComputerState(), w.Log};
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
  return w;
}

void TStoreTracker::GiveLogs(int64_t from, int64_t to) {
  if (!FromBlocks || NextLog >= LogEnd) {
    FromBlocks = true;
    NextLog = from;
    LogEnd = to;
  } else {
    SpareFrom = from;
    SpareTo = to;
  }
}

int64_t TStoreTracker::LogsLeft() const {
  if (!FromBlocks) return std::numeric_limits<int64_t>::max();
  return (LogEnd - NextLog) + (SpareTo - SpareFrom);
}

int64_t TStoreTracker::NewLog() {
  if (FromBlocks && NextLog >= LogEnd) {
    NextLog = SpareFrom;
    LogEnd = SpareTo;
    SpareFrom = SpareTo = 0;
  }
  return NextLog++;
}

void TStoreTracker::Settle(const TStoreBatch& batch, bool kept) {
  if (kept) return;
  for (const TRoomWrite& room : batch.Rooms) {
    if (const auto it = Written.find(room.Code); it != Written.end()) Sweep.Died(it->second.Moves);
    Written.erase(room.Code);
  }
  Epoch = std::max(Epoch, batch.Epoch + 1);
}
