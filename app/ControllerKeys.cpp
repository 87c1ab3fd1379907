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
  if (FFocus.Kind != fkRegion) return -1;
  int32_t nth = 0;
  for (int32_t i = 0; i < FRegionCount; ++i)
    if (FRegions[static_cast<size_t>(i)].Action == FFocus.Action && nth++ == FFocus.Nth) return i;
  return -1;
}

bool TDravController::FocusShown() const {
  switch (FFocus.Kind) {
    case fkMarble: return CanAct() && FFocus.Marble >= 0 && IsLit(FFocus.Marble);
    case fkTarget: return CanAct() && FFocus.Target >= 0 && FFocus.Target < FSel.TargetCount;
    case fkRegion: return FocusRegion() >= 0;
    default: return false;
  }
}

void TDravController::ClearFocus() {
  FFocus.Kind = fkNone;
  FFocus.Marble = -1;
  FFocus.Target = -1;
  FFocus.Action = TAction();
  FFocus.Nth = 0;
}

bool TDravController::FocusKey(const std::string& key) {
  // The lost connection's panel has keys of its own.
  if (FChat.Open || FRules.Open || ConnectionLost()) return false;
  const bool table = FMode == mdPlaying;
  const int32_t dir = IsNext(key) ? 1 : IsPrevious(key) ? -1 : 0;

  if (table) {
    // The table's arrows are only Left and Right: Up and Down mean nothing there.
    if (dir != 0 && key != "ArrowUp" && key != "ArrowDown") {
      MoveTableFocus(dir);
      return true;
    }
    // Enter chooses as Space does whenever there is something to choose;
    // otherwise it keeps its meaning (the chat, online).
    if (key == "Space" || (key == "Enter" && TableHasChoice())) return TableChoose();
    return false;
  }
  if (FMode == mdMenu || FMode == mdOver || FMode == mdOnline || FMode == mdPast || FMode == mdReplay) {
    // The past games keep the arrows for their list and their steps: only
    // Tab and Shift+Tab move the ring there.
    const bool ownArrows = (FMode == mdPast || FMode == mdReplay) && key != "Tab" && key != "ShiftTab";
    if (dir != 0 && !ownArrows) {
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
  if (!CanAct() || !FSel.AwaitInput) return;
  std::vector<std::pair<TFocusKind, int32_t>> stops;
  for (int32_t m = 0; m < MarbleCount; ++m)
    if (IsLit(m)) stops.emplace_back(fkMarble, m);
  for (int32_t t = 0; t < FSel.TargetCount; ++t) stops.emplace_back(fkTarget, t);
  if (stops.empty()) return;
  int32_t at = -1;
  for (int32_t i = 0; i < static_cast<int32_t>(stops.size()) && FocusShown(); ++i) {
    const auto& [kind, index] = stops[static_cast<size_t>(i)];
    if (kind == FFocus.Kind && index == (kind == fkMarble ? FFocus.Marble : FFocus.Target)) at = i;
  }
  // With a marble chosen, the first Tab goes to its spots.
  if (at < 0 && dir > 0 && FSel.TargetCount > 0) at = static_cast<int32_t>(stops.size()) - FSel.TargetCount - 1;
  const auto& [kind, index] = stops[static_cast<size_t>(Step(at, dir, static_cast<int32_t>(stops.size())))];
  FFocus.Kind = kind;
  FFocus.Marble = kind == fkMarble ? index : -1;
  FFocus.Target = kind == fkTarget ? index : -1;
  Changed();
}

// Space or Enter on the table: the ringed marble or spot as if clicked; else
// the hinted move; else, when a card waits to be discarded, that discard.
bool TDravController::TableHasChoice() const {
  if (!CanAct() || !FSel.AwaitInput) return false;
  return FocusShown() || FSel.HintMove >= 0 || (Game().Await() && FSel.Card >= 0);
}

bool TDravController::TableChoose() {
  if (!CanAct() || !FSel.AwaitInput) return false;
  if (FocusShown()) {
    double bx = 0, by = 0, lift = 0;
    if (FFocus.Kind == fkMarble) {
      MarblePos(FFocus.Marble, bx, by, lift);
    } else {
      const TTarget& t = FSel.Targets[static_cast<size_t>(FFocus.Target)];
      bx = t.X;
      by = t.Y;
    }
    const TFocus was = FFocus;
    const TPointF p = BoardToScreen(bx, by);
    BoardClick(p.X, p.Y);
    // The chosen marble's spots come next; a spot two moves share keeps the
    // ring, so that Space again takes the steps; after a move nothing is ringed.
    ClearFocus();
    if (was.Kind == fkMarble && FSel.TargetCount > 0 && CanAct()) {
      FFocus.Kind = fkTarget;
      FFocus.Target = 0;
    } else if (FSel.SpotChoiceOpen()) {
      FFocus = was;
    }
    Changed();
    return true;
  }
  if (FSel.HintMove >= 0) {
    PlayUserMove(FSel.HintMove);
    return true;
  }
  if (Game().Await() && FSel.Card >= 0) {
    CardClick(FSel.Card);
    return true;
  }
  return false;
}

void TDravController::MoveRegionFocus(int32_t dir) {
  std::vector<int32_t> stops;
  for (int32_t i = 0; i < FRegionCount; ++i) {
    const TRegion& r = FRegions[static_cast<size_t>(i)];
    if (r.Enabled && !(FChat.Open && !IsChatPanelAction(r.Action.Kind))) stops.push_back(i);
  }
  if (stops.empty()) return;
  const int32_t current = FocusRegion();
  int32_t at = -1;
  for (int32_t i = 0; i < static_cast<int32_t>(stops.size()); ++i)
    if (stops[static_cast<size_t>(i)] == current) at = i;
  FFocus.Kind = fkRegion;
  const int32_t next = stops[static_cast<size_t>(Step(at, dir, static_cast<int32_t>(stops.size())))];
  FFocus.Action = FRegions[static_cast<size_t>(next)].Action;
  FFocus.Nth = 0;
  for (int32_t i = 0; i < next; ++i)
    if (FRegions[static_cast<size_t>(i)].Action == FFocus.Action) ++FFocus.Nth;
  Changed();
}
