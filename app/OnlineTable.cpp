/*
 * Mirrors a game that the server runs: the local game changes only through moves taken from the
 * client. A user's move is sent with the count of moves applied so far and takes effect once it
 * arrives as a server move. After a join NewGame builds the game from its seed, CatchUp applies
 * the replay, and ApplyWaitingMove then takes live moves one per call. A move that does not fit
 * the local game, or whose checksum differs, leads to Resync, which asks for a rejoin.
 */
#include "OnlineTable.h"

#include <algorithm>

#include "DravAI.h"
#include "DravWire.h"

namespace {

// The first five resyncs ask for a rejoin; the sixth only shows OutOfStep, so a game that keeps
// diverging does not rejoin for ever.
constexpr int32_t MaxResyncs = 5;

const std::string OutOfStep = "The game got out of step with the server. Please leave and join again.";
const std::string LostInGame = "The connection to the server was lost. Leave and join again.";

bool Seated(const std::string& mark) { return mark == "+" || mark == "~"; }

}  // namespace

std::string ComputerSeatName(const TDravClient& client, int32_t seat) {
  int32_t place = 0;
  // People count too: with only seat 1 marked "x", seat 2 is "Computer 2", since seats 0 and 2 are
  // counted.
  for (int32_t s = 0; s <= seat && s < SeatCount; ++s) place += client.SeatMark(s) != "x";
  return "Computer " + std::to_string(place);
}

TOnlineTable::TOnlineTable(TTableHost& host, TDravClient& client)
    : TTableSource(host), FClient(client) {}

void TOnlineTable::NewGame(int32_t seed) {
  FMySeat = FClient.MySeat;
  FWatching = FClient.Watching;
  FClockLeft = 0;
  FClockSeat = -1;
  Game().SetQuiet(false);
  const TRoomSettings& s = FClient.Settings;
  Game().NewGame(s.Players, s.Teams == 1, TOptRules::FromMask(static_cast<uint32_t>(s.Opts)), seed);
  // A rejoin starts the game again from its seed and replays it: the record
  // starts again with it.
  RecordBegun(seed);
  // The sequence number expected next; it restarts because a replay begins at the first move.
  FApplied = 0;
  FAwaitServer = false;
  // Rejects from before this game count as seen, or TakeRejects would report an old one.
  FLastRejects = FClient.Rejects;
}

void TOnlineTable::Left() {
  FWatching = false;
  FClockLeft = 0;
  FAwaitServer = false;
}

// ------------------------------------------------------------ names

std::string TOnlineTable::PlayerName(int32_t seat) const {
  if (IsMe(seat)) return "You";
  const std::string mark = FClient.SeatMark(seat);
  if (Seated(mark)) return FClient.SeatName(seat);
  return ComputerSeatName(FClient, seat);
}

// Everybody as the room named them, the user included.
TPastSeat TOnlineTable::PastSeat(int32_t seat, const std::string& /*userName*/) const {
  if (Seated(FClient.SeatMark(seat))) return TPastSeat{FClient.SeatName(seat), PersonStrength};
  return TPastSeat{ComputerSeatName(FClient, seat), std::clamp<int32_t>(FClient.Settings.Skill, skEasy, skExpert)};
}

std::string TOnlineTable::SeatNote(int32_t seat) const {
  return FClient.SeatMark(seat) == "~" ? " (away)" : "";
}

std::vector<std::string> TOnlineTable::OtherPeople() const {
  std::vector<std::string> names;
  for (int32_t s = 0; s < SeatCount; ++s)
    if (!IsMe(s) && Seated(FClient.SeatMark(s))) names.push_back(FClient.SeatName(s));
  return names;
}

std::string TOnlineTable::StatusNotice() const {
  if (!FClient.Notice.empty()) return FClient.Notice;
  return FClient.Phase == cpOffline && !FClient.Rejoin ? LostInGame : "";
}

// ------------------------------------------------------------ the user's moves

void TOnlineTable::Send(const TWireMove& w, const std::string& status) {
  FClient.SendMove(FApplied, w);
  FHost.SetStatus(status);
  FAwaitServer = true;
}

