// The pace of local play: the engine applies a move at once and records what
// happened; the controller replays those events one by one (marbles gliding
// along the holes, caught marbles flying home, a sound and a sentence each)
// and only then lets the next seat act. Everything is driven by Tick.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "DravController.h"

namespace {

// How long each kind of event is shown, in milliseconds.
constexpr double MsPerHole = 55;
constexpr double MinMoveMs = 320;
constexpr double CatchMs = 900;
constexpr double SwapMs = 520;
constexpr double StaticMs = 800;
constexpr double DealBannerMs = 1700;
// Fast-forward shows every event at this share of its time.
constexpr double FastFactor = 0.3;
// A computer seat waits this long after the last event before it moves.
constexpr double ThinkMs = 700;
// The turn timer stops counting here; the turn pulse is complete.
constexpr double TurnPulseMs = 1100;
constexpr int32_t LogLimit = 40;

// The caught marble stands still while it is struck, then flies home and
// finally makes a small hop; these are the fractions of the catch where the
// phases change.
constexpr double StruckEnd = 0.18;
constexpr double HopStart = 0.82;

TPointF Lerp(const TPointF& a, const TPointF& b, double f) {
  return TPointF{a.X + (b.X - a.X) * f, a.Y + (b.Y - a.Y) * f};
}

// The point at fraction t of a path whose holes are equally far apart in
// time, so the marble moves at a constant pace from hole to hole.
TPointF PathPoint(const std::vector<TPointF>& path, double t) {
  const size_t n = path.size();
  if (n == 0) return TPointF{};
  if (n < 2 || t <= 0) return path.front();
  if (t >= 1) return path.back();
  const double x = static_cast<double>(n - 1) * t;
  const size_t i = static_cast<size_t>(x);
  return Lerp(path[i], path[i + 1], x - static_cast<double>(i));
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  const size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

bool IsTravel(TEventKind k) { return k == evStart || k == evMove || k == evSwap; }

}  // namespace

// ------------------------------------------------------------ timer step

void TDravController::Tick(double ms) {
  // A (re)join's replay is applied silently before anything is shown.
  if (FOnline) CatchUp();
  // A local game in the background stays frozen while the menu is shown.
  if (FMode == mdMenu || FMode == mdOnline) return;

  if (FGame->Turn() != FTurnSeat) {
    FTurnSeat = FGame->Turn();
    FTurnTime = 0;
  } else if (FTurnTime < TurnPulseMs) {
    FTurnTime += ms;
  }
  if (FDealBanner > 0) {
    FDealBanner -= ms;
    Changed();
  }
  if (FClockLeft > 0) {
    FClockLeft -= ms;
    if (FClockLeft < 0) FClockLeft = 0;
  }

  if (FAnimating) {
    FAnimElapsed += ms;
    if (FAnimElapsed >= FAnimDuration) {
      FinishAnim();
      // The computer's pause is measured from the end of the last event.
      FThinkTime = 0;
    }
    Changed();
    return;
  }
  if (FQueueHead < FQueueCount) {
    NextEvent();
    return;
  }

  // Everything has been shown.
  SyncShown();
  FFast = false;
  // One received move at a time, so that its events are shown before the next.
  if (FOnline && ApplyNextLiveMove()) return;
  if (FMode != mdPlaying) return;

  if (FGame->Over()) {
    FMode = mdOver;
    DeleteSave();
    FStatus = WinText();
    Rebuild();
    Changed();
    return;
  }
  // Nobody moves while the rules are being read, nor online while the
  // program is not in step with the server (its replay comes first).
  if (FRulesOpen || !InStepOnline()) return;

  const int32_t turn = FGame->Turn();
  if (IsComputerTurn(turn)) {
    FTurnAnnounced = false;
    FThinkTime += ms;
    if (FStatus.empty()) {
      FStatus = PlayerName(turn) + " is thinking...";
      Changed();
    }
    if (FSkill == skExpert) {
      ExpertTurn();
      return;
    }
    if (FThinkTime >= ThinkMs) {
      FThinkTime = 0;
      ComputerMove();
    }
    return;
  }
  if (turn != FMySeat || FWatching) {
    FTurnAnnounced = false;
    if (FStatus.empty()) {
      FStatus = "Waiting for " + PlayerName(turn) + "...";
      Changed();
    }
    return;
  }
  if (!FAwaitInput && !FAwaitServer) {
    PromptTurn();
    if (FOnline && !FTurnAnnounced) PlaySound(snTurn);
  }
  FTurnAnnounced = true;
}

bool TDravController::NeedsTimer() const {
  if (FAnimating || FQueueHead < FQueueCount || FDealBanner > 0) return true;
  const bool playing = FMode == mdPlaying;
  const bool over = FGame->Over();
  const int32_t turn = FGame->Turn();
  // The turn pulse still grows.
  if (playing && !over &&
      (turn != FTurnSeat || (turn == FMySeat && !FWatching && FTurnTime < TurnPulseMs)))
    return true;
  if (FOnline && playing && !over && FClockLeft > 0) return true;
  if (FOnline && FClient && FClient->HasWork()) return true;
  // The turn logic of Tick still has something to do.
  if (playing && !FRulesOpen && InStepOnline() &&
      (over || IsComputerTurn(turn) ||
       (turn == FMySeat && !FWatching && !FAwaitInput && !FAwaitServer)))
    return true;
  return false;
}

// ------------------------------------------------------------ event queue

void TDravController::QueueAppend(const TEvent& e) {
  if (static_cast<size_t>(FQueueCount) >= FQueue.size())
    FQueue.resize(std::max<size_t>(64, FQueue.size() * 2));
  FQueue[static_cast<size_t>(FQueueCount++)] = e;
}

void TDravController::QueueEvents() {
  if (FQueueHead >= FQueueCount) {
    FQueueHead = 0;
    FQueueCount = 0;
  }
  // The engine records a catch before the move that caused it; holding it
  // back until after that move shows the marble arriving before the catch.
  std::vector<TEvent> held;
  const auto flush = [&] {
    for (const TEvent& h : held) QueueAppend(h);
    held.clear();
  };
  for (int32_t i = 0; i < FGame->EventCount(); ++i) {
    const TEvent e = FGame->GetEvent(i);
    if (e.Kind == evCatch) {
      held.push_back(e);
    } else if (IsTravel(e.Kind)) {
      QueueAppend(e);
      flush();
    } else {
      flush();
      QueueAppend(e);
    }
  }
  flush();
  FGame->ClearEvents();
}

void TDravController::SyncShown() {
  for (size_t m = 0; m < FShown.size(); ++m) FShown[m] = FGame->Marble(m);
}

// ------------------------------------------------------- showing events

std::vector<TPointF> TDravController::BuildPath(const TEvent& e) const {
  const int32_t m = e.Marble;
  std::vector<TPointF> path;
  path.push_back(PlacePoint(m, e.FromPlace, e.FromIndex));
  const int32_t v = e.Value;
  if (e.FromPlace == plRing && e.ToPlace == plRing && v != 0 && std::abs(v) <= 13) {
    const int32_t dir = v < 0 ? -1 : 1;
    for (int32_t i = 1; i <= std::abs(v); ++i)
      path.push_back(PlacePoint(m, plRing, NormHole(e.FromIndex + dir * i)));
  } else if (e.FromPlace == plRing && e.ToPlace == plLane) {
    const int32_t n = RingDist(e.FromIndex, LaneEntryHole(OwnerOf(m)));
    for (int32_t i = 1; i <= n; ++i)
      path.push_back(PlacePoint(m, plRing, NormHole(e.FromIndex + i)));
    for (int32_t j = 0; j <= e.ToIndex; ++j) path.push_back(PlacePoint(m, plLane, j));
  } else if (e.FromPlace == plLane && e.ToPlace == plLane) {
    for (int32_t j = e.FromIndex + 1; j <= e.ToIndex; ++j)
      path.push_back(PlacePoint(m, plLane, j));
  } else {
    // Out of the break area, into or out of heaven: one straight glide.
    path.push_back(PlacePoint(m, e.ToPlace, e.ToIndex));
  }
  return path;
}

void TDravController::NextEvent() {
  const TEvent e = FQueue[static_cast<size_t>(FQueueHead)];
  ++FQueueHead;
  FAnimating = true;
  FAnimStatic = false;
  FAnimElapsed = 0;
  FAnimCount = 1;
  FSoundAtEnd = false;
  FCatchAnim = false;
  double duration = 0;

  switch (e.Kind) {
    case evStart:
    case evMove: {
      if (e.Kind == evStart)
        FPendingSound = snStart;
      else
        FPendingSound = e.ToPlace == plLane || e.ToPlace == plHeaven ? snHome : snMove;
      // The landing sound plays when the marble arrives.
      FSoundAtEnd = !FastMode();
      FAnimPath[0] = BuildPath(e);
      FAnimMarble[0] = e.Marble;
      FAnimTo[0] = TMarble{e.ToPlace, e.ToIndex};
      duration = std::max(MinMoveMs,
                          MsPerHole * static_cast<double>(FAnimPath[0].size() - 1));
      if (!FLastPlay.empty()) Announce(FLastPlay, false);
      break;
    }
    case evCatch: {
      const TMarble& at = FShown[static_cast<size_t>(e.Marble)];
      const TPointF from = PlacePoint(e.Marble, at.Place, at.Index);
      const TPointF to = PlacePoint(e.Marble, plBreak, BreakSlot(e.Marble));
      FAnimPath[0] = {from, to};
      FAnimMarble[0] = e.Marble;
      FAnimTo[0] = TMarble{plBreak, BreakSlot(e.Marble)};
      duration = CatchMs;
      PlaySound(snCatch);
      FCatchAnim = true;
      FCatchMarble = e.Marble;
      FCatchSeat = e.Seat;
      FCatchFrom = from;
      FCatchTo = to;
      // The marble that has just landed on the hole; a sweeping king leaves
      // nobody there.
      FCatcher = -1;
      for (int32_t m = 15; m >= 0; --m) {
        const TMarble& s = FShown[static_cast<size_t>(m)];
        if (m != e.Marble && s.Place == at.Place && s.Index == at.Index) {
          FCatcher = m;
          break;
        }
      }
      const int32_t owner = OwnerOf(e.Marble);
      FCatchBanner = SubjectVerb(e.Seat, "send", "sends") + " " +
                     (IsMe(owner) ? std::string("your") : Possessive(owner)) + " marble home";
      // Extends the play sentence in the log rather than adding a second line.
      Announce(Trim(FLastPlay + " " + Possessive(owner) +
                    " marble is sent back to the break area."),
               true);
      break;
    }
    case evSwap: {
      FAnimCount = 2;
      FAnimMarble[0] = e.Marble;
      FAnimPath[0] = {PlacePoint(e.Marble, e.FromPlace, e.FromIndex),
                      PlacePoint(e.Marble, e.ToPlace, e.ToIndex)};
      FAnimTo[0] = TMarble{e.ToPlace, e.ToIndex};
      FAnimMarble[1] = e.Value;
      FAnimPath[1] = {PlacePoint(e.Value, e.ToPlace, e.ToIndex),
                      PlacePoint(e.Value, e.FromPlace, e.FromIndex)};
      FAnimTo[1] = TMarble{e.FromPlace, e.FromIndex};
      duration = SwapMs;
      PlaySound(snSwap);
      if (!FLastPlay.empty()) Announce(FLastPlay, false);
      break;
    }
    default: {
      // Nothing moves: the board stands still while the sentence is read.
      FAnimStatic = true;
      FAnimCount = 0;
      duration = StaticMs;
      switch (e.Kind) {
        case evDeal:
          FSeatCard.fill(-1);
          if (!FastMode()) {
            PlaySound(snDeal);
            FDealBanner = DealBannerMs;
            FDealSeat = e.Seat;
          }
          Announce(SubjectVerb(e.Seat, "deal", "deals") + " " + std::to_string(e.Value) +
                       " cards each.",
                   false);
          break;
        case evReshuffle:
          if (!FastMode()) PlaySound(snShuffle);
          Announce("The cards are shuffled.", false);
          break;
        case evNoMove:
          PlaySound(snNo);
          Announce(IsMe(e.Seat) ? std::string("No cards are playable: you must discard one.")
                                : PlayerName(e.Seat) +
                                      " has no card that can be played and must discard one.",
                   false);
          break;
        case evDiscard:
          if (!FastMode()) PlaySound(snDiscard);
          Announce(SubjectVerb(e.Seat, "discard", "discards") + " the " + CardName(e.Value) + ".",
                   false);
          break;
        case evPenalty:
          PlaySound(snPenalty);
          Announce(IsMe(e.Seat) ? std::string("A 10 was played: you must discard a card.")
                                : "A 10 was played: " + PlayerName(e.Seat) +
                                      " must discard a card.",
                   false);
          break;
        case evWin:
          PlaySound(FWatching || FGame->Setup().SameTeam(FMySeat, e.Seat) ? snWin : snLose);
          Announce(WinText(), false);
          break;
        default:
          break;
      }
      break;
    }
  }

  if (FastMode()) duration *= FastFactor;
  FAnimDuration = duration;
  Changed();
}

void TDravController::FinishAnim() {
  FCatchAnim = false;
  if (FSoundAtEnd) PlaySound(FPendingSound);
  FSoundAtEnd = false;
  for (int32_t i = 0; i < FAnimCount; ++i)
    FShown[static_cast<size_t>(FAnimMarble[static_cast<size_t>(i)])] =
        FAnimTo[static_cast<size_t>(i)];
  FAnimating = false;
  FAnimStatic = false;
  FAnimCount = 0;
}

// ------------------------------------------------------- computer's turn

void TDravController::ComputerMove() {
  if (FGame->Await())
    ComputerPlays(ChooseDiscard(*FGame, FRng, FSkill), TMove{});
  else
    ComputerPlays(-1, ChooseMove(*FGame, FRng, FSkill));
}

void TDravController::ExpertTurn() {
  // The decision's seed is drawn when the turn begins, exactly as a
  // synchronous choice would draw it, so a seed plays the same game here as
  // in vaskel-sim.
  if (!FExpert.Busy()) FExpert.Start(*FGame, ExpertBegin(*FGame, FRng), FExpertPlayouts);
  if (FThinkTime < ThinkMs || !FExpert.Ready()) return;
  // Begun on another position (which nothing should allow): think again.
  if (!FExpert.Made(*FGame)) {
    FExpert.Cancel();
    return;
  }
  const TExpertDecision d = FExpert.Take();
  FThinkTime = 0;
  ComputerPlays(d.Slot, d.Move);
}

void TDravController::ComputerPlays(int32_t slot, const TMove& move) {
  if (FGame->Await()) {
    FGame->Discard(slot);
    FLastPlay.clear();
  } else {
    if (move.CardIdx < 0) return;
    PlayCardMove(FGame->Turn(), move);
  }
  QueueEvents();
  FAwaitInput = false;
  SaveGame();
  Rebuild();
  Changed();
}

bool TDravController::FastMode() const {
  if (FFast) return true;
  // Moves received and not yet shown hurry the display along.
  return FOnline && FClient && FClient->HasMove();
}

// ------------------------------------------------------- status and log

void TDravController::Announce(const std::string& text, bool replaceLast) {
  FStatus = text;
  if (text.empty()) return;
  if (FLogCount > 0 && FLog[static_cast<size_t>(FLogCount - 1)] == text) return;
  if (replaceLast && FLogCount > 0 && FLog[static_cast<size_t>(FLogCount - 1)] == FLastPlay) {
    FLog[static_cast<size_t>(FLogCount - 1)] = text;
    return;
  }
  if (FLogCount >= LogLimit) {
    std::move(FLog.begin() + 1, FLog.end(), FLog.begin());
    --FLogCount;
  }
  FLog[static_cast<size_t>(FLogCount++)] = text;
}

// ------------------------------------------------- marbles as drawn now

void TDravController::MarblePos(int32_t marble, double& x, double& y, double& lift) const {
  const double b = CatchProgress();
  if (b >= 0 && marble == FCatchMarble) {
    double c;
    if (b < StruckEnd) {
      c = 0;
    } else if (b > HopStart) {
      c = 1;
    } else {
      const double d = (b - StruckEnd) / (HopStart - StruckEnd);
      c = (3 - 2 * d) * d * d;
    }
    const TPointF p = Lerp(FCatchFrom, FCatchTo, c);
    x = p.X;
    y = p.Y;
    if (b > HopStart)
      lift = 0.5 * std::sin((b - HopStart) * std::numbers::pi / (1 - HopStart));
    else if (b > StruckEnd)
      lift = 2.4 * std::sin(c * std::numbers::pi);
    else
      lift = 0;
    return;
  }
  if (IsMoving(marble)) {
    const size_t i = marble == FAnimMarble[0] ? 0 : 1;
    const double t = FAnimDuration > 0 ? FAnimElapsed / FAnimDuration : 1;
    const TPointF p = PathPoint(FAnimPath[i], t);
    x = p.X;
    y = p.Y;
    lift = std::sin(std::clamp(t, 0.0, 1.0) * std::numbers::pi);
    return;
  }
  const TMarble& s = FShown[static_cast<size_t>(marble)];
  const TPointF p = PlacePoint(marble, s.Place, s.Index);
  x = p.X;
  y = p.Y;
  lift = 0;
}

bool TDravController::IsMoving(int32_t marble) const {
  if (!FAnimating || FAnimStatic) return false;
  return marble == FAnimMarble[0] || (FAnimCount > 1 && marble == FAnimMarble[1]);
}

bool TDravController::IsRaised(int32_t marble) const {
  return IsMoving(marble) || (CatchProgress() >= 0 && marble == FCatcher);
}

bool TDravController::IsStruck(int32_t marble) const {
  const double b = CatchProgress();
  return b >= 0 && b < StruckEnd && marble == FCatchMarble;
}

double TDravController::CatchProgress() const {
  if (!FCatchAnim || !FAnimating || FAnimStatic || FAnimDuration <= 0) return -1;
  return std::clamp(FAnimElapsed / FAnimDuration, 0.0, 1.0);
}

double TDravController::TurnPulse() const {
  if (FGame->Turn() != FTurnSeat) return 0;
  return std::clamp(FTurnTime / TurnPulseMs, 0.0, 1.0);
}

std::string TDravController::DealBannerText() const {
  if (FDealBanner <= 0 || FMode != mdPlaying) return "";
  return IsMe(FDealSeat) ? "Your deal" : PlayerName(FDealSeat) + " deals";
}

// ---------------------------------------------------------- seats, texts

bool TDravController::IsMe(int32_t seat) const { return seat == FMySeat && !FWatching; }

bool TDravController::InStepOnline() const {
  return !FOnline || (FClient && FClient->Phase == cpInRoom && FClient->Live);
}

TSeatActor TDravController::WhoActs(int32_t seat) const {
  if (IsMe(seat)) return saUser;
  return FOnline ? saServer : saComputer;
}

std::string TDravController::PlayerName(int32_t seat) const {
  if (!FOnline || !FClient) return SeatWord(seat);
  if (IsMe(seat)) return "You";
  const std::string mark = FClient->SeatMark(seat);
  if (mark == "+" || mark == "~") return FClient->SeatName(seat);
  // A seat the server's computer plays: numbered among the open seats when
  // there is more than one.
  int32_t open = 0, position = 0;
  for (int32_t s = 0; s < SeatCount; ++s) {
    if (FClient->SeatMark(s) != "_") continue;
    ++open;
    if (s == seat) position = open;
  }
  return open < 2 ? "Computer" : "Computer " + std::to_string(position);
}

std::string TDravController::SubjectVerb(int32_t seat, const std::string& verbYou,
                                         const std::string& verbOther) const {
  return IsMe(seat) ? "You " + verbYou : PlayerName(seat) + " " + verbOther;
}

std::string TDravController::Possessive(int32_t seat) const {
  return IsMe(seat) ? std::string("Your") : PlayerName(seat) + "'s";
}

std::string TDravController::SeatLabel(int32_t seat) const {
  std::string s = PlayerName(seat);
  if (FGame->Setup().Teams() && !FWatching && seat == PartnerOf(FMySeat)) s += " (partner)";
  if (FOnline && FClient && FClient->SeatMark(seat) == "~") s += " (away)";
  return s;
}

std::string TDravController::InfoLine() const {
  std::string s = "Deck " + std::to_string(FGame->DeckCount()) + "   Dealer " +
                  PlayerName(FGame->Dealer());
  if (FOnline && FClient) s += "   Room " + FClient->RoomCode;
  return s;
}

std::string TDravController::WinText() const {
  const int32_t w = FGame->Winner();
  if (w < 0) return "";
  if (FGame->Setup().Teams()) {
    if (!FWatching && FGame->Setup().SameTeam(FMySeat, w)) return "Your team wins!";
    return PlayerName(w) + " and " + PlayerName(PartnerOf(w)) + " win.";
  }
  return IsMe(w) ? std::string("You win!") : PlayerName(w) + " wins.";
}

void TDravController::PlayCardMove(int32_t seat, const TMove& move) {
  const int32_t card = FGame->HandCard(seat, move.CardIdx);
  FLastPlay = SubjectVerb(seat, "play", "plays") + " the " + CardName(card) + ".";
  FLastCard = card;
  FLastSeat = seat;
  FSeatCard[static_cast<size_t>(seat)] = card;
  FGame->PlayMove(move);
}
