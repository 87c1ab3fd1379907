// The panel over an online game whose connection is lost: how getting it
// back goes (the try and the seconds to the next one), and once the tries
// are over or the server refused, why, with "Try again". "Leave" ends
// online play at once: with the server out of reach there is nobody to ask.
// Nothing beneath it takes a key while it is up.
#include "Screen.h"

namespace {

class TLostPanel final : public TScreen {
public:
  explicit TLostPanel(TDravController& c) : TScreen(c, InModes({mdPlaying, mdOver})) {}

  bool Shown() const override { return C.ConnectionLost() && !Rules().Open; }

  void AddRegions() override {
    const TRectF p = C.LostPanelRect();
    const double d = (p.W - 42) / 2;
    const double h = std::max(34.0, 3.4 * Layout().Font);
    // On a small board the buttons rise to stay inside the panel.
    const double y = std::min(p.Y + 0.62 * p.H, p.Y + p.H - h - 10);
    if (C.CanTryAgain()) {
      C.AddRegion(acTryAgain, RectF(p.X + 14, y, d, h), "Try again", rkButton);
      C.AddRegion(acLeaveLost, RectF(p.X + 28 + d, y, d, h), "Leave", rkButton);
    } else {
      C.AddRegion(acLeaveLost, RectF(p.X + (p.W - d) / 2, y, d, h), "Leave", rkButton);
    }
  }

  bool Act(TAction a) override {
    switch (a.Kind) {
      case acTryAgain: C.TryAgain(); return true;
      case acLeaveLost: C.EndOnlineGame(); return true;
      default: return false;
    }
  }

  bool Key(const std::string& key) override {
    if (!Up()) return false;
    if (key == "Escape")
      C.DoAction(acLeaveLost);
    else if (key == "Enter" || key == "Space")
      C.DoAction(acTryAgain);
    else if (key == "r" || key == "m")
      ScreenKey(key, acNone);
    return true;
  }
};

}  // namespace

std::unique_ptr<TScreen> MakeLostPanel(TDravController& c) { return std::make_unique<TLostPanel>(c); }
