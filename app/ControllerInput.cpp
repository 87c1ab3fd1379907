// The controller's input: clicks, keys and the wheel handed to the screens
// whose regions and keys they are, the region list the screens fill, and the
// user's turn on the table (pick a card, a lit marble, a green spot).
#include <algorithm>
#include <string>

#include "DravController.h"
#include "screens/Screen.h"

namespace {

// A click hits a spot within 31 board units, a marble within 26.
constexpr double SpotReach2 = 31.0 * 31.0;
constexpr double MarbleReach2 = 26.0 * 26.0;

double Dist2(double ax, double ay, double bx, double by) {
  const double dx = ax - bx;
  const double dy = ay - by;
  return dx * dx + dy * dy;
}

// Drawing points come from whole board units, so spots of one place are
// equal; the tolerance only guards against rounding.
bool SameSpot(const TTarget& a, const TTarget& b) {
  return Dist2(a.X, a.Y, b.X, b.Y) < 0.25;
}

// Key names as the window sends them; single letters in either case alike.
std::string NormalKey(const std::string& key) {
  if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z')
    return std::string(1, static_cast<char>(key[0] - 'A' + 'a'));
  return key;
}

// The hint's move is found again in the list by these fields only.
bool HintEqual(const TMove& a, const TMove& b) {
  return a.CardIdx == b.CardIdx && a.Marble == b.Marble && a.Kind == b.Kind &&
         a.ToPlace == b.ToPlace && a.ToIndex == b.ToIndex && a.Steps == b.Steps;
}

}  // namespace

// ------------------------------------------------------------------ regions

void TDravController::Rebuild() {
  if (FChat.Open && !ChatAvailable()) {
    FChat.Open = false;
    FChat.BlockPicker = false;
  }
  BuildRegions();
}

int32_t TDravController::RegionAt(double x, double y) const {
  for (int32_t i = FRegionCount - 1; i >= 0; --i)
    if (PtInRectF(FRegions[static_cast<size_t>(i)].Rect, x, y)) return i;
  return -1;
}

// -------------------------------------------------------- mouse, keys, wheel

void TDravController::MouseDown(double x, double y) {
  FLastInputKey = false;
  ClearFocus();  // the ring is the keyboard's: a click puts it away
  // A click while events are shown hurries them along and still counts.
  if (FAnim.Animating || FAnim.QueueHead < FAnim.QueueCount) {
    FAnim.Fast = true;
    if (FAnim.Animating) FAnim.Duration = std::min(FAnim.Duration, FAnim.Elapsed + 120);
  }
  // What a screen takes where it is clicked rather than as a button (the
  // replay's slider).
  for (TScreen* screen : FRegionOrder[static_cast<size_t>(FMode)])
    if (screen->Shown() && screen->Press(x, y)) return;
  const int32_t r = RegionAt(x, y);

  if (FChat.Open) {
    if (r >= 0 && IsChatPanelAction(FRegions[static_cast<size_t>(r)].Action.Kind))
      DoAction(FRegions[static_cast<size_t>(r)].Action);
    else if (!PtInRectF(FChat.PanelRect, x, y))
      CloseChat();
    return;
  }

  if (r >= 0) {
    const TRegion& reg = FRegions[static_cast<size_t>(r)];
    if (reg.Enabled) DoAction(reg.Action);
    return;
  }
  if (FMode != mdPlaying && FMode != mdOver) return;
  if (FRules.Open) return;

  const int32_t slot = CardAt(x, y);
  if (slot >= 0) {
    CardClick(slot);
    return;
  }
  if (PtInRectF(FLayout.Board, x, y)) BoardClick(x, y);
}

void TDravController::KeyPress(const std::string& rawKey) {
  const std::string key = NormalKey(rawKey);
  FLastInputKey = true;
  if (FocusKey(key)) return;
  for (const auto& screen : FScreens)
    if (screen->Key(key)) return;
}

void TDravController::Wheel(double amount) {
  for (const auto& screen : FScreens)
    if (screen->Wheel(amount)) return;
}

