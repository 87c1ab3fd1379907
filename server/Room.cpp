/*
 * Runs one room: its members, the lines they are sent, its game and its timers. Moves from persons
 * and from the computer both end in Act, which applies them to the engine, logs and broadcasts
 * them and starts the next clock. Due tells the caller when something is next to happen, and
 * RunDue then does it. An expert search may run elsewhere on its own game; its ticket ties the
 * answer to the turn it was begun for. Changes that must outlast a restart raise version counters,
 * and Restore replays the stored log.
 */
#include "Room.h"

#include <algorithm>

#include "DravAI.h"
#include "DravExpert.h"
#include "RoomKeeper.h"

namespace {

std::string StateWord(TRoomState s) {
  switch (s) {
    case rsLobby: return std::string(StateLobby);
    case rsPlaying: return std::string(StatePlaying);
    default: return std::string(StateOver);
  }
}

}  // namespace

// The settings, output and search pool are held by reference or pointer, so they must outlive the
// room. Presence starts at now, which gives a room nobody has entered yet the full idle time
// before RunDue gives it up.
TRoom::TRoom(std::string code, uint64_t order, const TServerSettings& limits, TServerOutput& out,
             int64_t now, TSearchPool* searches)
    : Code(std::move(code)), Order(order), Limits(limits), Out(out), Searches(searches), LastPresence(now) {}

TRoom::~TRoom() { DropSearch(); }

// ------------------------------------------------------------ membership

int32_t TRoom::FreeSeat() const {
  for (int32_t s = 0; s < SeatCount; ++s)
    if (IsActive(s) && !Seats[s].Person) return s;
  return -1;
}

// An away person also has Conn 0, so a call with 0 would find the first of them: pass a real
// connection.
int32_t TRoom::SeatOf(TConnId conn) const {
  for (int32_t s = 0; s < SeatCount; ++s)
    if (Seats[s].Person && Seats[s].Conn == conn) return s;
  return -1;
}

int32_t TRoom::Persons() const {
  int32_t n = 0;
  for (int32_t s = 0; s < SeatCount; ++s) n += IsActive(s) && Seats[s].Person;
  return n;
}

bool TRoom::AnyPersonConnected() const {
  return std::any_of(Seats.begin(), Seats.end(), [](const TSeat& s) { return s.Person && s.Conn != 0; });
}

bool TRoom::AnyoneConnected() const { return !Watchers.empty() || AnyPersonConnected(); }

int32_t TRoom::SeatWithToken(const TTokenHash& hash) const {
  int32_t found = -1;
  for (int32_t s = 0; s < SeatCount; ++s)  // no early exit: the time says nothing about the seats
    if (Seats[s].Person && SameHash(Seats[s].TokenHash, hash)) found = s;
  return found;
}

void TRoom::Sit(int32_t seat, TConnId conn, const std::string& name, const std::string& token, int64_t now) {
  if (Search.Seat == seat) DropSearch();  // the person plays the turn the computer was thinking over
  TSeat& s = Seats[seat];
  // Starts from a blank seat, so that no away time or spent grace of an earlier occupant carries
  // over.
  s = TSeat{};
  s.Person = true;
  s.Name = name;
  s.Token = token;
  s.TokenHash = HashToken(token);
  s.Conn = conn;
  if (Host < 0) Host = seat;
  LastPresence = now;
  TouchSeats();
}

// Unlike Sit, this keeps the seat's TokenHash, so the token must be the one already matched to the
// seat. After a restart only the hash is known, and the plain token is filled in again here.
void TRoom::Return(int32_t seat, TConnId conn, const std::string& name, const std::string& token,
                   int64_t now) {
  if (Search.Seat == seat) DropSearch();
  TSeat& s = Seats[seat];
  s.Conn = conn;
  s.Name = name;
  s.Token = token;
  s.AwaySince = 0;
  s.GraceSpent = false;
  if (Host < 0) Host = seat;
  LastPresence = now;
  TouchSeats();
}

// The seat is cleared before presence is checked, or the leaver would still count as connected. A
// search for this seat goes on: it began because the turn was the computer's, and it still is.
void TRoom::Vacate(int32_t seat, int64_t now) {
  DropClockOf(seat);
  Seats[seat] = TSeat{};
  TouchSeats();
  if (Host == seat) PassHost();
  if (!AnyoneConnected()) LastPresence = now;
}

