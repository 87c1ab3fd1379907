// One room: its settings, seats and watchers, its host, and its game with
// the computer seats, the turn clock and the away grace. It speaks to its
// members through TServerOutput; the connections themselves, the requests
// and the limits are TGameServer's.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Drav.h"
#include "DravProtocol.h"
#include "DravWire.h"
#include "ServerOutput.h"
#include "SearchPool.h"
#include "ServerRandom.h"
#include "ServerSettings.h"

inline constexpr int64_t Never = std::numeric_limits<int64_t>::max();

enum TRoomState : int32_t { rsLobby, rsPlaying, rsOver };

struct TSeat {
  bool Person = false;  // false: open (a computer plays it in a game)
  std::string Name;
  std::string Token;  // as the person holds it; empty until they present it after a restart
  TTokenHash TokenHash{};
  TConnId Conn = 0;        // 0: away
  int64_t AwaySince = 0;
  bool GraceSpent = false;  // this away period's grace has run out on a turn
};

struct TLoggedMove {
  int32_t Seat;
  std::string Wire;
  int32_t Checksum;
};

class TRoom {
public:
  // searches: where the expert's searches run (none: on this thread, when
  // the computer acts).
  TRoom(std::string code, uint64_t order, const TServerSettings& limits, TServerOutput& out,
        int64_t now, TSearchPool* searches = nullptr);
  // A search under way is cancelled.
  ~TRoom();
  TRoom(const TRoom&) = delete;
  TRoom& operator=(const TRoom&) = delete;

  const std::string Code;
  const uint64_t Order;  // creation order: the room list shows the newest first
  TRoomSettings Settings;
  TRoomState State = rsLobby;
  int32_t Host = -1;  // the host's seat, -1 for none
  std::array<TSeat, SeatCount> Seats;
  std::vector<TConnId> Watchers;

  // ----------------------------------------------------- membership
  bool IsActive(int32_t seat) const { return IsActiveSeat(Settings.Players, seat); }
  // The lowest active seat nobody sits on, -1 when none.
  int32_t FreeSeat() const;
  // The seat the connection holds, or -1.
  int32_t SeatOf(TConnId conn) const;
  int32_t Persons() const;         // connected or away, on active seats
  bool AnyPersonConnected() const;
  bool AnyoneConnected() const;    // a connected person or a watcher
  // The seat whose token this is, -1 when none (every seat is compared).
  int32_t SeatWithToken(const TTokenHash& hash) const;

  // A person sits down (joins, or takes over an open seat mid-game),
  // connected. Becomes host when there is none.
  void Sit(int32_t seat, TConnId conn, const std::string& name, const std::string& token, int64_t now);
  // The person of the seat comes back on a new connection with their token
  // and the name of its hello.
  void Return(int32_t seat, TConnId conn, const std::string& name, const std::string& token, int64_t now);
  // The person leaves: the seat opens and its token is void.
  void Vacate(int32_t seat, int64_t now);
  // The connection dropped: the person stays, away.
  void GoAway(int32_t seat, int64_t now);
  void AddWatcher(TConnId conn) { Watchers.push_back(conn); }
  void RemoveWatcher(TConnId conn, int64_t now);
  // Moves the person of a lobby seat to another free active seat.
  void MoveSeat(int32_t from, int32_t to);
  // Hands the host role on: the lowest connected person, else the lowest away
  // one (connected only, when onlyConnected). A new host who is connected is
  // sent their fresh room line; true when the host changed.
  bool PassHost(bool onlyConnected = false);

  // ----------------------------------------------------- lines
  std::string RoomLine(TConnId conn) const;  // "room CODE SEAT HOST TOKEN" for a member
  std::string LobbyLine() const;
  std::string ListLine() const;  // "rl ..." for the room list
  std::string LoggedMoveLine(size_t i) const;  // "mv ..." for the move of the log at i
  // To every connected member but one (0: none).
  void Broadcast(const std::string& line, TConnId except = 0) const;
  void SendLobby() const { Broadcast(LobbyLine()); }
  // The game so far to one connection: start, every move, live, then the
  // clock, or the end.
  void SendReplay(TConnId conn, int64_t now) const;

