// The online screens as the player sees them: a controller taken online
// through a scripted link (no network), its frames drawn offscreen and read
// back. Every screen must sit on its panel inside the window with nothing
// spilling out; the room shows the seat colours, the host's labels and the
// guest's description; the client's messages show in their colours.
//
// With VASKEL_SHOT_DIR set, OnlineScreens.SavesReviewShots also writes each
// screen as a PNG into that folder, for looking at them; the README's
// docs/online-room.png is its room-host-1100x760.png.
#include <gtest/gtest.h>

#include <QDir>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "FakeLink.h"
#include "DravPalette.h"
#include "RenderTestUtil.h"

using testutil::ColourDistance;
using testutil::RenderHarness;

namespace {

constexpr TColor Background = palette::WindowBackground;
constexpr TColor TitleRed = palette::Red;
constexpr TColor Ink = palette::Ink;
constexpr TColor LobbyNotice = palette::LobbyNotice;
constexpr TColor RoomNotice = palette::RoomNotice;

struct TSize {
  int32_t W, H;
};
// The design size, the size before the first resize, a portrait window and
// a narrow one (the column no longer at its full width).
const TSize Sizes[] = {{1100, 760}, {800, 600}, {600, 900}, {440, 640}};

enum TScene {
  scConnect, scConnecting, scBadAddress, scRefused, scRoomList, scEmptyList, scHalfList,
  scHost, scGuest, scWatcher, scSeatTaken, scCopied, scHostAfterGame, scGuestAfterGame
};

struct TSceneInfo {
  TScene Scene;
  const char* Name;
};
const TSceneInfo Scenes[] = {
    {scConnect, "connect"},       {scConnecting, "connecting"}, {scBadAddress, "bad-address"},
    {scRefused, "refused"},       {scRoomList, "room-list"},    {scEmptyList, "empty-list"},
    {scHalfList, "half-list"},    {scHost, "room-host"},        {scGuest, "room-guest"},
    {scWatcher, "room-watching"}, {scSeatTaken, "seat-taken"}, {scCopied, "room-copied"},
    {scHostAfterGame, "room-host-after-game"}, {scGuestAfterGame, "room-guest-after-game"}};

// A window's controller taken online; the tests play the server's part.
class Online {
public:
  explicit Online(TSize size) : c(*h.Ctrl) {
    c.LinkFactory = FakeLinkFactory(link);
    h.Config.Write("settings.ini", "[online]\nname=Mira\n");
    h.Boot(size.W, size.H);
    c.DoAction(acOnline);
  }

  // The server's lines, read at the next network poll; the first opens
  // the connection.
  void Serve(std::initializer_list<std::string> lines) {
    if (link->State != lsOpen) link->QueueState(lsOpen);
    for (const std::string& l : lines) link->QueueLine(l);
    c.PollNet(50);
  }

  void Enter(TScene s) {
    switch (s) {
      case scConnect: break;
      case scConnecting: c.DoAction(acQuick); break;
      case scBadAddress:
        c.TextEntered(tpServer, "example.org:0");
        c.DoAction(acCreate);  // refused before any connection
        break;
      case scRefused:
        c.DoAction(acCreate);
        Serve({"ok", "err You are making rooms too fast. Please try again later."});
        break;
      case scRoomList:
        c.DoAction(acList);
        Serve({"ok", "rooms 3", "rl KX7P lobby 4 2 60 0 Mira", "rl QQ2D playing 3 3 0 1 Tomas",
               "rl ZT9A lobby 2 2 0 0 Jo"});
        break;
      case scEmptyList:
        c.DoAction(acList);
        Serve({"ok", "rooms 0"});
        break;
      case scHalfList:
        c.DoAction(acList);
        Serve({"ok", "rooms 2", "rl KX7P lobby 4 2 60 0 Mira"});
        break;
      case scHost:
        c.DoAction(acCreate);
        Serve({"ok", "room KX7P 0 1 tok-1", "lobby 4 1 9 1 60 1 lobby +Mira +Tomas ~Jo _ 1"});
        break;
      case scGuest:
        c.DoAction(acQuick);
        Serve({"ok", "room KX7P 1 0 tok-2", "lobby 4 1 9 1 60 1 lobby +Jo +Mira _ _ 1"});
        break;
      case scWatcher:
        // Every optional rule and the longest timer: the longest description.
        c.DoAction(acQuick);
        Serve({"ok", "room KX7P -1 0 -", "lobby 4 1 31 0 120 1 lobby +Jo +Ana +Tomas +Lu 12"});
        break;
      case scSeatTaken:
        Enter(scGuest);
        Serve({"err That seat is not free."});
        break;
      case scCopied:
        Enter(scGuest);
        c.DoAction(acCopy);
        break;
      case scHostAfterGame:
      case scGuestAfterGame:
        // Back from a finished game, in which Lu left.
        Enter(s == scHostAfterGame ? scHost : scGuest);
        Serve({"start 5 4 1 9 1 60", "lobby 4 1 9 1 60 1 over +Mira +Tomas +Jo _ 2 0"});
        c.DoAction(acLobby);
        break;
    }
  }

