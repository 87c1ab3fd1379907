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
  FTable->CatchUp();
  // A local game in the background stays frozen while the menu is shown.
  if (FMode == mdMenu || FMode == mdOnline || FMode == mdPast) return;
  // A replay runs at its chosen speed, animations and pauses alike.
  if (FMode == mdReplay) ms *= FReplayView.Speed;

  if (Game().Turn() != FAnim.TurnSeat) {
    FAnim.TurnSeat = Game().Turn();
    FAnim.TurnTime = 0;
  } else if (FAnim.TurnTime < TurnPulseMs) {
    FAnim.TurnTime += ms;
  }
  if (FAnim.DealBanner > 0) {
    FAnim.DealBanner -= ms;
    Changed();
  }
  FTable->CountDown(ms);

  if (FAnim.Animating) {
    FAnim.Elapsed += ms;
    if (FAnim.Elapsed >= FAnim.Duration) {
      FinishAnim();
      // The computer's pause is measured from the end of the last event.
      FAnim.ThinkTime = 0;
    }
    Changed();
    return;
  }
  if (FAnim.QueueHead < FAnim.QueueCount) {
    NextEvent();
    return;
  }

  // Everything has been shown.
  SyncShown();
  FAnim.Fast = false;
  // One received move at a time, so that its events are shown before the next.
  // A replay, which nobody waits for, stands still while the rules are read.
  if (FMode == mdReplay && FRules.Open) return;
  if (FTable->ApplyWaitingMove()) return;
  if (FMode != mdPlaying) return;

  if (Game().Over()) {
    FMode = mdOver;
    KeepPastGame(*FTable);
    FTable->GameOver();
    FTexts.Status = WinText();
    Rebuild();
    Changed();
    return;
  }
  // Nobody moves while the rules are being read, nor online while the
  // program is not in step with the server (its replay comes first).
  if (FRules.Open || !FTable->InStep()) return;

  const int32_t turn = Game().Turn();
  const TSeatActor actor = WhoActs(turn);
  if (actor == saComputer) {
    FAnim.TurnAnnounced = false;
    FAnim.ThinkTime += ms;
    if (FTexts.Status.empty()) {
      FTexts.Status = PlayerName(turn) + " is thinking...";
      Changed();
    }
    if (FTable->ComputerTurn(FAnim.ThinkTime >= ThinkMs)) FAnim.ThinkTime = 0;
    return;
  }
  if (actor == saServer) {
    FAnim.TurnAnnounced = false;
    if (FTexts.Status.empty()) {
      FTexts.Status = "Waiting for " + PlayerName(turn) + "...";
      Changed();
    }
    return;
  }
  if (!FSel.AwaitInput && !FTable->AwaitingEcho()) {
    PromptTurn();
    if (FTable->SoundsTurn() && !FAnim.TurnAnnounced) PlaySound(snTurn);
  }
  FAnim.TurnAnnounced = true;
}

bool TDravController::NeedsTimer() const {
  if (FAnim.Animating || FAnim.QueueHead < FAnim.QueueCount || FAnim.DealBanner > 0) return true;
  const bool playing = FMode == mdPlaying;
  const bool over = Game().Over();
  const int32_t turn = Game().Turn();
  const bool mine = IsMe(turn);
  // The turn pulse still grows.
  if (playing && !over && (turn != FAnim.TurnSeat || (mine && FAnim.TurnTime < TurnPulseMs))) return true;
  if (playing && !over && FTable->ClockRunning()) return true;
  if (FTable->WorkWaiting()) return true;
  // The turn logic of Tick still has something to do.
  if (playing && !FRules.Open && FTable->InStep() &&
      (over || IsComputerTurn(turn) || (mine && !FSel.AwaitInput && !FTable->AwaitingEcho())))
    return true;
  return false;
}

// ------------------------------------------------------------ event queue

void TDravController::QueueAppend(const TEvent& e) {
  if (static_cast<size_t>(FAnim.QueueCount) >= FAnim.Queue.size())
    FAnim.Queue.resize(std::max<size_t>(64, FAnim.Queue.size() * 2));
  FAnim.Queue[static_cast<size_t>(FAnim.QueueCount++)] = e;
}

