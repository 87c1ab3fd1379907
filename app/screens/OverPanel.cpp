// The panel over the board once a game is won: a new game (or, online, back
// to the room, where the host starts the next one), or a look at the board
// as the game ended.
#include "Screen.h"

namespace {

class TOverPanel final : public TScreen {
public:
  explicit TOverPanel(TDravController& c) : TScreen(c, InModes({mdOver})) {}

  bool Shown() const override { return !OverHidden() && !Rules().Open && !C.ConnectionLost(); }

  void AddRegions() override {
    const TRectF p = C.OverPanelRect();
    const double d = (p.W - 42) / 2;
    const double h = std::max(34.0, 3.4 * Layout().Font);
    const double y = p.Y + 0.62 * p.H;
    if (Table().CanStartNewGame())
      C.AddRegion(acNew, RectF(p.X + 14, y, d, h), "New game", rkButton);
    else
      C.AddRegion(acLobby, RectF(p.X + 14, y, d, h), "Back to lobby", rkButton);
    C.AddRegion(acDismiss, RectF(p.X + 28 + d, y, d, h), "Look at the board", rkButton);
  }

  bool Act(TAction a) override {
    switch (a.Kind) {
      case acDismiss: OverHidden() = true; break;
      case acLobby:
        // The online game stays loaded: the server's next start replaces it.
        // Nothing is sent: the host may change the room before starting.
        Mode() = mdOnline;
        break;
      default: return false;
    }
    Refresh();
    return true;
  }
};

}  // namespace

std::unique_ptr<TScreen> MakeOverPanel(TDravController& c) { return std::make_unique<TOverPanel>(c); }