  const TRectF& Rect(TAction a) const { return c.GetRegion(h.RegionOf(a)).Rect; }
  double RowH() const { return c.GetRegion(0).Rect.H + 6; }

  RenderHarness h;
  TDravController& c;
  TFakeLink* link = nullptr;
};

int Luma(TColor c) { return 3 * ((c >> 16) & 255) + 6 * ((c >> 8) & 255) + (c & 255); }

// Pixels of the last frame inside r, clipped to the image.
template <class Fn>
void ForPixels(const RenderHarness& h, const TRectF& r, Fn fn) {
  const int x0 = std::max(0, static_cast<int>(std::floor(r.X)));
  const int y0 = std::max(0, static_cast<int>(std::floor(r.Y)));
  const int x1 = std::min(h.Image.width(), static_cast<int>(std::ceil(r.X + r.W)));
  const int y1 = std::min(h.Image.height(), static_cast<int>(std::ceil(r.Y + r.H)));
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) fn(h.At(x, y));
}

int CountNear(const RenderHarness& h, const TRectF& r, TColor colour, int tolerance = 24) {
  int n = 0;
  ForPixels(h, r, [&](TColor c) { n += ColourDistance(c, colour) <= tolerance; });
  return n;
}

TColor Darkest(const RenderHarness& h, const TRectF& r) {
  TColor best = 0xFFFFFF;
  ForPixels(h, r, [&](TColor c) { best = Luma(c) < Luma(best) ? c : best; });
  return best;
}

::testing::AssertionResult Near(TColor actual, TColor expected, int tolerance) {
  if (ColourDistance(actual, expected) <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hex << "got #" << actual << ", wanted #" << expected
                                       << std::dec << " within " << tolerance;
}

// The panel as the frame shows it: walking out from a point on it, in one
// direction, to the last pixel before the window background. -1 when the
// walk leaves the window first (the panel is cut off).
int PanelEdge(const RenderHarness& h, double x, double y, int dx, int dy) {
  int px = static_cast<int>(x), py = static_cast<int>(y);
  while (px >= 0 && py >= 0 && px < h.Image.width() && py < h.Image.height()) {
    if (h.At(px, py) == Background) return dx ? px - dx : py - dy;
    px += dx;
    py += dy;
  }
  return -1;
}

// Left, top, right and bottom of the panel found from the regions outwards.
TRectF FindPanel(const Online& o) {
  const TBox regions = RegionsBox(o.c);
  const double midX = (regions.MinX + regions.MaxX) / 2, midY = (regions.MinY + regions.MaxY) / 2;
  const int left = PanelEdge(o.h, regions.MinX - 2, midY, -1, 0);
  const int right = PanelEdge(o.h, regions.MaxX + 2, midY, 1, 0);
  const int top = PanelEdge(o.h, midX, regions.MinY - 2, 0, -1);
  const int bottom = PanelEdge(o.h, midX, regions.MaxY + 2, 0, 1);
  if (left < 0 || right < 0 || top < 0 || bottom < 0) return RectF(-1, -1, 0, 0);
  return RectF(left, top, right - left + 1, bottom - top + 1);
}

bool Inside(const TRectF& inner, const TRectF& outer, double margin) {
  return inner.X >= outer.X + margin && inner.Y >= outer.Y + margin &&
         inner.X + inner.W <= outer.X + outer.W - margin &&
         inner.Y + inner.H <= outer.Y + outer.H - margin;
}

}  // namespace

