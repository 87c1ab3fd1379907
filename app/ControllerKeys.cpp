// Play without a mouse: a focus ring that Tab, Shift+Tab and the arrows move
// over what can be chosen, and Space or Enter to choose it. On the table the
// ring steps through the marbles the picked card can move, then through the
// spots of the chosen marble, and choosing one does exactly what a click on
// it does. On the menu, the game-over panel and the online screens it steps
// through the enabled buttons. Keys that already mean something (Enter to
// start from the menu or to open the chat) keep that meaning while no ring
// shows.
#include <vector>

#include "DravController.h"

namespace {

bool IsNext(const std::string& key) { return key == "Tab" || key == "ArrowRight" || key == "ArrowDown"; }
bool IsPrevious(const std::string& key) { return key == "ShiftTab" || key == "ArrowLeft" || key == "ArrowUp"; }

// Step from index `at` (-1: none yet) by `dir` through `count` stops, wrapping.
int32_t Step(int32_t at, int32_t dir, int32_t count) {
  if (at < 0) return dir > 0 ? 0 : count - 1;
  return ((at + dir) % count + count) % count;
}

}  // namespace

int32_t TDravController::FocusRegion() const {
  if (FFocusKind != fkRegion) return -1;
  for (int32_t i = 0; i < FRegionCount; ++i)
    if (FRegions[static_cast<size_t>(i)].Action == FFocusAction) return i;
  return -1;
}

bool TDravController::FocusShown() const {
  switch (FFocusKind) {
    case fkMarble: return CanAct() && FFocusMarble >= 0 && IsLit(FFocusMarble);
    case fkTarget: return CanAct() && FFocusTarget >= 0 && FFocusTarget < FTargetCount;
    case fkRegion: return FocusRegion() >= 0;
    default: return false;
  }
}

void TDravController::ClearFocus() {
  FFocusKind = fkNone;
  FFocusMarble = -1;
  FFocusTarget = -1;
  FFocusAction = acNone;
}

bool TDravController::FocusKey(const std::string& key) {
  if (FChatOpen || FRulesOpen) return false;
  const bool table = FMode == mdPlaying;
  const int32_t dir = IsNext(key) ? 1 : IsPrevious(key) ? -1 : 0;

  if (table) {
    // The table's arrows are only Left and Right: Up and Down mean nothing there.
    if (dir != 0 && key != "ArrowUp" && key != "ArrowDown") {
      MoveTableFocus(dir);
      return true;
    }
    if (key == "Space" || (key == "Enter" && FocusShown())) return TableChoose();
    return false;
  }
  if (FMode == mdMenu || FMode == mdOver || FMode == mdOnline) {
    if (dir != 0) {
      MoveRegionFocus(dir);
      return true;
    }
    if ((key == "Space" || key == "Enter") && FocusShown()) {
      const TRegion& r = FRegions[static_cast<size_t>(FocusRegion())];
      if (r.Enabled) DoAction(r.Action);
      return true;
    }
  }
  return false;
}

// The stops of the table's ring: the lit marbles, then the chosen marble's spots.
void TDravController::MoveTableFocus(int32_t dir) {
  if (!CanAct() || !FAwaitInput) return;
  std::vector<std::pair<TFocusKind, int32_t>> stops;
  for (int32_t m = 0; m < MarbleCount; ++m)
    if (IsLit(m)) stops.emplace_back(fkMarble, m);
  for (int32_t t = 0; t < FTargetCount; ++t) stops.emplace_back(fkTarget, t);
  if (stops.empty()) return;
  int32_t at = -1;
  for (int32_t i = 0; i < static_cast<int32_t>(stops.size()) && FocusShown(); ++i) {
    const auto& [kind, index] = stops[static_cast<size_t>(i)];
    if (kind == FFocusKind && index == (kind == fkMarble ? FFocusMarble : FFocusTarget)) at = i;
  }
  // With a marble chosen, the first Tab goes to its spots.
  if (at < 0 && dir > 0 && FTargetCount > 0) at = static_cast<int32_t>(stops.size()) - FTargetCount - 1;
  const auto& [kind, index] = stops[static_cast<size_t>(Step(at, dir, static_cast<int32_t>(stops.size())))];
  FFocusKind = kind;
  FFocusMarble = kind == fkMarble ? index : -1;
  FFocusTarget = kind == fkTarget ? index : -1;
  Changed();
}

// Space or Enter on the table: the ringed marble or spot as if clicked; else
// the hinted move; else, when a card waits to be discarded, that discard.
bool TDravController::TableChoose() {
  if (!CanAct() || !FAwaitInput) return false;
  if (FocusShown()) {
    double bx = 0, by = 0, lift = 0;
    if (FFocusKind == fkMarble) {
      MarblePos(FFocusMarble, bx, by, lift);
    } else {
      const TTarget& t = FTargets[static_cast<size_t>(FFocusTarget)];
      bx = t.X;
      by = t.Y;
    }
    const bool wasMarble = FFocusKind == fkMarble;
    const TPointF p = BoardToScreen(bx, by);
    BoardClick(p.X, p.Y);
    // The chosen marble's spots come next; after a move nothing is ringed.
    ClearFocus();
    if (wasMarble && FTargetCount > 0 && CanAct()) {
      FFocusKind = fkTarget;
      FFocusTarget = 0;
    }
    Changed();
    return true;
  }
  if (FHintMove >= 0) {
    PlayUserMove(FHintMove);
    return true;
  }
  if (FGame->Await() && FSelCard >= 0) {
    CardClick(FSelCard);
    return true;
  }
  return false;
}

void TDravController::MoveRegionFocus(int32_t dir) {
  std::vector<int32_t> stops;
  for (int32_t i = 0; i < FRegionCount; ++i) {
    const TRegion& r = FRegions[static_cast<size_t>(i)];
    if (r.Enabled && !(FChatOpen && r.Action <= acChat)) stops.push_back(i);
  }
  if (stops.empty()) return;
  const int32_t current = FocusRegion();
  int32_t at = -1;
  for (int32_t i = 0; i < static_cast<int32_t>(stops.size()); ++i)
    if (stops[static_cast<size_t>(i)] == current) at = i;
  FFocusKind = fkRegion;
  FFocusAction = FRegions[static_cast<size_t>(stops[static_cast<size_t>(Step(at, dir, static_cast<int32_t>(stops.size())))])].Action;
  Changed();
}