void TDravController::BuildRegions() {
  FRegionCount = 0;
  for (TScreen* screen : FRegionOrder[static_cast<size_t>(FMode)])
    if (screen->Shown()) screen->AddRegions();
}

// ----------------------------------------------------------- the user's turn

bool TDravController::CanAct() const {
  return FMode == mdPlaying && !Game().Over() && IsMe(Game().Turn()) && FAnim.QueueHead >= FAnim.QueueCount &&
         !FAnim.Animating && !FTable->AwaitingEcho() && FTable->InStep();
}

std::string TDravController::ByLastInput(const std::string& click, const std::string& keys) const {
  return FLastInputKey ? keys : click;
}

// A split seven's steps left stay in front of every prompt of its parts.
void TDravController::SayTurn(const std::string& click, const std::string& keys) {
  const bool split = !Game().Await() && Game().SevenLeft() >= 1;
  FTexts.Status = (split ? "Split 7: " + std::to_string(Game().SevenLeft()) + " steps left. " : std::string()) +
                  ByLastInput(click, keys);
}

void TDravController::PromptPickCard() {
  const int32_t n = Game().HandCount(MySeat());
  SayTurn("Your turn: pick a card.",
          "Your turn: press a card's number (" + std::string(n > 1 ? "1 to " : "") + std::to_string(n) + ").");
}

bool TDravController::NoPlayDiscard() const {
  return CanAct() && FSel.AwaitInput && Game().DiscardForNoMove();
}

void TDravController::PromptTurn() {
  FTexts.LastPlay.clear();
  FSel.Moves.Clear();
  ClearSelection();
  FSel.AwaitInput = true;
  if (Game().Await()) {
    const std::string why = Game().DiscardForNoMove() ? "No cards are playable: " : "A 10 was played: ";
    SayTurn(why + "pick a card to discard, then click it again.",
            why + "press a card's number to pick it, then Space to discard it.");
  } else {
    Game().LegalMoves(MySeat(), FSel.Moves);
    if (Game().SevenLeft() < 1)
      PromptPickCard();
    else
      SelectCard(Game().SevenCard());  // its prompt names the steps left
  }
  Rebuild();
  Changed();
}

void TDravController::ClearSelection() {
  FSel.Card = -1;
  FSel.Marble = -1;
  FSel.HintMove = -1;
  FSel.TargetCount = 0;
  FSel.Lit.fill(false);
  FSel.SpotStep = FSel.SpotSwap = -1;
  if (FFocus.Kind != fkRegion) ClearFocus();
}

bool TDravController::CardPlayable(int32_t slot) const {
  if (!FSel.AwaitInput || !CanAct()) return false;
  if (Game().Await()) return true;
  for (const TMove& m : FSel.Moves)
    if (m.CardIdx == slot) return true;
  return false;
}

void TDravController::SelectCard(int32_t slot) {
  FSel.Card = slot;
  FSel.Marble = -1;
  FSel.HintMove = -1;
  FSel.TargetCount = 0;
  FSel.Lit.fill(false);
  FSel.SpotStep = FSel.SpotSwap = -1;
  for (const TMove& m : FSel.Moves)
    if (m.CardIdx == slot) FSel.Lit[static_cast<size_t>(m.Marble)] = true;
  int32_t lit = 0;
  int32_t only = -1;
  for (int32_t m = 0; m < MarbleCount; ++m)
    if (FSel.Lit[static_cast<size_t>(m)]) {
      ++lit;
      only = m;
    }
  if (lit == 1)
    SelectMarble(only);
  else
    SayPickMarble();
}

void TDravController::SelectMarble(int32_t marble) {
  FSel.Marble = marble;
  BuildTargets();
  if (FSel.TargetCount == 1)
    SayTurn("Click the green spot to move there.", "Tab moves to the green spot, Space moves there.");
  else
    SayTurn("Pick where it goes.", "Tab moves to the next spot, Space moves there.");
}

void TDravController::SayPickMarble() {
  SayTurn("Pick one of the marbles that light up.", "Tab moves to the next marble that lights up, Space picks it.");
}

