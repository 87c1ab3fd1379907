// The rules text over whichever screen was up: opened from the menu, the
// table and the connect screen, scrolled by its buttons, keys and the wheel.
// How far it scrolls is measured by the drawing, which alone knows how the
// text wraps (the controller's MeasureRules).
#include "Screen.h"

#include <algorithm>

namespace {

// One press of an arrow: twelve lines of the base text size.
constexpr double ArrowLines = 12;
// A page key: most of the window's height.
constexpr double PageShare = 0.8;

class TRulesScreen final : public TScreen {
public:
  explicit TRulesScreen(TDravController& c) : TScreen(c, InAnyMode) {}

  bool Shown() const override { return Rules().Open; }

  void AddRegions() override {
    const double width = Layout().Width;
    const double cw = std::min(width - 24.0, 700.0 * Layout().Ui);
    const double cx = (width - cw) / 2;
    const double f = Layout().Font;
    const double b = std::max(32.0, 3 * f);
    const double xClose = cx + cw - 9 * f - 12;
    C.AddRegion(acClose, RectF(xClose, 20, 9 * f, b), "Close", rkButton);
    C.AddRegion(acRulesDown, RectF(xClose - (b + 8), 20, b, b), "v", rkButton);
    C.AddRegion(acRulesUp, RectF(xClose - 2 * (b + 8), 20, b, b), "^", rkButton);
  }

  bool Act(TAction a) override {
    TRulesView& r = Rules();
    switch (a.Kind) {
      case acRules:
        r.Open = true;
        r.Scroll = 0;
        C.MeasureRules();
        Refresh();
        return true;
      case acClose:
        if (!r.Open) return false;  // the menu's "Back to the game"
        r.Open = false;
        Refresh();
        return true;
      case acRulesUp:
        r.Scroll = std::max(0.0, r.Scroll - ArrowLines * Layout().Font);
        C.Changed();
        return true;
      case acRulesDown:
        r.Scroll = std::min(r.ScrollMax, r.Scroll + ArrowLines * Layout().Font);
        C.Changed();
        return true;
      default: return false;
    }
  }

  // Nothing below the rules reacts while they are read.
  bool Key(const std::string& key) override {
    if (!Up()) return false;
    const TRulesView& r = Rules();
    if (key == "Escape" || key == "r")
      C.DoAction(acClose);
    else if (key == "ArrowDown")
      C.DoAction(acRulesDown);
    else if (key == "ArrowUp")
      C.DoAction(acRulesUp);
    else if (key == "PageDown" || key == "PageUp")
      ScrollTo(r.Scroll + (key == "PageDown" ? PageShare : -PageShare) * Layout().Height);
    else if (key == "Home" || key == "End")
      ScrollTo(key == "Home" ? 0 : r.ScrollMax);
    return true;
  }

  bool Wheel(double amount) override {
    if (!Up()) return false;
    ScrollTo(Rules().Scroll + amount);
    return true;
  }

private:
  void ScrollTo(double y) const {
    Rules().Scroll = std::clamp(y, 0.0, Rules().ScrollMax);
    C.Changed();
  }
};

}  // namespace

std::unique_ptr<TScreen> MakeRulesScreen(TDravController& c) { return std::make_unique<TRulesScreen>(c); }
