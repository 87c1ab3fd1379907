// A room before (and between) its games: the invitation, the seats, and for
// the host the room's settings and "Start game". The settings change only
// when the server's next lobby line says so: a click sends the room's
// settings with the one change, nothing more.
#include "Screen.h"

#include <algorithm>

namespace {

bool IsRoomSetting(TAction a) {
  switch (a.Kind) {
    case acPlayers:
    case acTeams:
    case acSkill:
    case acOptRule:
    case acTimer:
    case acPublic: return true;
    default: return false;
  }
}

// The caption of a seat in use: who sits there, or the computer that plays
// it (named as in the game) while it is open.
std::string SeatCaption(const TDravClient& c, int32_t s, bool teams) {
  const std::string mark = c.SeatMark(s);
  std::string caption;
  if (mark == "+" || mark == "~") {
    caption = c.SeatName(s);
    if (mark == "~") caption += " (away)";
    const bool me = s == c.MySeat && !c.Watching;
    if (me || s == c.HostSeat) caption += me && s == c.HostSeat ? "  (you, host)" : me ? "  (you)" : "  (host)";
  } else {
    caption = ComputerSeatName(c, s) + "  (open seat)";
  }
  if (teams) caption += s % 2 == 0 ? "   [team A]" : "   [team B]";
  return caption;
}

class TRoomScreen final : public TScreen {
public:
  explicit TRoomScreen(TDravController& c) : TScreen(c, InModes({mdOnline})) {}

  bool Shown() const override { return !Rules().Open && C.InRoom(); }

  void AddRegions() override {
    const TDravClient& c = *Client();
    const double u = Layout().Ui;
    const TColumn col = ColumnFor(Layout().Width, u);
    const bool host = c.IsHost;
    // The host's settings take a row per optional rule and 7.1 more.
    const double R =
        std::clamp((Layout().Height - 24) / (host ? 18.0 + OptRuleCount : 12.0), 24.0, 40.0 * u);
    // Centred on the rows the screen really has (the title, the invitation,
    // the seats in use, the host's settings or the guest's description, the
    // buttons and the panel's margin), not on the rows R was sized for.
    int32_t seats = 0;
    for (int32_t s = 0; s < SeatCount; ++s) seats += c.SeatMark(s) != "x";
    const double used = 1.5 + 1.1 + seats + 0.3 + (host ? 7.1 + OptRuleCount : 2.6) + 1 + 0.6;
    const double T = std::max(6.0, (Layout().Height - used * R) / 2);
    double y = T + 1.5 * R;
    const double h = R - 6 * u;

    C.AddRegion(acCopy, RectF(col.L + col.C - 170 * u, y, 150 * u, h), "Copy invitation", rkButton);
    if (C.ChatAvailable())
      C.AddRegion(acChat, RectF(col.L + col.C - 178 * u - h, y, h, h), "Chat", rkChat, Chat().Unread > 0);
    y += 1.1 * R;

    const bool teams = c.Settings.Teams == 1 && c.Settings.Players == 4;
    for (int32_t s = 0; s < SeatCount; ++s) {
      if (c.SeatMark(s) == "x") continue;
      C.AddRegion({acSeat, s}, RectF(col.LeftX(), y, col.Full(), h), SeatCaption(c, s, teams), rkChoice,
                  s == c.MySeat && !c.Watching, c.SeatMark(s) == "_" && !c.Watching);
      y += R;
    }
    y += 0.3 * R;

    if (host) {
      y = SettingRows(c.Settings, col, y, R);
      C.AddRegion(acOnStart, RectF(col.LeftX(), y, col.Half(), R - 4 * u), "Start game", rkButton);
    } else {
      y += 2.6 * R;
    }
    C.AddRegion(acLeaveRoom, RectF(col.RightX(), y, col.Half(), R - 4 * u), "Leave room", rkButton);
  }

