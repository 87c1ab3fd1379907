// The controller's input: clickable regions of every screen, clicks, keys and
// the wheel, and the user's turn (pick a card, a lit marble, a green spot).
#include <algorithm>
#include <string>

#include "DravController.h"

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
  if (FChatOpen && !ChatAvailable()) {
    FChatOpen = false;
    FBlockPicker = false;
  }
  BuildRegions();
  // After all others, so that RegionAt finds them first.
  if (FChatOpen) ChatPanelRegions();
}

void TDravController::BuildRegions() {
  FRegionCount = 0;
  if (FMode == mdMenu || FRulesOpen) {
    MenuRegions();
  } else if (FMode == mdOnline) {
    if (InRoom())
      RoomRegions();
    else if (ShowRoomList())
      RoomListRegions();
    else
      ConnectRegions();
  } else {
    PlayBarRegions();
    if (FMode == mdOver && !FOverHidden) OverPanelRegions();
  }
}

void TDravController::AddRegion(TAction action, const TRectF& rect, const std::string& caption,
                                TRegionKind kind, bool on, bool enabled) {
  if (FRegionCount >= static_cast<int32_t>(FRegions.size())) return;
  TRegion& r = FRegions[static_cast<size_t>(FRegionCount++)];
  r.Action = action;
  r.Rect = rect;
  r.Caption = caption;
  r.On = on;
  r.Enabled = enabled;
  r.Kind = kind;
}

int32_t TDravController::RegionAt(double x, double y) const {
  for (int32_t i = FRegionCount - 1; i >= 0; --i)
    if (PtInRectF(FRegions[static_cast<size_t>(i)].Rect, x, y)) return i;
  return -1;
}

void TDravController::PlayBarRegions() {
  const TRectF& b = FLayout.Buttons;
  const bool chat = ChatAvailable();
  const int32_t k = (HasSound() ? 1 : 0) + (chat ? 1 : 0);
  const double w = (b.W - (k + 2) * 8 - k * b.H) / 3;
  if (FOnline)
    AddRegion(acLeave, RectF(b.X, b.Y, w, b.H), FLeaveConfirm ? "Sure?" : "Leave", rkButton);
  else
    AddRegion(acNew, RectF(b.X, b.Y, w, b.H), "New game", rkButton);
  AddRegion(acHint, RectF(b.X + w + 8, b.Y, w, b.H), "Hint", rkButton, false,
            CanAct() && FMode == mdPlaying);
  AddRegion(acRules, RectF(b.X + 2 * (w + 8), b.Y, w, b.H), "Rules", rkButton);
  const double x3 = b.X + 3 * (w + 8);
  if (chat) AddRegion(acChat, RectF(x3, b.Y, b.H, b.H), "Chat", rkChat, FUnread > 0);
  if (HasSound()) {
    const double c = chat ? 1 : 0;
    AddRegion(acSound, RectF(x3 + c * (b.H + 8), b.Y, b.H, b.H), "Sound", rkSpeaker, FSoundOn);
  }
}

void TDravController::OverPanelRegions() {
  const TRectF p = OverPanelRect();
  const double d = (p.W - 42) / 2;
  const double h = std::max(34.0, 3.4 * FLayout.Font);
  const double y = p.Y + 0.62 * p.H;
  if (FOnline)
    AddRegion(acLobby, RectF(p.X + 14, y, d, h), "Back to lobby", rkButton);
  else
    AddRegion(acNew, RectF(p.X + 14, y, d, h), "New game", rkButton);
  AddRegion(acDismiss, RectF(p.X + 28 + d, y, d, h), "Look at the board", rkButton);
}

void TDravController::RulesRegions() {
  const double cw = std::min(FWidth - 24.0, 700.0);
  const double cx = (FWidth - cw) / 2;
  const double f = FLayout.Font;
  const double b = std::max(32.0, 3 * f);
  const double xClose = cx + cw - 9 * f - 12;
  AddRegion(acClose, RectF(xClose, 20, 9 * f, b), "Close", rkButton);
  AddRegion(acRulesDown, RectF(xClose - (b + 8), 20, b, b), "v", rkButton);
  AddRegion(acRulesUp, RectF(xClose - 2 * (b + 8), 20, b, b), "^", rkButton);
}

