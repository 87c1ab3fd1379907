// The online screens: the lobby (the connect screen, or the list of open
// rooms) and the room where people gather before a game. Both are the
// menu's light panel around the buttons the controller laid out; drawn here
// is only what cannot be clicked: titles, labels, the seat colours, what a
// guest needs to know about the room's settings, and the client's messages.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "DravRender.h"
#include "DravPalette.h"

namespace {

constexpr TColor TitleRed = palette::Red;
constexpr TColor Ink = palette::Ink;
// The client's message: deep red on the lobby's light panel, pale red on
// the dark window under the room panel.
constexpr TColor LobbyNotice = palette::LobbyNotice;
constexpr TColor RoomNotice = palette::RoomNotice;

constexpr size_t DescriptionLines = 6;

bool IsSeat(TAction a) { return a.Kind == acSeat; }

// The list answered and empty. A list emptied by a refresh that is still
// under way, or that failed (the notice says why), has not answered.
bool ListArrivedEmpty(const TDravController& ctl) {
  const TDravClient* cl = ctl.Client();
  return cl && cl->RoomsDone && ctl.RoomCount() == 0 && !ctl.OnlineBusy() &&
         ctl.OnlineNotice().empty();
}

// The client's message in the lobby panel's bottom margin, the first line a
// little clear of the buttons above: as many lines as the window leaves
// room for under them, however long the message (an address's advice must
// not be lost at its end).
TFitted LobbyNoticeLines(const TRenderContext& c, const TBox& b, double rowH) {
  const std::string notice = c.Ctl->OnlineNotice();
  if (notice.empty()) return {};
  const double size = std::max(12.0, 0.4 * rowH);
  const double first = RegionsBox(*c.Ctl).MaxY + 0.6 * rowH;
  const double room = c.Ctl->Layout().Height - 8 - 0.4 * rowH - (first - 0.5 * LineSpacing * size);
  return FitText(*c.Gfx, notice, size, false, b.MaxX - b.MinX - 40 * c.Ctl->Layout().Ui, room);
}

// The words of one setting joined by no-break spaces, so that the wrapped
// description breaks between settings ("4 moves back") and not inside one.
std::string Unbroken(const std::string& words) {
  std::string s;
  for (const char ch : words) s += ch == ' ' ? std::string("\xC2\xA0") : std::string(1, ch);
  return s;
}

// A skill as a word inside a sentence: "expert computers".
std::string SkillWord(TSkill skill) {
  std::string word = SkillNames[static_cast<size_t>(skill)];
  word[0] = static_cast<char>(word[0] - 'A' + 'a');
  return word;
}

// The room's settings in words, for guests: only the host sees the buttons.
// After a game the room waits for the next one.
std::string RoomDescription(const TDravClient& cl, bool afterGame) {
  const TRoomSettings& room = cl.Settings;
  std::string s = Unbroken(std::to_string(room.Players) + " players");
  if (room.Teams == 1 && room.Players == 4) s += ", " + Unbroken("in teams of two");
  s += ", " + Unbroken(SkillWord(SkillOf(room.Skill)) + " computers");
  const TOptRules rules = TOptRules::FromMask(static_cast<uint32_t>(room.Opts));
  for (int32_t r = 0; r < OptRuleCount; ++r)
    if (rules.Has(static_cast<TOptRule>(r)))
      s += "; " + Unbroken(RuleShortText(static_cast<TOptRule>(r)));
  if (room.Secs > 0) s += "; " + Unbroken(std::to_string(room.Secs) + " seconds a turn");
  const std::string game = afterGame ? "the next game" : "the game";
  s += cl.Watching ? ". You are watching: " + game + " starts when the host starts it."
                   : ". Waiting for the host to start " + game + ".";
  return s;
}

// Every region, each seat with a dot of its colour at its left end.
void DrawRoomRegions(const TRenderContext& c) {
  TGfx& g = *c.Gfx;
  for (int32_t i = 0; i < c.Ctl->RegionCount(); ++i) {
    const TRegion& r = c.Ctl->GetRegion(i);
    DrawRegion(c, r);
    if (!IsSeat(r.Action)) continue;
    const TRectF& q = r.Rect;
    g.FillCircle(q.X + 14, q.Y + q.H / 2, 0.22 * q.H, SeatLight[r.Action.Index]);
  }
}

// The band for the description: from the bottom of the lowest seat (whole
// pixels) down to the first button under the seats, less a little air.
void DescriptionBand(const TDravController& ctl, const TBox& b, double rowH, double& top,
                     double& bottom) {
  top = 0;
  for (int32_t i = 0; i < ctl.RegionCount(); ++i) {
    const TRegion& r = ctl.GetRegion(i);
    if (IsSeat(r.Action)) top = std::max(top, std::round(r.Rect.Y + r.Rect.H));
  }
  bottom = b.MaxY;
  for (int32_t i = 0; i < ctl.RegionCount(); ++i) {
    const TRectF& r = ctl.GetRegion(i).Rect;
    if (r.Y > top) bottom = std::min(bottom, r.Y - 0.25 * rowH);
  }
}

// Under the seats. A long description (every rule, a timer, watchers)
// is set smaller, as the side panel's log is, rather than lose its end or
// run into "Leave room".
void DrawRoomDescription(const TRenderContext& c, const TDravClient& cl, const TBox& b,
                         double rowH) {
  TGfx& g = *c.Gfx;
  double top = 0, bottom = 0;
  DescriptionBand(*c.Ctl, b, rowH, top, bottom);
  const double first = top + 0.7 * rowH;  // middle of the first line
  const std::string text = RoomDescription(cl, c.Ctl->OnlineGameShown());
  double size = std::max(12.0, 0.4 * rowH);
  std::vector<std::string> lines;
  for (;;) {
    lines = WrapText(g, text, false, size, b.MaxX - b.MinX - 48 * c.Ctl->Layout().Ui);
    const double last = first + 1.25 * size * static_cast<double>(lines.size() - 1);
    const bool fits = lines.size() <= DescriptionLines && last + 0.5 * size <= bottom;
    if (fits || size <= 12) break;
    size -= 1;
  }
  for (size_t k = 0; k < std::min(lines.size(), DescriptionLines); ++k) {
    const double y = first + 1.25 * size * static_cast<double>(k);
    if (y + 0.5 * size > bottom) break;
    g.Text(b.MinX + 24 * c.Ctl->Layout().Ui, y, lines[k], size, Ink, taLeft, false);
  }
}

// A few words on the invitation's row, in the room left of its buttons:
// how many watch (at the left), or a moment's feedback after a click
// (beside the buttons, where the eyes are).
void DrawInvitationRowText(const TRenderContext& c, const TBox& b, double rowH, const std::string& text,
                           TTextAlign align, bool bold) {
  const TRegion* copy = FindRegion(*c.Ctl, acCopy);
  if (text.empty() || !copy) return;
  double right = copy->Rect.X;
  if (const TRegion* chat = FindRegion(*c.Ctl, acChat)) right = std::min(right, chat->Rect.X);
  const double left = b.MinX + 24 * c.Ctl->Layout().Ui;
  DrawFitted(*c.Gfx, RectF(left, copy->Rect.Y, right - 0.3 * rowH - left, copy->Rect.H), text,
             std::max(12.0, 0.42 * rowH), Ink, align, bold);
}

// Under the panel, on the dark window; wrapped rather than cut off by a
// narrow window, in the lines left above the window's bottom.
void DrawRoomNotice(const TRenderContext& c, const TBox& b, double rowH) {
  TGfx& g = *c.Gfx;
  const std::string notice = c.Ctl->OnlineNotice();
  if (notice.empty()) return;
  const double size = std::max(12.0, 0.4 * rowH);
  const TLayout& lay = c.Ctl->Layout();
  const double first = b.MaxY + 0.5 * rowH;
  const double room = lay.Height - 4 - (first - 0.5 * LineSpacing * size);
  const double mid = (b.MinX + b.MaxX) / 2;
  // Centred under the panel, and as wide as the window lets it be there.
  const double width = 2 * std::min(mid - 12, lay.Width - 12 - mid);
  DrawLines(g, mid, first, FitText(g, notice, size, false, width, room), RoomNotice, taCenter, false);
}

}  // namespace