// A running clock is left alone: TurnDue takes whichever ends first, the clock or the grace. No
// version counter rises, since a restart puts everybody away anyway.
void TRoom::GoAway(int32_t seat, int64_t now) {
  Seats[seat].Conn = 0;
  Seats[seat].AwaySince = now;
  Seats[seat].GraceSpent = false;
  if (!AnyoneConnected()) LastPresence = now;
}

void TRoom::RemoveWatcher(TConnId conn, int64_t now) {
  std::erase(Watchers, conn);
  if (!AnyoneConnected()) LastPresence = now;
}

// The two seats must differ, since clearing the old one would otherwise wipe the person just
// copied. Clock and search are not moved along, which is why this is for the lobby.
void TRoom::MoveSeat(int32_t from, int32_t to) {
  Seats[to] = Seats[from];
  Seats[from] = TSeat{};
  if (Host == from) Host = to;
  TouchSeats();
}

bool TRoom::PassHost(bool onlyConnected) {
  int32_t next = -1;
  for (int32_t s = 0; s < SeatCount && next < 0; ++s)
    if (s != Host && Seats[s].Person && Seats[s].Conn != 0) next = s;
  for (int32_t s = 0; s < SeatCount && next < 0 && !onlyConnected; ++s)
    if (s != Host && Seats[s].Person) next = s;
  // With onlyConnected the old host stays when nobody else is connected; without it the room may
  // end up with no host, -1.
  if (next < 0 && onlyConnected) return false;
  const bool changed = next != Host;
  Host = next;
  if (changed) TouchSeats();
  // Sent after Host is set, because RoomLine works out the host flag from it.
  if (next >= 0 && Seats[next].Conn != 0) Out.SendLine(Seats[next].Conn, RoomLine(Seats[next].Conn));
  return changed;
}

// A host away past the grace gives the role to somebody who is there.
void TRoom::HostAwayCheck(int64_t now) {
  if (Host < 0 || Seats[Host].Conn != 0 || now < Seats[Host].AwaySince + Limits.AwayGraceMs) return;
  if (PassHost(true)) SendLobby();
}

// ------------------------------------------------------------ lines

std::string TRoom::RoomLine(TConnId conn) const {
  const int32_t seat = SeatOf(conn);
  // A watcher holds no seat and gets -1 and an empty token; a token goes only to the connection
  // sitting on its seat.
  if (seat < 0) return ::RoomLine({Code, -1, false, ""});
  return ::RoomLine({Code, seat, seat == Host, Seats[seat].Token});
}

std::string TRoom::LobbyLine() const {
  TLobbyLine l{Settings, StateWord(State), {}, static_cast<int32_t>(Watchers.size()), Host};
  for (int32_t i = 0; i < SeatCount; ++i) {
    const TSeat& seat = Seats[i];
    if (!IsActive(i))
      l.Seats[i] = SeatEntry(SeatUnused);
    else if (!seat.Person)
      l.Seats[i] = SeatEntry(SeatOpen);
    else
      l.Seats[i] = SeatEntry(seat.Conn != 0 ? SeatConnected : SeatAway, seat.Name);
  }
  return ::LobbyLine(l);
}

std::string TRoom::ListLine() const {
  const std::string host = Host >= 0 ? Seats[Host].Name : "-";
  return RoomListLine({Code, StateWord(State), host, Settings.Players, Persons(), Settings.Secs,
                       static_cast<int32_t>(Watchers.size())});
}

std::string TRoom::LoggedMoveLine(size_t i) const {
  const TLoggedMove& m = Moves[i];
  return MoveLine(static_cast<int32_t>(i), m.Seat, m.Wire, m.Checksum);
}

void TRoom::Broadcast(const std::string& line, TConnId except) const {
  for (const TSeat& s : Seats)
    if (s.Person && s.Conn != 0 && s.Conn != except) Out.SendLine(s.Conn, line);
  for (TConnId w : Watchers)
    if (w != except) Out.SendLine(w, line);
}