void TDravController::MenuRegions() {
  if (FRulesOpen) {
    RulesRegions();
    return;
  }
  const double cw = std::min(FWidth - 24.0, 520.0);
  const double cx = (FWidth - cw) / 2;
  const int32_t rows = HasSound() ? 17 : 15;
  const double rh = std::max(26.0, std::min(42.0, (FHeight - 40.0) / rows));
  const double top = std::max(8.0, (FHeight - rows * rh) / 2);
  const double x0 = cx + 150;
  double y = top + 1.6 * rh;

  double c = (cw - 160) / 3;
  static const TAction players[3] = {acPlayers2, acPlayers3, acPlayers4};
  for (int32_t i = 0; i < 3; ++i)
    AddRegion(players[i], RectF(x0 + i * c, y, c - 6, rh - 6), std::to_string(i + 2), rkChoice,
              FPlayers == i + 2);
  y += rh;

  AddRegion(acTeams, RectF(x0, y, cw - 160, rh - 6), "Teams of two", rkToggle,
            FTeams && FPlayers == 4, FPlayers == 4);
  y += rh;

  // The strengths share the columns of the player counts.
  static const TAction skills[3] = {acEasy, acNormal, acExpert};
  static const char* const skillNames[3] = {"Easy", "Normal", "Expert"};
  for (int32_t i = 0; i < 3; ++i)
    AddRegion(skills[i], RectF(x0 + i * c, y, c - 6, rh - 6), skillNames[i], rkChoice, FSkill == i);
  y += 1.75 * rh;

  for (int32_t r = 0; r < OptRuleCount; ++r) {
    const TOptRule rule = static_cast<TOptRule>(r);
    AddRegion(static_cast<TAction>(acOptBack4 + r), RectF(cx + 20, y, cw - 40, rh - 6),
              RuleShortText(rule), rkToggle, FOpts.Has(rule));
    y += rh;
  }

  if (HasSound()) {
    y += 0.35 * rh;
    AddRegion(acSound, RectF(cx + 20, y, cw - 40, rh - 6), "Sound", rkToggle, FSoundOn);
    y += rh;
  }

  y += 0.3 * rh;
  const double bw = (cw - 40) / 2 - 4;
  AddRegion(acStart, RectF(cx + 20, y, bw, rh), "Start game", rkButton);
  AddRegion(acRules, RectF(cx + 28 + bw, y, bw, rh), "Rules", rkButton);
  y += rh + 2;

  if (CanOnline()) {
    AddRegion(acOnline, RectF(cx + 20, y, cw - 40, rh - 4), "Play online with friends", rkButton);
    y += rh;
  }
  if (FInGame && !GameOver() && !FOnline)
    AddRegion(acClose, RectF(cx + 20, y, cw - 40, rh - 4), "Back to the game", rkButton);
}

// -------------------------------------------------------- mouse, keys, wheel

void TDravController::MouseDown(double x, double y) {
  ClearFocus();  // the ring is the keyboard's: a click puts it away
  // A click while events are shown hurries them along and still counts.
  if (FAnimating || FQueueHead < FQueueCount) {
    FFast = true;
    if (FAnimating) FAnimDuration = std::min(FAnimDuration, FAnimElapsed + 120);
  }
  const int32_t r = RegionAt(x, y);

  if (FChatOpen) {
    if (r >= 0 && FRegions[static_cast<size_t>(r)].Action >= acChatClose)
      DoAction(FRegions[static_cast<size_t>(r)].Action);
    else if (!PtInRectF(FChatRect, x, y))
      CloseChat();
    return;
  }

  if (r >= 0) {
    const TRegion& reg = FRegions[static_cast<size_t>(r)];
    if (reg.Enabled) DoAction(reg.Action);
    return;
  }
  if (FMode == mdMenu || FMode == mdOnline || FRulesOpen) return;

  const int32_t slot = CardAt(x, y);
  if (slot >= 0) {
    CardClick(slot);
    return;
  }
  if (PtInRectF(FLayout.Board, x, y)) BoardClick(x, y);
}