void TDravController::BuildTargets() {
  FSel.TargetCount = 0;
  FSel.SpotStep = FSel.SpotSwap = -1;
  if (FSel.Card < 0 || FSel.Marble < 0) return;
  for (int32_t i = 0; i < FSel.Moves.Count; ++i) {
    const TMove& m = FSel.Moves[i];
    if (m.CardIdx != FSel.Card || m.Marble != FSel.Marble) continue;
    const TPointF p = TargetPoint(m);
    AddTarget(TTarget{p.X, p.Y, i});
  }
}

void TDravController::AddTarget(const TTarget& t) {
  if (static_cast<size_t>(FSel.TargetCount) >= FSel.Targets.size())
    FSel.Targets.resize(std::max<size_t>(64, FSel.Targets.size() * 2));
  FSel.Targets[static_cast<size_t>(FSel.TargetCount++)] = t;
}

TPointF TDravController::TargetPoint(const TMove& move) const {
  if (move.Kind == mkSwap) {
    const TMarble& o = Game().Marble(move.Other);
    return PlacePoint(move.Other, o.Place, o.Index);
  }
  return PlacePoint(move.Marble, move.ToPlace, move.ToIndex);
}

void TDravController::CardClick(int32_t slot) {
  if (!CanAct() || !FSel.AwaitInput) return;
  if (slot < 0 || slot >= Game().HandCount(MySeat())) return;
  const int32_t card = Game().HandCard(MySeat(), slot);

  if (Game().Await()) {
    if (slot == FSel.Card) {
      FSel.AwaitInput = false;
      ClearSelection();
      FTable->DiscardUserCard(slot);
      Rebuild();
    } else {
      FSel.Card = slot;
      PlaySound(snPick);
      FTexts.Status = ByLastInput("Click the " + CardName(card) + " again to discard it.",
                                  "Space discards the " + CardName(card) + ".");
    }
  } else if (Game().SevenLeft() < 1) {
    if (!CardPlayable(slot)) {
      FTexts.Status = "The " + CardName(card) + " cannot be played now.";
      PlaySound(snNo);
    } else if (slot == FSel.Card) {
      ClearSelection();
      PromptPickCard();
    } else {
      SelectCard(slot);
      PlaySound(snPick);
    }
  } else {
    FTexts.Status = "Finish the 7: " + std::to_string(Game().SevenLeft()) + " steps left.";
    PlaySound(snNo);
  }
  Changed();
}

void TDravController::BoardClick(double x, double y) {
  if (!CanAct() || !FSel.AwaitInput || Game().Await()) return;
  const TPointF b = ScreenToBoard(x, y);

  if (FSel.Card < 0) {
    if (MarbleAt(b.X, b.Y) >= 0) {
      FTexts.Status = "Pick a card first.";
      PlaySound(snNo);
    }
    Changed();
    return;
  }

  if (FSel.Marble >= 0) {
    for (int32_t i = 0; i < FSel.TargetCount; ++i) {
      const TTarget& t = FSel.Targets[static_cast<size_t>(i)];
      if (Dist2(t.X, t.Y, b.X, b.Y) > SpotReach2) continue;
      ClickTarget(t);
      return;
    }
  }

  // A click that plays nothing drops an open choice of a shared spot.
  FSel.SpotStep = FSel.SpotSwap = -1;

  const int32_t m = MarbleAt(b.X, b.Y);
  if (m >= 0 && FSel.Lit[static_cast<size_t>(m)]) {
    SelectMarble(m);
    Changed();
    return;
  }

  if (FSel.Marble < 0) {
    int32_t found = -1, count = 0;
    for (int32_t i = 0; i < FSel.Moves.Count; ++i) {
      if (FSel.Moves[i].CardIdx != FSel.Card) continue;
      const TPointF p = TargetPoint(FSel.Moves[i]);
      if (Dist2(p.X, p.Y, b.X, b.Y) <= SpotReach2) {
        ++count;
        found = i;
      }
    }
    if (count == 1) PlayUserMove(found);
    return;
  }

  FSel.Marble = -1;
  FSel.TargetCount = 0;
  FSel.HintMove = -1;
  SayPickMarble();
  Changed();
}