// Follows the order in which the lines were first broadcast, so a latecomer's game builds up the
// same way. The clock line carries the seconds left, not the full turn time.
void TRoom::SendReplay(TConnId conn, int64_t now) const {
  if (State == rsLobby) return;
  Out.SendLine(conn, StartLine({Seed, Settings}));
  for (size_t i = 0; i < Moves.size(); ++i) Out.SendLine(conn, LoggedMoveLine(i));
  Out.SendLine(conn, LiveLine(Game->Checksum()));
  if (State == rsOver) {
    Out.SendLine(conn, OverLine(Game->Winner()));
    Out.SendLine(conn, LobbyLine());
  } else if (ClockEnd != 0) {
    Out.SendLine(conn, ClockLine(ClockSeat, ClockSecondsLeft(now)));
  }
}

// ------------------------------------------------------------ the game

void TRoom::StartGame(int32_t seed, int32_t computerSeed, int64_t now) {
  if (!Game) Game = std::make_unique<TDravGame>();
  Game->NewGame(Settings.Players, Settings.Teams == 1, TOptRules::FromMask(static_cast<uint32_t>(Settings.Opts)),
                seed);
  Game->ClearEvents();  // the server shows nothing: the events would only fill up
  Seed = seed;
  // Must come before the seeding: dropping a search puts the generator's old state back and would
  // overwrite the new seed.
  DropSearch();
  RngSeed(Computer, computerSeed);
  Moves.clear();
  State = rsPlaying;
  Stuck = false;
  ++Games;
  Touch();
  LastAction = now;
  ClockEnd = 0;
  for (TSeat& s : Seats) s.GraceSpent = false;
  Broadcast(StartLine({Seed, Settings}));
  Broadcast(LiveLine(Game->Checksum()));
  SendLobby();
  StartClock(now);
}

void TRoom::EndFinishedGame() {
  DropSearch();
  State = rsLobby;
  Moves.clear();
  Seed = 0;
  ++Games;  // the store drops the old log
  Touch();
}

// State is tested first because a room that has not played yet has no Game to ask.
bool TRoom::OnTurn(int32_t seat) const { return State == rsPlaying && !Game->Over() && Game->Turn() == seat; }

// The sequence number must equal the count of logged moves: with 5 moves played only 5 is
// accepted, so a repeated 4 is refused instead of being played as a new move.
bool TRoom::PersonMove(int32_t seat, int32_t seq, const TWireMove& w, int64_t now) {
  // While the computer thinks over a turn whose time ran out, the turn is
  // its own.
  if (!OnTurn(seat) || seq != MovesPlayed() || Search.Ticket != 0) return false;
  return Act(w, seat, now);
}

bool TRoom::Act(const TWireMove& w, int32_t seat, int64_t now) {
  if (!ApplyWireMove(*Game, w)) return false;
  Game->ClearEvents();
  Moves.push_back({seat, WireText(w), Game->Checksum()});
  Touch();
  Broadcast(LoggedMoveLine(Moves.size() - 1));
  LastAction = now;
  // Cleared here because StartClock returns early for a computer or away seat and would leave the
  // last player's clock running.
  ClockEnd = 0;
  if (Game->Over()) {
    State = rsOver;
    Broadcast(OverLine(Game->Winner()));
    SendLobby();
  } else {
    StartClock(now);
  }
  return true;
}

// With a search pool the first call begins the search and usually returns csWaiting; a later call,
// once it is done, plays the answer. Otherwise the choice is made within the call. A move the
// engine refuses counts as stuck, like finding none.
TRoom::TComputerStep TRoom::ComputerAct(int64_t now) {
  const int32_t seat = Game->Turn();
  const TSkill skill = SkillOf(Settings.Skill);
  TWireMove w;
  if (SearchesAside()) {
    if (Search.Ticket == 0) BeginSearch(seat, now);
    if (!Search.Done) return csWaiting;
    const TExpertDecision d = Search.Decision;
    // Forgotten before the move is applied: the draw is now used, and a later DropSearch must not
    // take it back.
    Search = TSearch{};
    if (!d.Discard && d.Move.CardIdx < 0) return csStuck;
    w = d.Discard ? WireDiscard(d.Slot) : WireFromMove(d.Move);
  } else if (Game->Await()) {
    w = WireDiscard(ChooseDiscard(*Game, Computer, skill));
  } else {
    const TMove m = ChooseMove(*Game, Computer, skill);
    if (m.CardIdx < 0) return csStuck;
    w = WireFromMove(m);
  }
  return Act(w, seat, now) ? csActed : csStuck;
}