void TDravController::QueueEvents() {
  if (FAnim.QueueHead >= FAnim.QueueCount) {
    FAnim.QueueHead = 0;
    FAnim.QueueCount = 0;
  }
  // The engine records a catch before the move that caused it; holding it
  // back until after that move shows the marble arriving before the catch.
  std::vector<TEvent> held;
  const auto flush = [&] {
    for (const TEvent& h : held) QueueAppend(h);
    held.clear();
  };
  TDravGame& game = FTable->Game();
  for (int32_t i = 0; i < game.EventCount(); ++i) {
    const TEvent e = game.GetEvent(i);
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
  game.ClearEvents();
}

void TDravController::SyncShown() {
  for (size_t m = 0; m < FAnim.Shown.size(); ++m) FAnim.Shown[m] = Game().Marble(m);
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
  const TEvent e = FAnim.Queue[static_cast<size_t>(FAnim.QueueHead)];
  ++FAnim.QueueHead;
  FAnim.Animating = true;
  FAnim.Static = false;
  FAnim.Elapsed = 0;
  FAnim.Count = 1;
  FAnim.SoundAtEnd = false;
  FAnim.Catching = false;
  double duration = 0;
  switch (e.Kind) {
    case evStart:
    case evMove: duration = ShowTravel(e); break;
    case evCatch: duration = ShowCatch(e); break;
    case evSwap: duration = ShowSwap(e); break;
    default: duration = ShowStill(e); break;
  }
  if (FastMode()) duration *= FastFactor;
  FAnim.Duration = duration;
  Changed();
}

double TDravController::ShowTravel(const TEvent& e) {
  if (e.Kind == evStart)
    FAnim.PendingSound = snStart;
  else
    FAnim.PendingSound = e.ToPlace == plLane || e.ToPlace == plHeaven ? snHome : snMove;
  // The landing sound plays when the marble arrives.
  FAnim.SoundAtEnd = !FastMode();
  FAnim.Path[0] = BuildPath(e);
  FAnim.Marble[0] = e.Marble;
  FAnim.To[0] = TMarble{e.ToPlace, e.ToIndex};
  if (!FTexts.LastPlay.empty()) Announce(FTexts.LastPlay, false);
  return std::max(MinMoveMs, MsPerHole * static_cast<double>(FAnim.Path[0].size() - 1));
}

double TDravController::ShowCatch(const TEvent& e) {
  const TMarble& at = FAnim.Shown[static_cast<size_t>(e.Marble)];
  const TPointF from = PlacePoint(e.Marble, at.Place, at.Index);
  const TPointF to = PlacePoint(e.Marble, plBreak, BreakSlot(e.Marble));
  FAnim.Path[0] = {from, to};
  FAnim.Marble[0] = e.Marble;
  FAnim.To[0] = TMarble{plBreak, BreakSlot(e.Marble)};
  PlaySound(snCatch);
  FAnim.Catching = true;
  FAnim.CatchMarble = e.Marble;
  FAnim.CatchSeat = e.Seat;
  FAnim.CatchFrom = from;
  FAnim.CatchTo = to;
  // The marble that has just landed on the hole; a sweeping king leaves
  // nobody there.
  FAnim.Catcher = -1;
  for (int32_t m = MarbleCount - 1; m >= 0; --m) {
    const TMarble& s = FAnim.Shown[static_cast<size_t>(m)];
    if (m != e.Marble && s.Place == at.Place && s.Index == at.Index) {
      FAnim.Catcher = m;
      break;
    }
  }
  const int32_t owner = OwnerOf(e.Marble);
  FAnim.CatchBanner = SubjectVerb(e.Seat, "send", "sends") + " " +
                      (IsMe(owner) ? std::string("your") : Possessive(owner)) + " marble home";
  // Extends the play sentence in the log rather than adding a second line.
  Announce(Trim(FTexts.LastPlay + " " + Possessive(owner) + " marble is sent back to the break area."),
           true);
  return CatchMs;
}

double TDravController::ShowSwap(const TEvent& e) {
  FAnim.Count = 2;
  FAnim.Marble[0] = e.Marble;
  FAnim.Path[0] = {PlacePoint(e.Marble, e.FromPlace, e.FromIndex), PlacePoint(e.Marble, e.ToPlace, e.ToIndex)};
  FAnim.To[0] = TMarble{e.ToPlace, e.ToIndex};
  FAnim.Marble[1] = e.Value;
  FAnim.Path[1] = {PlacePoint(e.Value, e.ToPlace, e.ToIndex), PlacePoint(e.Value, e.FromPlace, e.FromIndex)};
  FAnim.To[1] = TMarble{e.FromPlace, e.FromIndex};
  PlaySound(snSwap);
  if (!FTexts.LastPlay.empty()) Announce(FTexts.LastPlay, false);
  return SwapMs;
}

// Nothing moves: the board stands still while the sentence is read.
double TDravController::ShowStill(const TEvent& e) {
  FAnim.Static = true;
  FAnim.Count = 0;
  switch (e.Kind) {
    case evDeal:
      FTexts.SeatCard.fill(-1);
      if (!FastMode()) {
        PlaySound(snDeal);
        FAnim.DealBanner = DealBannerMs;
        FAnim.DealSeat = e.Seat;
      }
      Announce(SubjectVerb(e.Seat, "deal", "deals") + " " + std::to_string(e.Value) + " cards each.", false);
      break;
    case evReshuffle:
      if (!FastMode()) PlaySound(snShuffle);
      Announce("The cards are shuffled.", false);
      break;
    case evNoMove:
      PlaySound(snNo);
      Announce(IsMe(e.Seat) ? std::string("No cards are playable: you must discard one.")
                            : PlayerName(e.Seat) + " has no card that can be played and must discard one.",
               false);
      break;
    case evDiscard:
      if (!FastMode()) PlaySound(snDiscard);
      Announce(SubjectVerb(e.Seat, "discard", "discards") + " the " + CardName(e.Value) + ".", false);
      break;
    case evPenalty:
      PlaySound(snPenalty);
      Announce(IsMe(e.Seat) ? std::string("A 10 was played: you must discard a card.")
                            : "A 10 was played: " + PlayerName(e.Seat) + " must discard a card.",
               false);
      break;
    case evWin:
      PlaySound(Watching() || Game().Setup().SameTeam(MySeat(), e.Seat) ? snWin : snLose);
      Announce(WinText(), false);
      break;
    default:
      break;
  }
  return StaticMs;
}

void TDravController::FinishAnim() {
  FAnim.Catching = false;
  if (FAnim.SoundAtEnd) PlaySound(FAnim.PendingSound);
  FAnim.SoundAtEnd = false;
  for (int32_t i = 0; i < FAnim.Count; ++i)
    FAnim.Shown[static_cast<size_t>(FAnim.Marble[static_cast<size_t>(i)])] =
        FAnim.To[static_cast<size_t>(i)];
  FAnim.Animating = false;
  FAnim.Static = false;
  FAnim.Count = 0;
}

bool TDravController::FastMode() const {
  if (FAnim.Fast) return true;
  // Moves received and not yet shown hurry the display along.
  return FTable->MovesWaiting();
}

// ------------------------------------------------------- status and log

void TDravController::Announce(const std::string& text, bool replaceLast) {
  TPlayTexts& t = FTexts;
  t.Status = text;
  if (text.empty()) return;
  std::string* last = t.LogCount > 0 ? &t.Log[static_cast<size_t>(t.LogCount - 1)] : nullptr;
  if (last && *last == text) return;
  if (replaceLast && last && *last == t.LastPlay) {
    *last = text;
    return;
  }
  if (t.LogCount >= LogLimit) {
    std::move(t.Log.begin() + 1, t.Log.end(), t.Log.begin());
    --t.LogCount;
  }
  t.Log[static_cast<size_t>(t.LogCount++)] = text;
}

// ------------------------------------------------- marbles as drawn now

void TDravController::MarblePos(int32_t marble, double& x, double& y, double& lift) const {
  const double b = CatchProgress();
  if (b >= 0 && marble == FAnim.CatchMarble) {
    double c;
    if (b < StruckEnd) {
      c = 0;
    } else if (b > HopStart) {
      c = 1;
    } else {
      const double d = (b - StruckEnd) / (HopStart - StruckEnd);
      c = (3 - 2 * d) * d * d;
    }
    const TPointF p = Lerp(FAnim.CatchFrom, FAnim.CatchTo, c);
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
    const size_t i = marble == FAnim.Marble[0] ? 0 : 1;
    const double t = FAnim.Duration > 0 ? FAnim.Elapsed / FAnim.Duration : 1;
    const TPointF p = PathPoint(FAnim.Path[i], t);
    x = p.X;
    y = p.Y;
    lift = std::sin(std::clamp(t, 0.0, 1.0) * std::numbers::pi);
    return;
  }
  const TMarble& s = FAnim.Shown[static_cast<size_t>(marble)];
  const TPointF p = PlacePoint(marble, s.Place, s.Index);
  x = p.X;
  y = p.Y;
  lift = 0;
}

bool TDravController::IsMoving(int32_t marble) const {
  if (!FAnim.Animating || FAnim.Static) return false;
  return marble == FAnim.Marble[0] || (FAnim.Count > 1 && marble == FAnim.Marble[1]);
}

bool TDravController::IsRaised(int32_t marble) const {
  return IsMoving(marble) || (CatchProgress() >= 0 && marble == FAnim.Catcher);
}

bool TDravController::IsStruck(int32_t marble) const {
  const double b = CatchProgress();
  return b >= 0 && b < StruckEnd && marble == FAnim.CatchMarble;
}

double TDravController::CatchProgress() const {
  if (!FAnim.Catching || !FAnim.Animating || FAnim.Static || FAnim.Duration <= 0) return -1;
  return std::clamp(FAnim.Elapsed / FAnim.Duration, 0.0, 1.0);
}

double TDravController::TurnPulse() const {
  if (Game().Turn() != FAnim.TurnSeat) return 0;
  return std::clamp(FAnim.TurnTime / TurnPulseMs, 0.0, 1.0);
}

std::string TDravController::DealBannerText() const {
  if (FAnim.DealBanner <= 0 || (FMode != mdPlaying && FMode != mdReplay)) return "";
  return IsMe(FAnim.DealSeat) ? "Your deal" : PlayerName(FAnim.DealSeat) + " deals";
}

// ---------------------------------------------------------- seats, texts

std::string TDravController::SubjectVerb(int32_t seat, const std::string& verbYou,
                                         const std::string& verbOther) const {
  return IsMe(seat) ? "You " + verbYou : PlayerName(seat) + " " + verbOther;
}

std::string TDravController::Possessive(int32_t seat) const {
  return IsMe(seat) ? std::string("Your") : PlayerName(seat) + "'s";
}

std::string TDravController::SeatLabel(int32_t seat) const {
  std::string s = PlayerName(seat);
  if (Game().Setup().Teams() && !Watching() && seat == PartnerOf(MySeat())) s += " (partner)";
  return s + FTable->SeatNote(seat);
}

std::string TDravController::InfoLine() const {
  return "Deck " + std::to_string(Game().DeckCount()) + "   Dealer " + PlayerName(Game().Dealer()) +
         FTable->InfoNote();
}

std::string TDravController::WinText() const {
  const TDravGame& game = Game();
  const int32_t w = game.Winner();
  if (w < 0) return "";
  if (game.Setup().Teams()) {
    if (!Watching() && game.Setup().SameTeam(MySeat(), w)) return "Your team wins!";
    return PlayerName(w) + " and " + PlayerName(PartnerOf(w)) + " win.";
  }
  return IsMe(w) ? std::string("You win!") : PlayerName(w) + " wins.";
}

void TDravController::NamePlay(int32_t seat, int32_t card) {
  FTexts.LastPlay = SubjectVerb(seat, "play", "plays") + " the " + CardName(card) + ".";
  FTexts.LastCard = card;
  FTexts.LastSeat = seat;
}

void TDravController::ShowAsItStands() {
  FAnim.QueueHead = 0;
  FAnim.QueueCount = 0;
  FAnim.Animating = false;
  SyncShown();
  FSel.AwaitInput = false;
  FTexts.Status.clear();
  Rebuild();
  Changed();
}