void TDravController::KeyPress(const std::string& rawKey) {
  const std::string key = NormalKey(rawKey);
  if (FocusKey(key)) return;

  // The open chat panel takes every key, using only its own.
  if (FChatOpen) {
    if (key == "Escape") {
      if (FBlockPicker)
        DoAction(acChatBlockDone);
      else
        CloseChat();
    } else if (key == "Enter" || key == "t") {  // "T" arrives as "t"
      DoAction(acChatType);
    }
    return;
  }

  if ((key == "c" || key == "Enter") && ChatAvailable()) {
    DoAction(acChat);
    return;
  }

  // Likewise the rules screen: nothing below it reacts while it is read.
  if (FRulesOpen) {
    if (key == "Escape" || key == "r")
      DoAction(acClose);
    else if (key == "ArrowDown")
      DoAction(acRulesDown);
    else if (key == "ArrowUp")
      DoAction(acRulesUp);
    else if (key == "PageDown" || key == "PageUp")
      ScrollRulesTo(FRulesScroll + (key == "PageDown" ? 0.8 : -0.8) * FHeight);
    else if (key == "Home" || key == "End")
      ScrollRulesTo(key == "Home" ? 0 : FRulesScrollMax);
    return;
  }

  if (FMode == mdOnline) {
    if (key == "Escape") {
      DoAction(InRoom() ? acLeaveRoom : acBack);
    } else if (key == "r") {
      DoAction(acRules);
    } else if (key == "m" && HasSound()) {
      DoAction(acSound);
    }
    return;
  }

  if (FMode == mdMenu) {
    if (key == "Enter")
      DoAction(acStart);
    else if (key == "Escape" && FInGame && !GameOver())
      DoAction(acClose);
    else if (key == "r")
      DoAction(acRules);
    else if (key == "m" && HasSound())
      DoAction(acSound);
    return;
  }

  // mdPlaying, mdOver.
  if (key == "n") {
    DoAction(acNew);
  } else if (key == "r") {
    DoAction(acRules);
  } else if (key == "h") {
    DoAction(acHint);
  } else if (key == "m" && HasSound()) {
    DoAction(acSound);
  } else if (key == "s") {
    if (CanAct() && FAwaitInput && SpotChoiceOpen()) PlayUserMove(FSpotSwap);
  } else if (key == "Escape") {
    if (CanAct() && FSelCard >= 0 && !FGame->Await() && FGame->SevenLeft() < 1) {
      ClearSelection();
      FStatus = "Your turn: pick a card.";
      Changed();
    }
  } else if (key.size() == 1 && key[0] >= '1' && key[0] <= '5') {
    const int32_t digit = key[0] - '0';
    if (CanAct() && digit <= FGame->HandCount(FMySeat)) CardClick(digit - 1);
  }
}

void TDravController::ScrollRulesTo(double y) {
  FRulesScroll = std::clamp(y, 0.0, FRulesScrollMax);
  Changed();
}

void TDravController::Wheel(double amount) {
  if (!FRulesOpen) return;
  FRulesScroll = std::min(FRulesScrollMax, std::max(0.0, FRulesScroll + amount));
  Changed();
}

// ----------------------------------------------------------- the user's turn

bool TDravController::CanAct() const {
  return FMode == mdPlaying && !FWatching && !FGame->Over() && FGame->Turn() == FMySeat &&
         FQueueHead >= FQueueCount && !FAnimating && !FAwaitServer;
}

bool TDravController::NoPlayDiscard() const {
  return CanAct() && FAwaitInput && FGame->DiscardForNoMove();
}

void TDravController::PromptTurn() {
  FLastPlay.clear();
  FMoves.Clear();
  ClearSelection();
  FAwaitInput = true;
  if (FGame->Await()) {
    FStatus = FGame->DiscardForNoMove()
                  ? "No cards are playable: pick a card to discard, then click it again."
                  : "A 10 was played: pick a card to discard, then click it again.";
  } else {
    FGame->LegalMoves(FMySeat, FMoves);
    if (FGame->SevenLeft() < 1) {
      FStatus = "Your turn: pick a card.";
    } else {
      // The seven's own selection prompt replaces this line at once: it says
      // what to click next, and the lit marbles show the rest.
      FStatus = "Split 7: " + std::to_string(FGame->SevenLeft()) + " steps left.";
      SelectCard(FGame->SevenCard());
    }
  }
  Rebuild();
  Changed();
}

void TDravController::ClearSelection() {
  FSelCard = -1;
  FSelMarble = -1;
  FHintMove = -1;
  FTargetCount = 0;
  FLit.fill(false);
  FSpotStep = FSpotSwap = -1;
  if (FFocusKind != fkRegion) ClearFocus();
}

bool TDravController::CardPlayable(int32_t slot) const {
  if (!FAwaitInput || !CanAct()) return false;
  if (FGame->Await()) return true;
  for (const TMove& m : FMoves)
    if (m.CardIdx == slot) return true;
  return false;
}

