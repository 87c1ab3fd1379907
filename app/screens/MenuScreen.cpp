// The title menu: the new game's players, partners, computer strength and
// optional rules, the sound, and the ways on: start, rules, past games,
// online, and back to a game in progress. Its choices are stored when a game starts with them.
#include "Screen.h"

namespace {

class TMenuScreen final : public TScreen {
public:
  explicit TMenuScreen(TDravController& c) : TScreen(c, InModes({mdMenu})) {}

  bool Shown() const override { return !Rules().Open; }

  void AddRegions() override {
    const TMenuSettings& s = Settings();
    const double width = Layout().Width, height = Layout().Height, u = Layout().Ui;
    const double cw = std::min(width - 24.0, 520.0 * u);
    const double cx = (width - cw) / 2;
    // Room for a row per optional rule and ten more (the title, the
    // choices, the buttons and the margins), two more with the sound toggle
    // and one for a message below the buttons.
    const int32_t rows = 10 + OptRuleCount + (C.HasSound() ? 2 : 0) + (C.Texts().Status.empty() ? 0 : 1);
    const double rh = std::max(26.0, std::min(42.0 * u, (height - 40.0) / rows));
    const double top = std::max(8.0, (height - rows * rh) / 2);
    const double x0 = cx + 150 * u, gap = 6 * u;
    double y = top + 1.6 * rh;

    double c = (cw - 160 * u) / 3;
    for (int32_t i = 0; i < 3; ++i)
      C.AddRegion({acPlayers, i + 2}, RectF(x0 + i * c, y, c - gap, rh - gap), std::to_string(i + 2),
                  rkChoice, s.Players == i + 2);
    y += rh;

    C.AddRegion(acTeams, RectF(x0, y, cw - 160 * u, rh - gap), "Teams of two", rkToggle,
                s.Teams && s.Players == 4, s.Players == 4);
    y += rh;

    // The strengths share the columns of the player counts.
    for (int32_t i = 0; i < static_cast<int32_t>(SkillNames.size()); ++i)
      C.AddRegion({acSkill, i}, RectF(x0 + i * c, y, c - gap, rh - gap), SkillNames[static_cast<size_t>(i)], rkChoice,
                  s.Skill == i);
    y += 1.75 * rh;

    for (int32_t r = 0; r < OptRuleCount; ++r) {
      const TOptRule rule = static_cast<TOptRule>(r);
      C.AddRegion({acOptRule, r}, RectF(cx + 20 * u, y, cw - 40 * u, rh - gap), RuleShortText(rule), rkToggle,
                  s.Opts.Has(rule));
      y += rh;
    }

    if (C.HasSound()) {
      y += 0.35 * rh;
      C.AddRegion(acSound, RectF(cx + 20 * u, y, cw - 40 * u, rh - gap), "Sound", rkToggle, s.SoundOn);
      y += rh;
    }

    y += 0.3 * rh;
    const double bw = (cw - 40 * u) / 2 - 4 * u;
    C.AddRegion(acStart, RectF(cx + 20 * u, y, bw, rh), "Start game", rkButton);
    C.AddRegion(acRules, RectF(cx + 28 * u + bw, y, bw, rh), "Rules", rkButton);
    y += rh + 2 * u;

    // Past games share the online row, under "Rules"; alone they take it.
    if (C.CanOnline()) {
      C.AddRegion(acOnline, RectF(cx + 20 * u, y, bw, rh - 4 * u), "Play online with friends",
                  rkButton);
      C.AddRegion(acPast, RectF(cx + 28 * u + bw, y, bw, rh - 4 * u), "Past games", rkButton);
    } else {
      C.AddRegion(acPast, RectF(cx + 20 * u, y, cw - 40 * u, rh - 4 * u), "Past games", rkButton);
    }
    y += rh;
    if (Table().CanResume())
      C.AddRegion(acClose, RectF(cx + 20 * u, y, cw - 40 * u, rh - 4 * u), "Back to the game", rkButton);
  }

  bool Act(TAction a) override {
    TMenuSettings& s = Settings();
    switch (a.Kind) {
      case acStart: C.StartNewGame(); return true;
      case acPlayers:
        s.Players = a.Index;
        if (s.Players < 4) s.Teams = false;
        break;
      case acTeams: s.Teams = !s.Teams; break;
      case acSkill:
        // A search under way belongs to the skill it was begun for.
        if (a.Index != skExpert) Local().StopThinking();
        s.Skill = static_cast<TSkill>(a.Index);
        break;
      case acOptRule: {
        const auto rule = static_cast<TOptRule>(a.Index);
        if (s.Opts.Has(rule))
          s.Opts.Exclude(rule);
        else
          s.Opts.Include(rule);
        break;
      }
      case acSound:
        s.SoundOn = !s.SoundOn;
        C.SaveSettings();
        C.PlaySound(snPick);
        break;
      case acOnline:
        if (!C.CanOnline()) return true;
        Mode() = mdOnline;
        Rules().Open = false;
        if (Client()) Client()->Notice.clear();
        break;
      case acClose:  // back to the game; the rules screen closes itself
        if (Mode() == mdMenu && Table().CanResume()) Mode() = mdPlaying;
        break;
      default: return false;
    }
    Refresh();
    return true;
  }

  bool Key(const std::string& key) override {
    if (!Up()) return false;
    if (key != "Enter") return ScreenKey(key, C.InGame() && !C.GameOver() ? acClose : acNone);
    C.DoAction(acStart);
    return true;
  }
};

}  // namespace

std::unique_ptr<TScreen> MakeMenuScreen(TDravController& c) { return std::make_unique<TMenuScreen>(c); }