  bool Act(TAction a) override {
    // On the online screens the setting buttons are the room's (the menu's
    // are for local games).
    if (IsRoomSetting(a)) {
      if (Mode() != mdOnline || Rules().Open) return false;
      Configure(a);
      return true;
    }
    switch (a.Kind) {
      case acSeat:
        if (Client()) Client()->TakeSeat(a.Index);
        return true;
      case acOnStart:
        if (Client()) Client()->StartGame();
        return true;
      case acCopy:
        if (C.OnCopyText) C.OnCopyText(C.InvitationText());
        C.ShowRoomFeedback("Invitation copied.");
        return true;
      case acLeaveRoom: C.LeaveRoom(); return true;
      default: return false;
    }
  }

  bool Key(const std::string& key) override { return Up() && ScreenKey(key, acLeaveRoom); }

private:
  // The host's rows of the room's settings from y down; returns where the
  // buttons go.
  double SettingRows(const TRoomSettings& s, const TColumn& col, double y, double R) {
    const double u = col.U, x0 = col.L + 150 * u, B = col.C - 160 * u, h = R - 6 * u, gap = 6 * u;
    for (int32_t p = 2; p <= 4; ++p)
      C.AddRegion({acPlayers, p}, RectF(x0 + (p - 2) * B / 3, y, B / 3 - gap, h), std::to_string(p),
                  rkChoice, s.Players == p);
    y += R;
    // Toggles end where the rows of choices above and below them end.
    C.AddRegion(acTeams, RectF(x0, y, B - gap, h), "Teams of two", rkToggle, s.Teams == 1 && s.Players == 4,
                s.Players == 4);
    y += R;
    const auto skills = static_cast<int32_t>(SkillNames.size());
    for (int32_t k = 0; k < skills; ++k)
      C.AddRegion({acSkill, k}, RectF(x0 + k * B / skills, y, B / skills - gap, h), SkillNames[static_cast<size_t>(k)],
                  rkChoice, s.Skill == k);
    y += R;
    static const char* const TimerCaptions[] = {"Off", "30", "60", "90", "120"};
    for (size_t i = 0; i < TurnTimeChoices.size(); ++i)
      C.AddRegion({acTimer, TurnTimeChoices[i]}, RectF(x0 + static_cast<double>(i) * B / 5, y, B / 5 - gap, h),
                  TimerCaptions[i], rkChoice, s.Secs == TurnTimeChoices[i]);
    y += R;
    C.AddRegion(acPublic, RectF(x0, y, B - gap, h), "List this room (public)", rkToggle, s.Public);
    y += 1.9 * R;
    const TOptRules rules = TOptRules::FromMask(static_cast<uint32_t>(s.Opts));
    for (int32_t r = 0; r < OptRuleCount; ++r) {
      const auto rule = static_cast<TOptRule>(r);
      C.AddRegion({acOptRule, r}, RectF(col.LeftX(), y, col.Full(), h), RuleShortText(rule), rkToggle,
                  rules.Has(rule));
      y += R;
    }
    return y + 0.2 * R;
  }

  // The room's settings with one change, for the host to send.
  void Configure(TAction a) {
    TDravClient* client = Client();
    if (!client || !client->IsHost) return;
    TRoomSettings s = client->Settings;
    switch (a.Kind) {
      case acPlayers: s.Players = a.Index; break;
      case acTeams: s.Teams = 1 - s.Teams; break;
      case acSkill: s.Skill = a.Index; break;
      case acOptRule: s.Opts ^= 1 << a.Index; break;
      case acTimer: s.Secs = a.Index; break;
      case acPublic: s.Public = !s.Public; break;
      default: return;
    }
    if (s.Players != 4) s.Teams = 0;
    client->Configure(s);
  }
};

}  // namespace

std::unique_ptr<TScreen> MakeRoomScreen(TDravController& c) { return std::make_unique<TRoomScreen>(c); }