TEST(OnlineScreens, EveryScreenLiesOnItsPanelWithNothingSpillingOut) {
  for (const TSize size : Sizes)
    for (const TSceneInfo& scene : Scenes) {
      SCOPED_TRACE(std::string(scene.Name) + " at " + std::to_string(size.W) + "x" +
                   std::to_string(size.H));
      Online o(size);
      o.Enter(scene.Scene);
      ASSERT_GT(o.c.RegionCount(), 0);
      o.h.Frame();
      const TRectF panel = FindPanel(o);
      ASSERT_GT(panel.W, 0) << "the panel runs out of the window";
      EXPECT_TRUE(Inside(panel, RectF(0, 0, size.W, size.H), 0));
      for (int32_t i = 0; i < o.c.RegionCount(); ++i) {
        const TRegion& r = o.c.GetRegion(i);
        SCOPED_TRACE(r.Caption);
        // Clear of the panel's 3-pixel edge, with face to spare.
        EXPECT_TRUE(Inside(r.Rect, panel, 8));
      }
      // The title in the margin above the first row.
      const TRectF above = RectF(panel.X, panel.Y, panel.W, RegionsBox(o.c).MinY - panel.Y);
      EXPECT_GT(CountNear(o.h, above, TitleRed), 20);
      // A ring just outside the panel shows only the window: no text or
      // button runs over its edge.
      const TRectF ring[] = {RectF(panel.X - 3, panel.Y - 3, panel.W + 6, 2),
                             RectF(panel.X - 3, panel.Y + panel.H + 1, panel.W + 6, 2),
                             RectF(panel.X - 3, panel.Y, 2, panel.H),
                             RectF(panel.X + panel.W + 1, panel.Y, 2, panel.H)};
      for (const TRectF& r : ring) EXPECT_EQ(CountNear(o.h, r, Background, 0), r.W * r.H);
    }
}

TEST(OnlineScreens, HostSeesSeatColoursAndLabelsLeftOfTheOptions) {
  for (const TSize size : Sizes) {
    SCOPED_TRACE(std::to_string(size.W) + "x" + std::to_string(size.H));
    Online o(size);
    o.Enter(scHost);
    o.h.Frame();
    for (int32_t s = 0; s < 4; ++s) {
      const TRectF& seat = o.Rect(TAction{acSeat, s});
      EXPECT_TRUE(Near(o.h.At(seat.X + 14, seat.Y + seat.H / 2), SeatLight[s], 8)) << "seat " << s;
    }
    // Each option row has its label between the panel's left edge and its
    // first button, ending short of the button.
    const TRectF panel = FindPanel(o);
    for (const TAction row : {TAction{acPlayers, 2}, TAction{acTeams}, TAction{acSkill, skEasy}, TAction{acTimer, 0}}) {
      const TRectF& r = o.Rect(row);
      SCOPED_TRACE(o.c.GetRegion(o.h.RegionOf(row)).Caption);
      const double left = panel.X + 12;
      EXPECT_TRUE(Near(Darkest(o.h, RectF(left, r.Y, r.X - 8 - left, r.H)), Ink, 40));
      EXPECT_EQ(CountNear(o.h, RectF(r.X - 6, r.Y, 5, r.H), Ink, 60), 0);
    }
    const TRectF& back4 = o.Rect({acOptRule, orBack4});
    const double rowH = o.RowH();
    EXPECT_TRUE(Near(Darkest(o.h, RectF(back4.X, back4.Y - 0.7 * rowH, 110, 0.5 * rowH)), Ink, 40));
  }
}

// The guest reads the settings below the seats, ending above "Leave room"
// however long they are; the host has the option rows there instead.
TEST(OnlineScreens, GuestsReadTheSettingsBelowTheSeats) {
  for (const TSize size : Sizes)
    for (const TScene scene : {scGuest, scWatcher, scHost}) {
      SCOPED_TRACE(std::to_string(size.W) + "x" + std::to_string(size.H) + " scene " +
                   std::to_string(scene));
      Online o(size);
      o.Enter(scene);
      o.h.Frame();
      if (scene == scHost) {
        // A description would run through the gaps of the player-count row.
        for (const TAction a : {TAction{acPlayers, 2}, TAction{acPlayers, 3}}) {
          const TRectF& r = o.Rect(a);
          EXPECT_EQ(CountNear(o.h, RectF(r.X + r.W + 1, r.Y, 4, r.H), Ink, 60), 0);
        }
        continue;
      }
      double seatsBottom = 0;
      for (int32_t s = 0; s < 4; ++s) {
        const auto seat = TAction{acSeat, s};
        if (o.h.RegionOf(seat) >= 0)
          seatsBottom = std::max(seatsBottom, o.Rect(seat).Y + o.Rect(seat).H);
      }
      const TRectF& seat0 = o.Rect({acSeat, 0});
      const TRectF& leave = o.Rect(acLeaveRoom);
      const TRectF below = RectF(seat0.X, seatsBottom + 4, seat0.W, leave.Y - seatsBottom - 8);
      EXPECT_GT(CountNear(o.h, below, Ink, 40), 200);
      const TRectF besideLeave = RectF(seat0.X, leave.Y, leave.X - 8 - seat0.X, leave.H);
      EXPECT_EQ(CountNear(o.h, besideLeave, Ink, 60), 0);
    }
}