// A connected person whose clock ran out is not paced: the computer plays that one action for
// them, and their next one gets a fresh clock.
bool TRoom::ComputerPaced(int32_t seat) const {
  const TSeat& s = Seats[seat];
  return !s.Person || (s.Conn == 0 && s.GraceSpent);
}

void TRoom::Prepare() {
  if (!SearchesAside() || Search.Ticket != 0 || State != rsPlaying || Game->Over() || Stuck) return;
  const int32_t seat = Game->Turn();
  // Thinking overlaps the pace. With the last action at 10000 and a pace of 1500, the search
  // starts now and its move is due at 11500, or as soon as it is done if that is later.
  if (ComputerPaced(seat)) BeginSearch(seat, LastAction + Limits.PaceMs);
}

// The generator's one draw happens here, on the logic's thread, in the
// order the computer's turns come: the same room seed gives the same seeds
// to the searches however they are run.
void TRoom::BeginSearch(int32_t seat, int64_t actAt) {
  const int64_t from = Computer.State;
  const TExpertDecision d = ExpertBegin(*Game, Computer);
  // Tickets count up from 1, so 0 stays free for "none" and a dropped search's number does not
  // come back in this room.
  Search = TSearch{++SearchCount, seat, !d.Pending, actAt, from, d, nullptr};
  if (!d.Pending) return;  // forced: nothing to search
  auto job = std::make_shared<TSearchJob>();
  job->Room = Code;
  job->Ticket = Search.Ticket;
  // The job gets a game of its own, since the room's may move on while the search runs.
  job->Game.AssignQuiet(*Game);
  job->Decision = d;
  job->Cancel = std::make_shared<std::atomic<bool>>(false);
  if (Searches->Submit(job)) {
    Search.Cancel = job->Cancel;
    return;
  }
  // The queue holds more than one search per room could ever fill it with:
  // rather than leave the seat waiting, search here.
  ExpertSearch(*Game, Search.Decision, {});
  Search.Done = true;
}

void TRoom::SearchDone(const TSearchJob& job) {
  // Ticket numbers start over in each room, so a job from an earlier room with the same code could
  // carry the same one; the cancel flag, shared with one job alone, tells them apart. The move
  // itself is left to RunDue.
  if (Search.Ticket != job.Ticket || !Search.Cancel || Search.Cancel != job.Cancel) return;
  Search.Decision = job.Decision;
  Search.Done = true;
  Search.Cancel = nullptr;
}

// Does nothing without a search. A finished but unplayed search is wound back too, so nothing else
// may draw from the generator between BeginSearch and this call.
void TRoom::DropSearch() {
  if (Search.Ticket == 0) return;
  if (Search.Cancel) Search.Cancel->store(true);
  Computer.State = Search.From;
  Search = TSearch{};
}

void TRoom::StartClock(int64_t now, TConnId except) {
  if (Settings.Secs <= 0 || State != rsPlaying || Game->Over()) return;
  const int32_t t = Game->Turn();
  if (!Seats[t].Person || Seats[t].Conn == 0) return;
  ClockSeat = t;
  ClockEnd = now + Settings.Secs * Limits.ClockSecondMs;
  Broadcast(ClockLine(t, Settings.Secs), except);
}

void TRoom::DropClockOf(int32_t seat) {
  if (ClockEnd != 0 && ClockSeat == seat) ClockEnd = 0;
}

int32_t TRoom::ClockSecondsLeft(int64_t now) const {
  const int64_t left = std::max<int64_t>(ClockEnd - now, 0);
  // Rounds up, so 0 shows only when time is out: with 1000 ms to the second, 1 ms left gives 1,
  // 1000 gives 1 and 1001 gives 2.
  return static_cast<int32_t>((left + Limits.ClockSecondMs - 1) / Limits.ClockSecondMs);
}

// ------------------------------------------------------------ timing

int64_t TRoom::TurnDue() const {
  if (State != rsPlaying || Game->Over() || Stuck) return Never;
  // A search under way says when it is over.
  if (Search.Ticket != 0) return Search.Done ? Search.ActAt : Never;
  const TSeat& s = Seats[Game->Turn()];
  const int64_t clock = ClockEnd != 0 ? ClockEnd : Never;
  if (ComputerPaced(Game->Turn())) return LastAction + Limits.PaceMs;
  if (s.Conn != 0) return clock;
  // Away since 5000 with a grace of 30000, the turn is due at 35000, or at 20000 if a clock
  // started earlier ends then.
  return std::min(s.AwaySince + Limits.AwayGraceMs, clock);
}