void TDravController::SelectCard(int32_t slot) {
  FSelCard = slot;
  FSelMarble = -1;
  FHintMove = -1;
  FTargetCount = 0;
  FLit.fill(false);
  FSpotStep = FSpotSwap = -1;
  for (const TMove& m : FMoves)
    if (m.CardIdx == slot) FLit[static_cast<size_t>(m.Marble)] = true;
  int32_t lit = 0;
  int32_t only = -1;
  for (int32_t m = 0; m < MarbleCount; ++m)
    if (FLit[static_cast<size_t>(m)]) {
      ++lit;
      only = m;
    }
  if (lit == 1)
    SelectMarble(only);
  else
    FStatus = "Pick one of the marbles that light up.";
}

void TDravController::SelectMarble(int32_t marble) {
  FSelMarble = marble;
  BuildTargets();
  FStatus = FTargetCount == 1 ? "Click the green spot to move there." : "Pick where it goes.";
}

void TDravController::BuildTargets() {
  FTargetCount = 0;
  FSpotStep = FSpotSwap = -1;
  if (FSelCard < 0 || FSelMarble < 0) return;
  for (int32_t i = 0; i < FMoves.Count; ++i) {
    const TMove& m = FMoves[i];
    if (m.CardIdx != FSelCard || m.Marble != FSelMarble) continue;
    const TPointF p = TargetPoint(m);
    AddTarget(TTarget{p.X, p.Y, i});
  }
}

void TDravController::AddTarget(const TTarget& t) {
  if (static_cast<size_t>(FTargetCount) >= FTargets.size())
    FTargets.resize(std::max<size_t>(64, FTargets.size() * 2));
  FTargets[static_cast<size_t>(FTargetCount++)] = t;
}

TPointF TDravController::TargetPoint(const TMove& move) const {
  if (move.Kind == mkSwap) {
    const TMarble& o = FGame->Marble(move.Other);
    return PlacePoint(move.Other, o.Place, o.Index);
  }
  return PlacePoint(move.Marble, move.ToPlace, move.ToIndex);
}

void TDravController::CardClick(int32_t slot) {
  if (!CanAct() || !FAwaitInput) return;
  if (slot < 0 || slot >= FGame->HandCount(FMySeat)) return;
  const int32_t card = FGame->HandCard(FMySeat, slot);

  if (FGame->Await()) {
    if (slot == FSelCard) {
      if (FOnline) {
        SendUserMove(WireDiscard(slot), "Sending...");
      } else {
        FGame->Discard(slot);
        FLastPlay.clear();
        QueueEvents();
        FAwaitInput = false;
        ClearSelection();
        SaveGame();
      }
      Rebuild();
    } else {
      FSelCard = slot;
      PlaySound(snPick);
      FStatus = "Click the " + CardName(card) + " again to discard it.";
    }
  } else if (FGame->SevenLeft() < 1) {
    if (!CardPlayable(slot)) {
      FStatus = "The " + CardName(card) + " cannot be played now.";
      PlaySound(snNo);
    } else if (slot == FSelCard) {
      ClearSelection();
      FStatus = "Your turn: pick a card.";
    } else {
      SelectCard(slot);
      PlaySound(snPick);
    }
  } else {
    FStatus = "Finish the 7: " + std::to_string(FGame->SevenLeft()) + " steps left.";
    PlaySound(snNo);
  }
  Changed();
}