// "Copy invitation" answers on its own row, left of the buttons, in ink on
// the panel, and only for a few seconds.
TEST(OnlineScreens, CopiedInvitationIsSaidBesideTheButton) {
  for (const TSize size : Sizes)
    for (const TScene scene : {scHost, scGuest}) {
      SCOPED_TRACE(std::to_string(size.W) + "x" + std::to_string(size.H) + " scene " +
                   std::to_string(scene));
      Online o(size);
      o.Enter(scene);
      o.h.Frame();
      const TRectF panel = FindPanel(o);
      const TRectF& chat = o.Rect(acChat);
      const TRectF beside = RectF(panel.X + 8, chat.Y, chat.X - panel.X - 10, chat.H);
      const auto inked = [&] {
        o.h.Frame();
        return CountNear(o.h, beside, Ink, 40);
      };
      // The row holds the watchers' count, if any, until the feedback takes
      // its place for a few seconds.
      const int64_t before = inked();
      o.c.DoAction(acCopy);
      const int64_t said = inked();
      EXPECT_GT(said, 60);
      EXPECT_NE(said, before);
      for (int i = 0; i < 80; ++i) o.c.PollNet(50);
      EXPECT_EQ(inked(), before) << "gone after four seconds";
    }
}

// The client's message: inside the lobby panel under the buttons, under the
// room panel on the dark window; no message, neither colour anywhere.
TEST(OnlineScreens, ClientMessagesShowInTheirColours) {
  const struct {
    TScene Scene;
    TColor Colour;  // 0: no message
  } cases[] = {{scBadAddress, LobbyNotice}, {scRefused, LobbyNotice}, {scSeatTaken, RoomNotice},
               {scHost, 0}, {scConnect, 0}};
  for (const TSize size : Sizes)
    for (const auto& k : cases) {
      SCOPED_TRACE("scene " + std::to_string(k.Scene) + " at " + std::to_string(size.W) + "x" +
                   std::to_string(size.H));
      Online o(size);
      o.Enter(k.Scene);
      o.h.Frame();
      const TRectF panel = FindPanel(o);
      ASSERT_GT(panel.W, 0);
      const TRectF window = RectF(0, 0, size.W, size.H);
      const double buttonsEnd = RegionsBox(o.c).MaxY;
      const TRectF margin = RectF(panel.X, buttonsEnd, panel.W, panel.Y + panel.H - buttonsEnd);
      const TRectF under = RectF(0, panel.Y + panel.H, size.W, size.H - panel.Y - panel.H);
      // Each colour shows exactly when its message is there, all of it in
      // its place.
      const int lobby = CountNear(o.h, window, LobbyNotice, 8);
      const int room = CountNear(o.h, window, RoomNotice, 8);
      EXPECT_EQ(lobby > 30, k.Colour == LobbyNotice) << lobby;
      EXPECT_EQ(room > 30, k.Colour == RoomNotice) << room;
      EXPECT_EQ(CountNear(o.h, margin, LobbyNotice, 8), lobby);
      EXPECT_EQ(CountNear(o.h, under, RoomNotice, 8), room);
    }
}