// A click on a green spot plays the move that ends there. Two moves of one
// marble may end on the same spot (a jack's steps onto the opponent it could
// swap with): then the first click only names both.
void TDravController::ClickTarget(TTarget hit) {
  int32_t step = -1, swap = -1, count = 0;
  bool hinted = false;
  for (int32_t i = 0; i < FSel.TargetCount; ++i) {
    const TTarget& t = FSel.Targets[static_cast<size_t>(i)];
    if (!SameSpot(t, hit)) continue;
    ++count;
    if (t.Move == FSel.HintMove) hinted = true;
    if (FSel.Moves[t.Move].Kind == mkSwap) {
      if (swap < 0) swap = t.Move;
    } else if (step < 0) {
      step = t.Move;
    }
  }
  if (count == 1) {
    PlayUserMove(hit.Move);
  } else if (hinted) {
    PlayUserMove(FSel.HintMove);
  } else if (count != 2 || step < 0 || swap < 0) {
    PlayUserMove(hit.Move);  // no other pair of moves can share a spot
  } else if (FSel.SpotStep == step && FSel.SpotSwap == swap) {
    PlayUserMove(step);  // the second click on the shared spot
  } else {
    FSel.SpotStep = step;
    FSel.SpotSwap = swap;
    const std::string holes = std::to_string(FSel.Moves[step].Steps) + " holes";
    SayTurn("Two moves end here: click the spot again to move " + holes + ", or press S to swap.",
            "Two moves end here: Space again moves " + holes + ", S swaps.");
    Changed();
  }
}

void TDravController::PlayUserMove(int32_t moveIndex) {
  if (!CanAct() || moveIndex < 0 || moveIndex >= FSel.Moves.Count) return;
  const TMove move = FSel.Moves[moveIndex];
  FSel.AwaitInput = false;
  ClearSelection();
  // The user's own move is shown at its pace, whatever hurried the last.
  FAnim.Fast = false;
  FTable->PlayUserMove(move);
  Rebuild();
  Changed();
}

void TDravController::Hint() {
  if (!CanAct() || !FSel.AwaitInput) return;
  if (Game().Await()) {
    // The card the computer would let go, framed like a hinted card; a
    // second click on it (or Space) discards it.
    const int32_t slot = ChooseDiscard(Game(), FRng);
    FSel.Card = slot;
    const std::string name = CardName(Game().HandCard(MySeat(), slot));
    FTexts.Status = ByLastInput("Hint: discard the " + name + " (click it again, or press Space).",
                                "Hint: discard the " + name + " (press Space).");
    Changed();
    return;
  }
  if (FSel.Moves.Count == 0) return;
  const TMove move = ChooseMove(Game(), FRng, skNormal);
  if (move.CardIdx < 0) return;
  SelectCard(move.CardIdx);
  SelectMarble(move.Marble);
  FSel.HintMove = -1;
  for (int32_t i = FSel.Moves.Count - 1; i >= 0 && FSel.HintMove < 0; --i)
    if (HintEqual(FSel.Moves[i], move)) FSel.HintMove = i;
  const std::string hint = "Hint: the " + CardName(Game().HandCard(MySeat(), move.CardIdx)) + ", and the gold spot";
  SayTurn(hint + ".", hint + ": Space plays it.");
  Changed();
}

// ---------------------------------------------------------------- hit tests

int32_t TDravController::CardAt(double x, double y) const {
  const int32_t n = Game().HandCount(MySeat());
  for (int32_t i = 0; i < n; ++i)
    if (PtInRectF(CardRect(i, n), x, y)) return i;
  return -1;
}

int32_t TDravController::MarbleAt(double bx, double by) const {
  for (int32_t m = 0; m < MarbleCount; ++m) {
    if (!Game().Setup().IsActive(OwnerOf(m))) continue;
    double x = 0, y = 0, lift = 0;
    MarblePos(m, x, y, lift);
    if (Dist2(x, y, bx, by) <= MarbleReach2) return m;
  }
  return -1;
}
