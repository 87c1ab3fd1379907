#include "ReplayTable.h"

#include <algorithm>

namespace {

// The pause between moves played on by itself (at speed 1): a little less
// than a computer seat thinks in play, as nobody waits for a person here.
constexpr double PauseMs = 500;
// A log holds about this many moves' sentences: a jump replays as many
// moves with their events, no more.
constexpr int32_t LoggedMoves = 40;

}  // namespace

TReplayTable::TReplayTable(TTableHost& host) : TTableSource(host) {}

TReplayTable::~TReplayTable() = default;

void TReplayTable::Open(const TPastGame& game) {
  FReplay = std::make_unique<TPastReplay>(game);
  FPlaying = false;
  JumpTo(0);
}

int32_t TReplayTable::Moves() const { return FReplay ? FReplay->Moves() : 0; }

std::string TReplayTable::PlayerName(int32_t seat) const {
  if (IsMe(seat)) return "You";
  const std::string& name = FReplay ? Replayed().Seats[static_cast<size_t>(seat)].Name : std::string();
  return name.empty() ? SeatWord(seat) : name;
}

std::string TReplayTable::InfoNote() const {
  return FReplay ? "   " + PastDateText(Replayed().Started) : std::string();
}

int32_t TReplayTable::FirstLogged(int32_t moves) { return std::max(0, moves - LoggedMoves); }

void TReplayTable::JumpTo(int32_t moves) {
  if (!FReplay) return;
  moves = std::clamp(moves, 0, Moves());
  const int32_t first = FirstLogged(moves);
  TDravGame& g = Game();
  FReplay->PositionAfter(first, g);
  g.SetQuiet(false);
  // The position of a snapshot holds no events: the first deal's are made
  // anew, so that the log begins as the game did.
  g.ClearEvents();
  const TPastGame& r = Replayed();
  if (first == 0) g.NewGame(r.Players, r.Teams, r.Opts, r.Seed);
  FAt = first;
  FHost.ForgetPlay();
  FHost.QueueEvents();
  FHost.ShowAtOnce();
  while (FAt < moves) {
    Apply(FAt);
    // Each move's sentence is made from its own play, before the next.
    FHost.ShowAtOnce();
  }
  FIdle = false;
  FIdleMs = 0;
}

void TReplayTable::Apply(int32_t i) {
  TDravGame& g = Game();
  const TPastMove& m = Replayed().Moves[static_cast<size_t>(i)];
  const int32_t slot = m.Move.CardIdx;
  const bool hasCard = !m.Move.IsDiscard && slot >= 0 && slot < g.HandCount(m.Seat);
  FHost.ForgetPlay();
  if (hasCard) {
    const int32_t card = g.HandCard(m.Seat, slot);
    FHost.NamePlay(m.Seat, card);
    FHost.ShowSeatCard(m.Seat, card);
  }
  // The record was checked move by move when it was read.
  ApplyWireMove(g, m.Move);
  ++FAt;
  FHost.QueueEvents();
}

bool TReplayTable::StepForward() {
  if (!FReplay || FAt >= Moves()) return false;
  Apply(FAt);
  FIdle = false;
  FIdleMs = 0;
  return true;
}

void TReplayTable::SetPlaying(bool playing) {
  FPlaying = playing && FAt < Moves();
  FIdle = false;
  FIdleMs = 0;
}

void TReplayTable::CountDown(double ms) {
  if (FIdle) FIdleMs += ms;
}

bool TReplayTable::ApplyWaitingMove() {
  if (!FPlaying) return false;
  if (FAt >= Moves()) {
    FPlaying = false;
    FHost.Refresh();
    return false;
  }
  if (!FIdle) {
    FIdle = true;
    FIdleMs = 0;
    return false;
  }
  if (FIdleMs < PauseMs) return false;
  StepForward();
  FHost.Refresh();
  return true;
}