// While a connection or request is under way only "Cancel" shows, under
// the word that says so; the empty-list hint waits until the list has come.
TEST(OnlineScreens, WaitingAndEmptyListTexts) {
  const struct {
    TScene Scene;
    bool OnlyCancel;
    bool Connecting;
    bool Hint;
  } cases[] = {
      {scConnecting, true, true, false},
      {scHalfList, true, false, false},
      {scEmptyList, false, false, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE("scene " + std::to_string(k.Scene));
    Online o({1100, 760});
    o.Enter(k.Scene);
    o.h.Frame();
    const TRegion& first = o.c.GetRegion(0);
    const double rowH = o.RowH();
    const TRectF panel = FindPanel(o);
    EXPECT_EQ(o.c.RegionCount() == 1 && first.Action == acBack && first.Caption == "Cancel",
              k.OnlyCancel);
    // Between the title and the first button.
    const TRectF busy = RectF(panel.X, first.Rect.Y - 0.9 * rowH, panel.W, 0.8 * rowH);
    EXPECT_EQ(CountNear(o.h, busy, Ink, 40) > 30, k.Connecting);
    const TRectF hint = RectF(panel.X, first.Rect.Y + 1.2 * rowH, panel.W, 1.1 * rowH);
    EXPECT_EQ(CountNear(o.h, hint, Ink, 40) > 50, k.Hint);
  }
}

// An online game whose connection is lost: the panel over the board, its
// words and buttons inside it at every size, the chat button greyed. The
// first state still tries (Leave alone), the second has given up.
void LoseConnection(Online& o, bool givenUp) {
  o.c.DoAction(acCreate);
  o.Serve({"ok", "room KX7P 0 1 tok-1", "lobby 2 0 0 1 60 0 lobby +Mira # +Tomas # 0"});
  TDravGame g;
  g.NewGame(2, false, TOptRules::FromMask(0), 77);
  o.Serve({"start 77 2 0 0 1 60", "live " + std::to_string(g.Checksum()), "chat 2 Tomas hi"});
  o.h.TickUntil([&] { return false; }, 3000);
  o.link->QueueState(lsClosed, "reset");
  o.c.PollNet(50);
  for (int i = 0; givenUp && i < 100 && o.c.NeedsPoll(); ++i) {
    o.c.PollNet(30000);
    o.link->QueueState(lsClosed, "refused");
    o.c.PollNet(50);
  }
  o.c.PollNet(3000);  // a second try under way
}

TEST(OnlineScreens, LostConnectionPanelFitsAtEverySize) {
  for (const TSize size : {TSize{1100, 760}, TSize{640, 480}, TSize{2560, 1440}})
    for (const bool givenUp : {false, true}) {
      SCOPED_TRACE(std::to_string(size.W) + (givenUp ? " given up" : " trying"));
      Online o(size);
      LoseConnection(o, givenUp);
      ASSERT_TRUE(o.c.ConnectionLost());
      o.h.Frame();
      const TRectF p = o.c.LostPanelRect();
      EXPECT_EQ(o.h.RegionOf(acTryAgain) >= 0, givenUp);
      for (const TAction a : {TAction(acTryAgain), TAction(acLeaveLost)}) {
        if (o.h.RegionOf(a) < 0) continue;
        EXPECT_TRUE(Inside(o.Rect(a), p, 4)) << a.Kind;
        EXPECT_GT(CountNear(o.h, o.Rect(a), palette::Cream), 0) << "a caption";
      }
      // The words: red on the panel above the buttons, none beside it.
      const TRectF words = RectF(p.X, p.Y + 6, p.W, 0.55 * p.H);
      EXPECT_GT(CountNear(o.h, words, TitleRed), 40);
      for (const double x : {p.X - 6, p.X + p.W + 6})
        EXPECT_EQ(CountNear(o.h, RectF(x, p.Y, 2, p.H), TitleRed), 0);
      // The icon in the middle (the unread dot sits in a corner).
      const TRectF chat = o.Rect(acChat);
      const TRectF icon = RectF(chat.X + 0.4 * chat.W, chat.Y + 0.4 * chat.H, 0.2 * chat.W, 0.2 * chat.H);
      EXPECT_EQ(CountNear(o.h, icon, palette::Cream, 8), 0) << "the chat button greyed";
    }
}

// Not a check: the screens as PNG files for a person to look at.
TEST(OnlineScreens, SavesReviewShots) {
  const char* dir = std::getenv("VASKEL_SHOT_DIR");
  if (!dir || !*dir) GTEST_SKIP() << "VASKEL_SHOT_DIR is not set";
  QDir().mkpath(dir);
  for (const TSize size : {TSize{1100, 760}, TSize{600, 900}, TSize{440, 640}, TSize{640, 480}, TSize{2560, 1440}})
    for (const TSceneInfo& scene : Scenes) {
      Online o(size);
      o.Enter(scene.Scene);
      o.h.Frame();
      const std::string file = std::string(dir) + "/" + scene.Name + "-" + std::to_string(size.W) +
                               "x" + std::to_string(size.H) + ".png";
      EXPECT_TRUE(o.h.Image.save(QString::fromStdString(file))) << file;
    }
  for (const TSize size : {TSize{1100, 760}, TSize{640, 480}, TSize{2560, 1440}})
    for (const bool givenUp : {false, true}) {
      Online o(size);
      LoseConnection(o, givenUp);
      o.h.Frame();
      const std::string file = std::string(dir) + "/connection-" + (givenUp ? "given-up-" : "lost-") +
                               std::to_string(size.W) + "x" + std::to_string(size.H) + ".png";
      EXPECT_TRUE(o.h.Image.save(QString::fromStdString(file))) << file;
    }
}