void TOnlineTable::PlayUserMove(const TMove& move) { Send(WireFromMove(move), "Sending your move..."); }

void TOnlineTable::DiscardUserCard(int32_t slot) { Send(WireDiscard(slot), "Sending..."); }

bool TOnlineTable::TakeRejects() {
  if (FClient.Rejects == FLastRejects) return false;
  FLastRejects = FClient.Rejects;
  FAwaitServer = false;
  return true;
}

// ------------------------------------------------------------ the server's moves

bool TOnlineTable::ApplyServerMove(const TNetMove& m, bool replay) {
  TDravGame& g = Game();
  if (m.Seq != FApplied || g.Over() || m.Seat != g.Turn()) {
    Resync();
    return false;
  }
  const int32_t slot = m.Move.CardIdx;
  const bool hasCard = slot >= 0 && slot < g.HandCount(m.Seat);
  // Read before the move is applied, while the slot still holds the card; hasCard keeps a slot
  // outside the hand from being looked up.
  const int32_t card = hasCard ? g.HandCard(m.Seat, slot) : -1;
  FHost.ForgetPlay();
  if (!replay && !m.Move.IsDiscard && hasCard) FHost.NamePlay(m.Seat, card);
  if (!ApplyWireMove(g, m.Move)) {
    Resync();
    return false;
  }
  ++FApplied;
  RecordMove(m.Seat, m.Move);
  if (!m.Move.IsDiscard && hasCard) FHost.ShowSeatCard(m.Seat, card);
  if (replay)
    g.ClearEvents();
  else
    FHost.QueueEvents();
  // Checked after the move is counted and recorded; on a mismatch both are wrong, and the NewGame
  // of the rejoin starts them again.
  if (m.HasChecksum && g.Checksum() != m.Checksum) {
    Resync();
    return false;
  }
  if (m.Seat == FMySeat) FAwaitServer = false;
  FHost.EndPrompt();
  FHost.ClearSelection();
  return true;
}

// The replay after a (re)join: applied silently, then checked as a whole.
void TOnlineTable::CatchUp() {
  TNetMove m;
  while (FClient.NextIsReplay()) {
    FClient.TakeMove(m);
    // ApplyServerMove has already asked for the resync.
    if (!ApplyServerMove(m, true)) return;
  }
  int32_t sum = 0;
  if (!FClient.TakeLive(sum)) return;
  if (sum != Game().Checksum()) {
    Resync();
    return;
  }
  FHost.ShowAsItStands();
}

bool TOnlineTable::ApplyWaitingMove() {
  if (TakeRejects()) FHost.EndPrompt();
  // Replayed moves are left to CatchUp, which applies them without events and checks the sum at
  // the end.
  if (!FClient.HasMove() || FClient.NextIsReplay() || !FClient.Live) return false;
  TNetMove m;
  FClient.TakeMove(m);
  if (!ApplyServerMove(m, false)) return false;
  FHost.Refresh();
  return true;
}

void TOnlineTable::Resync() {
  // NewGame leaves this count alone, since a rejoin would otherwise clear it every time and the
  // limit would never be reached.
  ++FResyncCount;
  FAwaitServer = false;
  if (FResyncCount > MaxResyncs) {
    FHost.SetStatus(OutOfStep);
    return;
  }
  FHost.SetStatus("Catching up with the server...");
  FClient.ForceRejoin();
}

// ------------------------------------------------------------ the turn clock

void TOnlineTable::SetClock(int32_t seat, int32_t seconds) {
  FClockSeat = seat;
  FClockLeft = seconds * 1000.0;
}

// The clock stands while the game is out of step: the server sends the
// time left afresh once it has replayed the game.
void TOnlineTable::CountDown(double ms) {
  if (FClockLeft <= 0 || !InStep()) return;
  FClockLeft -= ms;
  if (FClockLeft < 0) FClockLeft = 0;
}

int32_t TOnlineTable::ClockSecs(int32_t seat) const {
  if (seat != FClockSeat || FClockLeft <= 0) return 0;
  // Rounds up, so the last second still shows: 1500 ms left gives 2 and 1 ms gives 1.
  return static_cast<int32_t>((FClockLeft + 999) / 1000);
}