void DrawLobby(const TRenderContext& c) {
  TGfx& g = *c.Gfx;
  const TDravController& ctl = *c.Ctl;
  g.FillRect(0, 0, ctl.Layout().Width, ctl.Layout().Height, WindowBackground);
  if (ctl.RegionCount() == 0) return;

  // The title goes above the buttons, and while waiting "Connecting..."
  // under it, which takes half a row more; the bottom margin holds the
  // client's message (or, under an empty room list, the hint).
  const double u = ctl.Layout().Ui;
  const TRectF& r0 = ctl.GetRegion(0).Rect;
  const double rowH = r0.H + 6 * u;
  const bool busy = ctl.OnlineBusy();
  TBox b = RegionsBounds(ctl, (busy ? 2.1 : 1.6) * rowH, 2.6 * rowH);
  // A message longer than the margin's four lines takes the panel down.
  const TFitted notice = LobbyNoticeLines(c, b, rowH);
  const double first = RegionsBox(ctl).MaxY + 0.6 * rowH;
  const double step = LineSpacing * notice.Size;
  const double noticeEnd = first + step * static_cast<double>(notice.Lines.size()) - 0.5 * step;
  b.MaxY = std::max(b.MaxY, noticeEnd + 0.4 * rowH);
  DrawScreenPanel(g, b);
  const double mid = (b.MinX + b.MaxX) / 2;
  const bool list = ctl.ShowRoomList();
  DrawFitted(g, RectF(b.MinX + 24 * u, b.MinY + 0.3 * rowH, b.MaxX - b.MinX - 48 * u, rowH),
             list ? "Open rooms" : "Play online", std::min(38.0 * u, 0.95 * rowH), TitleRed, taCenter,
             true);
  DrawAllRegions(c);

  if (list && ListArrivedEmpty(ctl)) {
    const double size = std::max(12.0, 0.42 * rowH);
    g.Text(mid, r0.Y + 1.5 * rowH, "No open rooms right now.", size, Ink, taCenter, false);
    g.Text(mid, r0.Y + 2 * rowH, "Use Quick connect, or make one.", size, Ink, taCenter, false);
  }
  if (busy) g.Text(mid, b.MinY + 1.55 * rowH, "Connecting...", 0.5 * rowH, Ink, taCenter, false);
  DrawLines(g, b.MinX + 20 * u, first, notice, LobbyNotice, taLeft, false);
}

