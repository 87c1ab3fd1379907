// A game of an online room, kept in step with the server. Every participant
// runs its own copy of the game from the seed the server announces; every
// move, the user's own included, comes back from the server as a numbered
// move that each copy applies in the same order, silently while catching up
// after a (re)join and shown afterwards. The user's moves are sent, not
// applied. A copy that falls out of step (a move out of order, one the game
// refuses, a checksum that differs) rejoins, and the server replays it the
// game. The server plays the computer seats; nothing is saved here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DravClient.h"
#include "TableSource.h"

// The name of a seat the server's computer plays: numbered by its place among
// the room's seats in use, so that it keeps its name whoever sits elsewhere.
std::string ComputerSeatName(const TDravClient& client, int32_t seat);

class TOnlineTable final : public TTableSource {
public:
  TOnlineTable(TTableHost& host, TDravClient& client);

  // The server started the room's game with this seed; the table is set by
  // the controller.
  void NewGame(int32_t seed);
  // Applies one move received from the server; false (and a resync) when it
  // does not fit the game.
  bool ApplyServerMove(const TNetMove& m, bool replay);
  // Gets back in step by rejoining, at most MaxResyncs times a connection.
  void Resync();
  // A new connection: resyncs are counted afresh.
  void Connected() { FResyncCount = 0; }
  // The server refused the user's move since the last call: true, and the
  // move is no longer awaited.
  bool TakeRejects();
  void SetClock(int32_t seat, int32_t seconds);
  // Moves of the current game applied so far; the number of the user's next.
  int32_t Applied() const { return FApplied; }
  int32_t Resyncs() const { return FResyncCount; }
  // The online game is left.
  void Left();

  int32_t MySeat() const override { return FMySeat; }
  bool Watching() const override { return FWatching; }
  TSeatActor WhoActs(int32_t seat) const override { return IsMe(seat) ? saUser : saServer; }
  std::string PlayerName(int32_t seat) const override;
  std::string SeatNote(int32_t seat) const override;
  std::string InfoNote() const override { return "   Room " + FClient.RoomCode; }
  std::vector<std::string> OtherPeople() const override;
  void CatchUp() override;
  void CountDown(double ms) override;
  bool InStep() const override { return FClient.Phase == cpInRoom && FClient.Live; }
  bool ApplyWaitingMove() override;
  bool MovesWaiting() const override { return FClient.HasMove(); }
  bool WorkWaiting() const override { return FClient.HasWork(); }
  int32_t ClockSecs(int32_t seat) const override;
  bool ClockRunning() const override { return FClockLeft > 0; }
  bool SoundsTurn() const override { return true; }
  std::string StatusNotice() const override;
  void PlayUserMove(const TMove& move) override;
  void DiscardUserCard(int32_t slot) override;
  bool AwaitingEcho() const override { return FAwaitServer; }
  TPastWhere Where() const override { return FWatching ? pwWatched : pwOnline; }
  TPastSeat PastSeat(int32_t seat, const std::string& userName) const override;

private:
  void Send(const TWireMove& w, const std::string& status);

  TDravClient& FClient;
  int32_t FMySeat = 0;
  bool FWatching = false;
  // Moves of the current game applied so far; also the number the user's
  // next move is sent with.
  int32_t FApplied = 0;
  // The user's move was sent and has not come back.
  bool FAwaitServer = false;
  // The seat whose turn clock runs (-1 none), and the milliseconds left.
  int32_t FClockSeat = 0;
  double FClockLeft = 0;
  int32_t FResyncCount = 0;
  // The client's count of refused moves already dealt with.
  int32_t FLastRejects = 0;
};