void TDravController::BoardClick(double x, double y) {
  if (!CanAct() || !FAwaitInput || FGame->Await()) return;
  const TPointF b = ScreenToBoard(x, y);

  if (FSelCard < 0) {
    if (MarbleAt(b.X, b.Y) >= 0) {
      FStatus = "Pick a card first.";
      PlaySound(snNo);
    }
    Changed();
    return;
  }

  if (FSelMarble >= 0) {
    int32_t hit = -1;
    for (int32_t i = 0; i < FTargetCount && hit < 0; ++i) {
      const TTarget& t = FTargets[static_cast<size_t>(i)];
      if (Dist2(t.X, t.Y, b.X, b.Y) <= SpotReach2) hit = i;
    }
    if (hit >= 0) {
      // Every move ending on the spot that was hit; normally just one.
      int32_t step = -1, swap = -1, count = 0;
      bool hinted = false;
      for (int32_t i = 0; i < FTargetCount; ++i) {
        const TTarget& t = FTargets[static_cast<size_t>(i)];
        if (!SameSpot(t, FTargets[static_cast<size_t>(hit)])) continue;
        ++count;
        if (t.Move == FHintMove) hinted = true;
        if (FMoves[t.Move].Kind == mkSwap) {
          if (swap < 0) swap = t.Move;
        } else if (step < 0) {
          step = t.Move;
        }
      }
      const int32_t first = FTargets[static_cast<size_t>(hit)].Move;
      if (count == 1) {
        PlayUserMove(first);
      } else if (hinted) {
        PlayUserMove(FHintMove);
      } else if (count != 2 || step < 0 || swap < 0) {
        PlayUserMove(first);  // no other pair of moves can share a spot
      } else if (FSpotStep == step && FSpotSwap == swap) {
        PlayUserMove(step);  // the second click on the shared spot
      } else {
        FSpotStep = step;
        FSpotSwap = swap;
        FStatus = "Two moves end here: click the spot again to move " +
                  std::to_string(FMoves[step].Steps) + " holes, or press S to swap.";
        Changed();
      }
      return;
    }
  }

  // A click that plays nothing drops an open choice of a shared spot.
  FSpotStep = FSpotSwap = -1;

  const int32_t m = MarbleAt(b.X, b.Y);
  if (m >= 0 && FLit[static_cast<size_t>(m)]) {
    SelectMarble(m);
    Changed();
    return;
  }

  if (FSelMarble < 0) {
    int32_t found = -1, count = 0;
    for (int32_t i = 0; i < FMoves.Count; ++i) {
      if (FMoves[i].CardIdx != FSelCard) continue;
      const TPointF p = TargetPoint(FMoves[i]);
      if (Dist2(p.X, p.Y, b.X, b.Y) <= SpotReach2) {
        ++count;
        found = i;
      }
    }
    if (count == 1) PlayUserMove(found);
    return;
  }

  FSelMarble = -1;
  FTargetCount = 0;
  FHintMove = -1;
  FStatus = "Pick one of the marbles that light up.";
  Changed();
}

void TDravController::PlayUserMove(int32_t moveIndex) {
  if (!CanAct() || moveIndex < 0 || moveIndex >= FMoves.Count) return;
  const TMove move = FMoves[moveIndex];
  if (FOnline) {
    SendUserMove(WireFromMove(move), "Sending your move...");
  } else {
    PlayCardMove(FMySeat, move);
    QueueEvents();
    FAwaitInput = false;
    ClearSelection();
    FFast = false;
    SaveGame();
  }
  Rebuild();
  Changed();
}

void TDravController::Hint() {
  if (!CanAct() || !FAwaitInput) return;
  if (FGame->Await()) {
    // The card the computer would let go, framed like a hinted card; a
    // second click on it (or Space) discards it.
    const int32_t slot = ChooseDiscard(*FGame, FRng);
    FSelCard = slot;
    FStatus = "Hint: discard the " + CardName(FGame->HandCard(FMySeat, slot)) + " (click it again, or press Space).";
    Changed();
    return;
  }
  if (FMoves.Count == 0) return;
  const TMove move = ChooseMove(*FGame, FRng, skNormal);
  if (move.CardIdx < 0) return;
  SelectCard(move.CardIdx);
  SelectMarble(move.Marble);
  FHintMove = -1;
  for (int32_t i = FMoves.Count - 1; i >= 0 && FHintMove < 0; --i)
    if (HintEqual(FMoves[i], move)) FHintMove = i;
  FStatus = "Hint: the " + CardName(FGame->HandCard(FMySeat, move.CardIdx)) + ", and the gold spot.";
  Changed();
}

// ---------------------------------------------------------------- hit tests

int32_t TDravController::CardAt(double x, double y) const {
  const int32_t n = FGame->HandCount(FMySeat);
  for (int32_t i = 0; i < n; ++i)
    if (PtInRectF(CardRect(i, n), x, y)) return i;
  return -1;
}

int32_t TDravController::MarbleAt(double bx, double by) const {
  for (int32_t m = 0; m < MarbleCount; ++m) {
    if (!FGame->Setup().IsActive(OwnerOf(m))) continue;
    double x = 0, y = 0, lift = 0;
    MarblePos(m, x, y, lift);
    if (Dist2(x, y, bx, by) <= MarbleReach2) return m;
  }
  return -1;
}