int64_t TRoom::Due(int64_t) const {
  int64_t due = TurnDue();
  // Asked only when a connected person could take the role; otherwise a host past the grace would
  // keep the room due at a time already gone, with nothing to do.
  if (Host >= 0 && Seats[Host].Conn == 0 && AnyPersonConnected())
    due = std::min(due, Seats[Host].AwaySince + Limits.AwayGraceMs);
  if (!AnyoneConnected()) due = std::min(due, LastPresence + Limits.RoomIdleMs);
  return due;
}

bool TRoom::RunDue(int64_t now) {
  if (!AnyoneConnected() && now >= LastPresence + Limits.RoomIdleMs) return false;
  HostAwayCheck(now);
  // A bounded number of actions per call, so that one room at a fast pace
  // cannot hold up the others.
  for (int i = 0; i < 64 && TurnDue() <= now; ++i) {
    const int32_t t = Game->Turn();
    TSeat& s = Seats[t];
    // A person's clock ran out, or an away person's grace: say so, once
    // (not again when the search begun then is over).
    if (Search.Ticket == 0 && s.Person && (s.Conn != 0 || !s.GraceSpent)) {
      Broadcast(TimeoutLine(t));
      // Set before the computer acts, so that the person's later turns run at its pace, without
      // another timeout line, until they return.
      if (s.Conn == 0) s.GraceSpent = true;
    }
    const TComputerStep step = ComputerAct(now);
    if (step == csWaiting) break;
    // TurnDue answers Never from here on, which ends the loop; StartGame clears the flag.
    if (step == csStuck) Stuck = true;
  }
  return true;
}

// ------------------------------------------------------------ keeping the room

bool TRoom::Restore(const TStoredRoom& stored, int64_t now, std::string& error) {
  if (!ValidRoomSettings(stored.Settings) || stored.Host < -1 || stored.Host >= SeatCount || stored.State < rsLobby ||
      stored.State > rsOver) {
    error = "settings out of range";
    return false;
  }
  // Set before the seats are read, since IsActive depends on the number of players. From here on a
  // false return leaves the room partly filled, so it must not be used.
  Settings = stored.Settings;
  State = stored.State;
  Host = stored.Host;
  for (int32_t s = 0; s < SeatCount; ++s) {
    const TSeat& kept = stored.Seats[static_cast<size_t>(s)];
    TSeat& seat = Seats[static_cast<size_t>(s)];
    seat = TSeat{};
    if (!kept.Person || !IsActive(s)) continue;
    seat.Person = true;
    seat.Name = kept.Name;
    seat.TokenHash = kept.TokenHash;
    seat.AwaySince = now;  // the grace counts from the restart
  }
  LastPresence = now;
  LastAction = now;
  if (State == rsLobby) return true;

  Game = std::make_unique<TDravGame>();
  Game->NewGame(Settings.Players, Settings.Teams == 1, TOptRules::FromMask(static_cast<uint32_t>(Settings.Opts)),
                stored.Seed);
  Game->ClearEvents();
  Seed = stored.Seed;
  for (size_t i = 0; i < stored.Moves.size(); ++i) {
    const TLoggedMove& m = stored.Moves[i];
    // The "x" stands in for the word in front of the move, as parsing starts at word 1.
    const std::vector<std::string> words = SplitWords("x " + m.Wire);
    TWireMove w;
    // The order matters: the checksum is compared only after the move has been applied, as it was
    // taken when the move was logged.
    if (m.Seat != Game->Turn() || !ParseWire(words, 1, w) || !ApplyWireMove(*Game, w) ||
        Game->Checksum() != m.Checksum) {
      error = "move " + std::to_string(i) + " does not replay";
      return false;
    }
    Game->ClearEvents();
  }
  if (Game->Over() != (State == rsOver)) {
    error = "the game's end does not match its state";
    return false;
  }
  Moves = stored.Moves;
  // Stored as it was before any unfinished search's draw, so the search begun after the restart
  // draws the same seed again.
  Computer.State = stored.Computer;
  Games = 1;
  return true;
}
