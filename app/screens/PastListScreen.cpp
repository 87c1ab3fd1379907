// The list of past games, newest first: a row each (date, players, result,
// length) for as many as fit, scrolled with the arrows, the page keys, Home,
// End and the wheel; Enter or a click opens one in a replay. A record that
// cannot be opened leaves a sentence under the list.
#include <algorithm>
#include <cmath>

#include "PastRows.h"
#include "Screen.h"

namespace {

class TPastListScreen final : public TScreen {
public:
  explicit TPastListScreen(TDravController& c) : TScreen(c, InModes({mdPast})) {}

  bool Shown() const override { return !Rules().Open; }

  void AddRegions() override {
    const TLobbyRows rows = PastListGeometry(Layout());
    const TColumn& col = rows.Col;
    const double h = rows.R - 6 * col.U;
    TPastList& list = Past();
    const int32_t count = static_cast<int32_t>(list.Entries.size());
    list.Top = std::clamp(list.Top, 0, std::max(0, count - PastListRows));
    double y = rows.Y;
    for (int32_t i = list.Top; i < std::min(count, list.Top + PastListRows); ++i) {
      C.AddRegion({acPastRow, i}, RectF(col.LeftX(), y, col.Full(), h), RowCaption(i), rkButton,
                  i == list.Picked);
      y += rows.R;
    }
    y = PastButtonsY(rows);
    C.AddRegion(acPastOpen, RectF(col.LeftX(), y, col.Half(), h), "Replay", rkButton, false, count > 0);
    C.AddRegion(acPastBack, RectF(col.RightX(), y, col.Half(), h), "Back", rkButton);
  }

  bool Act(TAction a) override {
    switch (a.Kind) {
      case acPast: C.OpenPastGames(); return true;
      case acPastRow: C.OpenPastEntry(a.Index); return true;
      case acPastOpen: C.OpenPastEntry(Past().Picked); return true;
      case acPastBack: C.ClosePastGames(); return true;
      default: return false;
    }
  }

  bool Key(const std::string& key) override {
    if (!Up()) return false;
    const int32_t page = PastListRows;
    const int32_t all = static_cast<int32_t>(Past().Entries.size());
    if (key == "ArrowUp") C.MovePastPick(-1);
    else if (key == "ArrowDown") C.MovePastPick(1);
    else if (key == "PageUp") C.MovePastPick(-page);
    else if (key == "PageDown") C.MovePastPick(page);
    else if (key == "Home") C.MovePastPick(-all);
    else if (key == "End") C.MovePastPick(all);
    else if (key == "Enter" || key == "Space") C.OpenPastEntry(Past().Picked);
    else return ScreenKey(key, acPastBack);
    return true;
  }

  // A notch of the wheel (40) moves the pick a row; a fast touchpad's small
  // steps add up to one.
  bool Wheel(double amount) override {
    if (!Up()) return false;
    FWheel += amount;
    const auto rows = static_cast<int32_t>(FWheel / 40);
    if (rows != 0) {
      FWheel -= rows * 40.0;
      C.MovePastPick(rows);
    }
    return true;
  }

private:
  std::string RowCaption(int32_t i) const {
    return PastRowText(Past().Entries[static_cast<size_t>(i)].Summary).Caption();
  }

  double FWheel = 0;
};

}  // namespace

std::unique_ptr<TScreen> MakePastListScreen(TDravController& c) {
  return std::make_unique<TPastListScreen>(c);
}