  // ----------------------------------------------------- the game
  void StartGame(int32_t seed, int32_t computerSeed, int64_t now);
  // A finished game is put away: the room is back in the lobby, without a
  // game to replay.
  void EndFinishedGame();
  // A person's move or discard; false (nothing changed) unless it is their
  // turn, the sequence number is the next one and the engine finds it legal.
  bool PersonMove(int32_t seat, int32_t seq, const TWireMove& w, int64_t now);
  // Starts a fresh clock when a connected person is on turn in a timed game,
  // and tells everybody (but the one who learns it from their replay).
  void StartClock(int64_t now, TConnId except = 0);
  void DropClockOf(int32_t seat);
  bool OnTurn(int32_t seat) const;

  // An expert computer's search starts as soon as its turn comes, so that it
  // runs while the pace passes; this begins it when that is so.
  void Prepare();
  // A search of this room's is over: its answer is kept when it is the one
  // the room waits for (it may have been cancelled since).
  void SearchDone(const TSearchJob& job);

  // When something is next due for this room (Never for nothing), and doing it.
  int64_t Due(int64_t now) const;
  // Returns false when the room has been idle so long that it should go.
  bool RunDue(int64_t now);

  bool GameRunning() const { return State == rsPlaying; }
  int32_t MovesPlayed() const { return static_cast<int32_t>(Moves.size()); }

  // ----------------------------------------------------- keeping the room
  int32_t GameSeed() const { return Seed; }
  // As it was before a search's draw: a restart draws it again.
  int64_t ComputerState() const { return Search.Ticket != 0 ? Search.From : Computer.State; }
  const std::vector<TLoggedMove>& Log() const { return Moves; }
  // Counts the games of the room (a rematch starts a new log).
  uint64_t GameNumber() const { return Games; }
  // Grows with every change that a restart must keep (settings, seats and
  // their tokens, the host, the game and its moves); not with a person
  // going away or a watcher coming.
  uint64_t Version() const { return Changes; }
  // Grows with the changes of the seats (who sits where, their names and
  // tokens) and the host; the store rewrites the seats only then.
  uint64_t SeatsVersion() const { return SeatChanges; }
  void Touch() { ++Changes; }
  void TouchSeats() {
    ++SeatChanges;
    Touch();
  }
  // The room as it was kept: its game rebuilt by replaying the log through
  // the engine, every checksum checked; everybody away until they rejoin.
  // False with the reason when the log does not replay.
  bool Restore(const struct TStoredRoom& stored, int64_t now, std::string& error);

private:
  // The expert's decision for the action the computer owes now.
  struct TSearch {
    uint64_t Ticket = 0;  // 0: none
    int32_t Seat = -1;
    bool Done = false;
    int64_t ActAt = 0;  // its move is applied from then on, once done
    int64_t From = 0;   // the generator before the search's draw
    TExpertDecision Decision;
    std::shared_ptr<std::atomic<bool>> Cancel;  // none once done
  };
  enum TComputerStep { csActed, csWaiting, csStuck };

  bool Act(const TWireMove& w, int32_t seat, int64_t now);
  TComputerStep ComputerAct(int64_t now);
  // The seat's actions are the computer's, at its pace: open, or away past
  // the grace.
  bool ComputerPaced(int32_t seat) const;
  bool SearchesAside() const { return Searches && Settings.Skill == skExpert; }
  void BeginSearch(int32_t seat, int64_t actAt);
  // Forgets the search and gives the generator its draw back, so that the
  // computer's later choices are those it would have made without it.
  void DropSearch();
  int64_t TurnDue() const;
  void HostAwayCheck(int64_t now);
  int32_t ClockSecondsLeft(int64_t now) const;

  const TServerSettings& Limits;
  TServerOutput& Out;
  TSearchPool* const Searches;
  std::unique_ptr<TDravGame> Game;
  TRng Computer{};
  TSearch Search;
  uint64_t SearchCount = 0;
  int32_t Seed = 0;
  std::vector<TLoggedMove> Moves;
  int64_t LastAction = 0;
  int32_t ClockSeat = -1;
  int64_t ClockEnd = 0;  // 0: no clock running
  int64_t LastPresence;  // last time anybody was connected
  bool Stuck = false;    // the computer found nothing to play: never try again
  uint64_t Games = 0;
  uint64_t Changes = 0;
  uint64_t SeatChanges = 0;
};
