// A past game on the table: the side panel's bar leads back to the list,
// saves a copy of the record and opens the rules; under the log, the
// replay's own bar moves through the game (to the start, back, play or
// pause, forward, to the end, the speed, and the slider). Keys: Space plays
// or pauses, Left and Right step, Home and End go to either end, Escape
// goes back to the list.
#include "ReplayBar.h"
#include "Screen.h"

namespace {

class TReplayScreen final : public TScreen {
public:
  explicit TReplayScreen(TDravController& c) : TScreen(c, InModes({mdReplay})) {}

  bool Shown() const override { return !Rules().Open; }

  void AddRegions() override {
    const TReplayTable* t = ReplayTable();
    if (!t) return;
    const TRectF& b = Layout().Buttons;
    const int32_t k = C.HasSound() ? 1 : 0;
    // The play bar's row, the longest caption given the most room.
    const double w = (b.W - (k + 2) * 8 - k * b.H) / 3, narrow = 0.8 * w, wide = 1.4 * w;
    C.AddRegion(acReplayClose, RectF(b.X, b.Y, narrow, b.H), "Games", rkButton);
    C.AddRegion(acReplaySave, RectF(b.X + narrow + 8, b.Y, wide, b.H), "Save a copy...", rkButton);
    C.AddRegion(acRules, RectF(b.X + narrow + wide + 16, b.Y, narrow, b.H), "Rules", rkButton);
    if (C.HasSound())
      C.AddRegion(acSound, RectF(b.X + 3 * (w + 8), b.Y, b.H, b.H), "Sound", rkSpeaker, Settings().SoundOn);

    const TReplayBar bar = ReplayBarLayout(Layout());
    const bool atStart = t->At() <= 0, atEnd = t->At() >= t->Moves();
    C.AddRegion(acReplayStart, bar.Steps[0], "To the start", rkStep, false, !atStart);
    C.AddRegion(acReplayBack, bar.Steps[1], "Back", rkStep, false, !atStart);
    C.AddRegion(acReplayPlay, bar.Steps[2], t->Playing() ? "Pause" : "Play", rkStep, t->Playing());
    C.AddRegion(acReplayForward, bar.Steps[3], "Forward", rkStep, false, !atEnd);
    C.AddRegion(acReplayEnd, bar.Steps[4], "To the end", rkStep, false, !atEnd);
    C.AddRegion(acReplaySpeed, bar.Speed, "x" + std::to_string(ReplayView().Speed), rkButton);
  }

  bool Act(TAction a) override {
    const TReplayTable* t = ReplayTable();
    switch (a.Kind) {
      case acReplayStart: C.ReplayJump(0); break;
      case acReplayBack: C.ReplayStep(-1); break;
      case acReplayPlay: C.ReplayTogglePlay(); break;
      case acReplayForward: C.ReplayStep(1); break;
      case acReplayEnd:
        if (t) C.ReplayJump(t->Moves());
        break;
      case acReplaySpeed: C.ReplayNextSpeed(); break;
      case acReplaySave:
        C.AskText(tpSaveCopy, "Save a copy of this game", C.ReplayCopyName());
        break;
      case acReplayClose: C.CloseReplay(); break;
      default: return false;
    }
    return true;
  }

  bool Answer(TPrompt prompt, const std::string& text) override {
    if (prompt != tpSaveCopy) return false;
    C.SaveReplayCopy(text);
    return true;
  }

  bool Key(const std::string& key) override {
    if (!Up()) return false;
    static const struct {
      const char* Key;
      TActionKind Action;
    } Keys[] = {{"Space", acReplayPlay},  {"ArrowLeft", acReplayBack}, {"ArrowRight", acReplayForward},
                {"Home", acReplayStart},  {"End", acReplayEnd}};
    for (const auto& k : Keys)
      if (key == k.Key) {
        C.DoAction(k.Action);
        return true;
      }
    return ScreenKey(key, acReplayClose);
  }

  bool Press(double x, double y) override {
    const TReplayTable* t = ReplayTable();
    const TRectF slider = ReplayBarLayout(Layout()).Slider;
    if (!t || !PtInRectF(slider, x, y)) return false;
    C.ReplayJump(SliderMove(slider, x, t->Moves()));
    return true;
  }
};

}  // namespace

std::unique_ptr<TScreen> MakeReplayScreen(TDravController& c) { return std::make_unique<TReplayScreen>(c); }
