// Who plays the game on the table besides the user, and where the user's
// moves go. A local game has the program's own computer players and keeps
// itself in the saved-game file (LocalTable.h); an online game has people
// and the server's computers, all of whose moves, the user's own included,
// come from the server (OnlineTable.h).
//
// The controller holds one source of each kind and shows the game of the
// current one. The source is chosen when a game starts (a new or resumed
// local game, or the server's start of an online one) and stays until
// another starts or the online game is left; the controller asks it, never
// which kind it is, wherever the two kinds of game differ.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Drav.h"
#include "DravWire.h"
#include "PastGame.h"

// Who acts for a seat of the game shown: the user at this window, the
// program's own computer player, or the server (other people, and the
// computers the server plays).
enum TSeatActor : int32_t { saUser, saComputer, saServer };

// What a table source may do to the table the user sees; the controller is
// the only implementation.
class TTableHost {
public:
  // A seat is about to play this card: the sentence that names the play,
  // shown with the move's events.
  virtual void NamePlay(int32_t seat, int32_t card) = 0;
  // A move that names no card: a discard, or a move replayed unseen.
  virtual void ForgetPlay() = 0;
  // The card stays drawn beside the seat until the next deal.
  virtual void ShowSeatCard(int32_t seat, int32_t card) = 0;
  // What the game recorded since the last call is shown next.
  virtual void QueueEvents() = 0;
  // The user is to be prompted afresh at the next turn of theirs.
  virtual void EndPrompt() = 0;
  virtual void ClearSelection() = 0;
  // Nothing left to show: the board stands as the game does now.
  virtual void ShowAsItStands() = 0;
  // What is queued is shown at once and silently: the log and the seats'
  // cards read as after it, nothing moves.
  virtual void ShowAtOnce() = 0;
  virtual void SetStatus(const std::string& text) = 0;
  // The regions are rebuilt and the window repaints.
  virtual void Refresh() = 0;

protected:
  ~TTableHost() = default;
};

class TTableSource {
public:
  virtual ~TTableSource() = default;
  TTableSource(const TTableSource&) = delete;
  TTableSource& operator=(const TTableSource&) = delete;

  TDravGame& Game() { return *FGame; }
  const TDravGame& Game() const { return *FGame; }

  // ---------------------------------------------------------- seats
  virtual int32_t MySeat() const { return 0; }
  // The user only watches: no seat of the game is theirs.
  virtual bool Watching() const { return false; }
  bool IsMe(int32_t seat) const { return seat == MySeat() && !Watching(); }
  virtual TSeatActor WhoActs(int32_t seat) const = 0;
  // The seat's name in sentences and labels.
  virtual std::string PlayerName(int32_t seat) const = 0;
  // Said after a seat's label (" (away)"), and after the information line.
  virtual std::string SeatNote(int32_t /*seat*/) const { return ""; }
  virtual std::string InfoNote() const { return ""; }
  // The names of the other people at the table, to offer for blocking.
  virtual std::vector<std::string> OtherPeople() const { return {}; }

  // ---------------------------------------------------------- the menu
  // A game is on the table (a local game stays so after it is won).
  virtual bool InGame() const { return true; }
  // Whether the menu may start a new game over this one, and go back to it.
  virtual bool CanStartNewGame() const { return false; }
  virtual bool CanResume() const { return false; }

  // ---------------------------------------------------------- the timer step
  // First thing on every tick: moves that are to be applied unseen.
  virtual void CatchUp() {}
  virtual void CountDown(double /*ms*/) {}
  // Whether the program is in step with the game: nobody moves before.
  virtual bool InStep() const { return true; }
  // The board is idle: applies the next move made elsewhere, if one waits.
  virtual bool ApplyWaitingMove() { return false; }
  // A computer seat of this source is to move and has been thinking since
  // the last event; pauseOver once the usual pause has passed. True when it
  // took its turn (the next pause starts then).
  virtual bool ComputerTurn(bool /*pauseOver*/) { return false; }
  // Moves wait to be applied: what is shown hurries along.
  virtual bool MovesWaiting() const { return false; }
  // Something received waits to be dealt with by the timer step.
  virtual bool WorkWaiting() const { return false; }
  // Whole seconds left on a seat's turn clock, 0 when none runs.
  virtual int32_t ClockSecs(int32_t /*seat*/) const { return 0; }
  virtual bool ClockRunning() const { return false; }
  // The user's turn is announced with a sound (someone else is waiting).
  virtual bool SoundsTurn() const { return false; }
  // What the status line must say about the connection, when anything.
  virtual std::string StatusNotice() const { return ""; }

  // ---------------------------------------------------------- the user's move
  virtual void PlayUserMove(const TMove& move) = 0;
  virtual void DiscardUserCard(int32_t slot) = 0;
  // The user's move or discard is under way and not yet on the table.
  virtual bool AwaitingEcho() const { return false; }

  // ---------------------------------------------------------- begin and end
  // The table has been set for a new game of this source.
  virtual void GameBegun() {}
  // The game is over and has been shown to the end.
  virtual void GameOver() {}

  // ---------------------------------------------------------- the record
  // The game as played on this table since its first deal: the seed and
  // every move with its checksum. The names and the times the controller
  // knows better are filled in when it is kept (PastSeat, Where).
  const TPastGame& Record() const { return FRecord; }
  // A record waits to be kept: one began with the game and has not been
  // kept yet. A game whose beginning is unknown has none.
  bool RecordPending() const { return FRecording && !FRecordKept; }
  void RecordKept() { FRecordKept = true; }
  virtual TPastWhere Where() const = 0;
  // The seat's name and strength as the record keeps them; userName is the
  // name the user goes by at this window.
  virtual TPastSeat PastSeat(int32_t seat, const std::string& userName) const = 0;

protected:
  explicit TTableSource(TTableHost& host) : FHost(host) {}

  // A new record, right after the game's NewGame.
  void RecordBegun(int32_t seed) {
    FRecord = PastGameBegun(Game(), seed);
    FRecord.Started = WallSeconds();
    FRecording = true;
    FRecordKept = false;
  }
  // The seat just played w on the game.
  void RecordMove(int32_t seat, const TWireMove& w) {
    if (FRecording) AddPastMove(FRecord, seat, w, Game());
  }
  // The game goes on from a record kept beside it, or without one (null).
  void RecordResumed(const TPastGame* record) {
    FRecording = record != nullptr;
    FRecordKept = false;
    if (record) FRecord = *record;
  }

  TTableHost& FHost;

private:
  std::unique_ptr<TDravGame> FGame = std::make_unique<TDravGame>();
  TPastGame FRecord;
  bool FRecording = false;
  bool FRecordKept = false;
};