void DrawRoom(const TRenderContext& c) {
  TGfx& g = *c.Gfx;
  const TDravController& ctl = *c.Ctl;
  g.FillRect(0, 0, ctl.Layout().Width, ctl.Layout().Height, WindowBackground);
  const TDravClient* cl = ctl.Client();
  if (ctl.RegionCount() == 0 || !cl) return;

  const double u = ctl.Layout().Ui;
  const double rowH = ctl.GetRegion(0).Rect.H + 6 * u;
  const TBox b = RegionsBounds(ctl, 1.5 * rowH, 0.6 * rowH);
  DrawScreenPanel(g, b);
  // A room code is the server's word and may be long: the title shrinks
  // rather than leave the panel.
  DrawFitted(g, RectF(b.MinX + 24 * u, b.MinY + 0.25 * rowH, b.MaxX - b.MinX - 48 * u, rowH),
             "Room " + cl->RoomCode, std::min(34.0 * u, 0.95 * rowH), TitleRed, taLeft, true);

  DrawRoomRegions(c);
  DrawOptionLabels(c, b.MinX + 24 * u, rowH);
  if (!cl->IsHost) DrawRoomDescription(c, *cl, b, rowH);
  // A moment's feedback takes the place of the watchers' count on that row.
  if (!ctl.RoomFeedback().empty())
    DrawInvitationRowText(c, b, rowH, ctl.RoomFeedback(), taRight, true);
  else if (cl->Watchers > 0)
    DrawInvitationRowText(c, b, rowH, std::to_string(cl->Watchers) + " watching", taLeft, false);
  DrawRoomNotice(c, b, rowH);
}
