// The chat as the player sees it, over the room and over the online table:
// a controller taken into a room through a scripted link (no network), its
// frames drawn offscreen and read back. The ticker keeps to its rectangle
// with the newest row at the bottom; the open panel shades the window and
// shows the newest rows; whatever people type (words longer than a row,
// right-to-left scripts, emoji, stacked marks) stays inside the panel's text
// area and the ticker's rows.
//
// With VASKEL_SHOT_DIR set, ChatDrawing.SavesReviewShots writes each scene
// as a PNG into that folder, for looking at them.
#include <gtest/gtest.h>

#include <QDir>
#include <cmath>
#include <cstdlib>
#include <functional>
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

constexpr TColor PanelFace = palette::Parchment;
constexpr TColor TickerFace = palette::Slate;
constexpr TColor Ink = palette::Ink;
constexpr TColor QuietInk = palette::QuietInk;
constexpr TColor NoSeatGrey = palette::Grey;
constexpr TColor Shade = palette::Shade;

struct TSize {
  int32_t W, H;
};
// The design size, a portrait window, and one lower than 480 pixels (two
// message rows, four phrase columns).
const TSize Sizes[] = {{1100, 760}, {600, 900}, {800, 460}};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// What people may send: a word far longer than any row, right-to-left
// scripts alone and mixed with numbers and Latin, emoji with skin tones and
// joiners, and letters buried under combining marks.
std::vector<std::string> HostileTexts() {
  return {
      Repeat("W", 300),
      "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD9\x83\xD9\x85 \xD9\x81\xD9\x8A "
      "\xD8\xA7\xD9\x84\xD9\x84\xD8\xB9\xD8\xA8\xD8\xA9 " +
          Repeat("\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", 40),
      "ok \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 123 \xD7\x9E\xD7\xA9\xD7\x97\xD7\xA7 "
      "\xD7\x98\xD7\x95\xD7\x91 end " +
          Repeat("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", 50),
      Repeat("\xF0\x9F\x8E\xB2\xF0\x9F\x8E\x89", 40) +
          " \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD "
          "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
      Repeat("a" + Repeat("\xCC\x81\xCC\xA7\xCD\x82\xCC\xB0", 6), 40),
      Repeat("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 30) +
          Repeat("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 20),
  };
}

// A window's controller in room ABCD as Ann on seat 0, Bob on seat 1; the
// tests play the server's part.
class ChatWindow {
public:
  ChatWindow(TSize size, bool inGame) : c(*h.Ctrl) {
    c.LinkFactory = FakeLinkFactory(link);
    h.Config.Write("settings.ini", "[online]\nname=Ann\n");
    h.Boot(size.W, size.H);
    c.DoAction(acOnline);
    c.DoAction(acCreate);
    Serve({"ok", "room ABCD 0 1 tok", "lobby 4 0 0 1 0 0 lobby +Ann +Bob _ _ 0"});
    if (!inGame) return;
    TDravGame game;
    game.NewGame(4, false, TOptRules{}, 5);
    Serve({"start 5 4 0 0 1 0", "live " + std::to_string(game.Checksum())});
    // Past the deal, with nothing moving.
    h.TickUntil([&] { return !c.Anim().Animating && c.Anim().DealBanner <= 0; }, 20000);
  }

  // The server's lines, read at the next network poll.
  void Serve(std::initializer_list<std::string> lines) {
    if (link->State != lsOpen) link->QueueState(lsOpen);
    for (const std::string& l : lines) link->QueueLine(l);
    c.PollNet(50);
  }
  void Say(int32_t seat, const std::string& name, const std::string& text) {
    Serve({"chat " + std::to_string(seat) + " " + name + " " + text});
  }
  void OpenPanel() { c.DoAction(acChat); }
  // The lines leave the ticker.
  void AgeLines() { c.TickChat(10000); }

  RenderHarness h;
  TDravController& c;
  TFakeLink* link = nullptr;
};

std::string SizeName(TSize s) { return std::to_string(s.W) + "x" + std::to_string(s.H); }

// Pixels of the last frame inside r, clipped to the image.
template <class Fn>
void ForPixels(const RenderHarness& h, const TRectF& r, Fn fn) {
  const int x0 = std::max(0, static_cast<int>(std::floor(r.X)));
  const int y0 = std::max(0, static_cast<int>(std::floor(r.Y)));
  const int x1 = std::min(h.Image.width(), static_cast<int>(std::ceil(r.X + r.W)));
  const int y1 = std::min(h.Image.height(), static_cast<int>(std::ceil(r.Y + r.H)));
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) fn(x, y, h.At(x, y));
}

int CountNear(const RenderHarness& h, const TRectF& r, TColor colour, int tolerance = 24) {
  int n = 0;
  ForPixels(h, r, [&](int, int, TColor c) { n += ColourDistance(c, colour) <= tolerance; });
  return n;
}

int Luma(TColor c) { return 3 * ((c >> 16) & 255) + 6 * ((c >> 8) & 255) + (c & 255); }

TColor Darkest(const RenderHarness& h, const TRectF& r) {
  TColor best = 0xFFFFFF;
  ForPixels(h, r, [&](int, int, TColor c) { best = Luma(c) < Luma(best) ? c : best; });
  return best;
}

// The box around every pixel in r that is not the given face.
TRectF InkBox(const RenderHarness& h, const TRectF& r, TColor face) {
  double x0 = 1e9, y0 = 1e9, x1 = -1, y1 = -1;
  ForPixels(h, r, [&](int x, int y, TColor c) {
    if (c == face) return;
    x0 = std::min<double>(x0, x);
    y0 = std::min<double>(y0, y);
    x1 = std::max<double>(x1, x);
    y1 = std::max<double>(y1, y);
  });
  return x1 < 0 ? RectF(0, 0, 0, 0) : RectF(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

bool Inside(const TRectF& r, int x, int y) {
  return x >= r.X && y >= r.Y && x < r.X + r.W && y < r.Y + r.H;
}

TRectF Grow(const TRectF& r, double d) { return RectF(r.X - d, r.Y - d, r.W + 2 * d, r.H + 2 * d); }

// The pixels in which two frames of the same size differ, as a box
// (W = 0 when they do not differ).
TRectF DifferenceBox(const QImage& a, const QImage& b) {
  int x0 = a.width(), y0 = a.height(), x1 = -1, y1 = -1;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
  return x1 < 0 ? RectF(0, 0, 0, 0) : RectF(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

bool Within(const TRectF& inner, const TRectF& outer) {
  return inner.W == 0 ||
         (inner.X >= outer.X && inner.Y >= outer.Y && inner.X + inner.W <= outer.X + outer.W &&
          inner.Y + inner.H <= outer.Y + outer.H);
}

::testing::AssertionResult Near(TColor actual, TColor expected, int tolerance) {
  if (ColourDistance(actual, expected) <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hex << "got #" << actual << ", wanted #" << expected
                                       << std::dec << " within " << tolerance;
}

// A character drawn as part of the one before it.
bool Attached(uint cp) {
  const QChar::Category k = QChar::category(char32_t(cp));
  return k == QChar::Mark_NonSpacing || k == QChar::Mark_Enclosing ||
         k == QChar::Mark_SpacingCombining || cp == 0x200D || (cp >= 0x1F3FB && cp <= 0x1F3FF);
}

TColor SeatColour(int32_t seat) { return seat >= 0 && seat < 4 ? SeatLight[seat] : NoSeatGrey; }

// Whether a speaker's dot of this colour lies at the left end of a row.
bool DotAt(const RenderHarness& h, double x, double rowTop, double rowH, TColor colour) {
  return CountNear(h, RectF(x, rowTop, 0.8 * rowH, rowH), colour, 10) > 12;
}

}  // namespace

// Lines from seats 0, 1, 2 and 3 and from a watcher: the three newest show,
// oldest at the top, the watcher's last with a grey dot. A line wrapping
// into several rows shows only its rows that fit among the newest three:
// its continuation row has no dot. Everything the ticker draws lies in its
// rectangle, over the room and over the table alike.
TEST(ChatDrawing, TickerShowsTheNewestThreeRowsInsideItsRectangle) {
  const std::string longText =
      "a line long enough to wrap onto a second row of the ticker even in the widest window, "
      "so that only its end shows among the newest rows";
  constexpr TColor NoRow = 1;
  const struct {
    const char* Name;
    std::vector<int32_t> Seats;  // of the lines, oldest first
    bool LongThirdNewest;
    std::vector<TColor> Dots;  // of the three rows, top to bottom; 0: no dot
  } cases[] = {
      {"five lines", {0, 1, 2, 3, -1}, false, {SeatLight[2], SeatLight[3], NoSeatGrey}},
      {"a long line", {0, 1, 2, 3, -1}, true, {0, SeatLight[3], NoSeatGrey}},
      {"two lines", {3, -1}, false, {NoRow, SeatLight[3], NoSeatGrey}},
  };
  for (const bool inGame : {false, true})
    for (const TSize size : Sizes)
      for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.Name) + (inGame ? " at the table " : " in the room ") +
                     SizeName(size));
        ChatWindow w(size, inGame);
        const QImage before = w.h.Frame();
        for (size_t i = 0; i < k.Seats.size(); ++i) {
          const bool longOne = k.LongThirdNewest && i + 3 == k.Seats.size();
          w.c.AddChatLine(k.Seats[i], "P" + std::to_string(i), longOne ? longText : "hi there");
        }
        w.h.Frame();
        const TRectF t = w.c.RecentRect();
        EXPECT_TRUE(Within(DifferenceBox(before, w.h.Image), t));
        const double rowH = t.H / 3;
        for (int row = 0; row < 3; ++row) {
          SCOPED_TRACE("row " + std::to_string(row));
          const double top = t.Y + row * rowH;
          const TColor dot = k.Dots[static_cast<size_t>(row)];
          int strip = 0;
          ForPixels(w.h, RectF(t.X, top, rowH, rowH), [&](int x, int y, TColor col) {
            strip += col == TickerFace && before.pixel(x, y) != w.h.Image.pixel(x, y);
          });
          EXPECT_EQ(strip > 50, dot != NoRow) << strip;
          for (const int32_t s : {0, 1, 2, 3, -1}) {
            const TColor colour = SeatColour(s);
            EXPECT_EQ(DotAt(w.h, t.X, top, rowH, colour), colour == dot) << "seat " << s;
          }
        }
      }
}

// Every row a word longer than the row is cut into fits the room the row
// leaves after the name, only the first carries the name, and no character
// is lost, split or parted from its marks on the way.
TEST(ChatDrawing, LongWordsAreCutIntoRowsThatFit) {
  RenderHarness h;
  QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  h.Gfx.Canvas = &painter;
  std::vector<std::string> texts = HostileTexts();
  texts.push_back(Repeat("x", 60));
  const double size = 13;
  for (const double width : {160.0, 230.0, 480.0})
    for (const std::string& text : texts) {
      SCOPED_TRACE(text.substr(0, 12) + " in " + std::to_string(width));
      const TChatLine line{1, "Bob", text, 0};
      TChatRows rows;
      BuildChatRows(h.Gfx, line, rows, size, width);
      ASSERT_FALSE(rows.empty());
      const double room = width - h.Gfx.TextWidth("Bob: ", size, true);
      std::string joined;
      for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].First, i == 0);
        EXPECT_EQ(rows[i].Seat, 1);
        EXPECT_LE(h.Gfx.TextWidth(rows[i].Text, size, false), room) << rows[i].Text;
        // Whole characters: its bytes are valid UTF-8, it starts with no
        // mark, skin tone or joiner and ends with no joiner.
        const QString q = QString::fromUtf8(rows[i].Text.data(), qsizetype(rows[i].Text.size()));
        EXPECT_EQ(q.toUtf8().toStdString(), rows[i].Text);
        const QList<uint> cps = q.toUcs4();
        ASSERT_FALSE(cps.isEmpty());
        EXPECT_FALSE(Attached(cps.front())) << rows[i].Text;
        EXPECT_NE(cps.back(), 0x200Du) << rows[i].Text;
        for (const char ch : rows[i].Text)
          if (ch != ' ') joined += ch;
      }
      std::string want;
      for (const char ch : text)
        if (ch != ' ') want += ch;
      EXPECT_EQ(joined, want);
    }
  // The 60-character word in a narrow ticker takes several rows.
  TChatRows rows;
  BuildChatRows(h.Gfx, TChatLine{1, "Bob", Repeat("x", 60), 0}, rows, size, 160);
  EXPECT_GE(rows.size(), 2u);
  h.Gfx.Canvas = nullptr;
}

// The open panel: the window around it is shaded, nothing from beneath
// shows on it, and its text area holds "Nothing said yet." until somebody
// speaks, then the newest rows in order, as many as fit.
TEST(ChatDrawing, OpenPanelShadesTheWindowAndShowsTheNewestRows) {
  for (const bool inGame : {false, true})
    for (const TSize size : Sizes) {
      SCOPED_TRACE(std::string(inGame ? "at the table " : "in the room ") + SizeName(size));
      ChatWindow w(size, inGame);
      const QImage closed = w.h.Frame();
      w.OpenPanel();
      ASSERT_TRUE(w.c.Chat().Open);
      w.h.Frame();
      const TRectF p = w.c.Chat().PanelRect, l = w.c.Chat().TextRect;
      const int32_t k = w.c.Chat().Rows;
      // Two rows in a low window, four at the design size, more in a tall one.
      if (size.H <= 760)
        EXPECT_EQ(k, size.H < 480 ? 2 : 4);
      else
        EXPECT_GT(k, 4);

      // Shaded around the panel: the window's corners, and in game the
      // side panel's first button, whose face the panel does not cover.
      std::vector<TPointF> outside = {{2, 2}, {size.W - 3.0, 2}};
      if (inGame) {
        const TRectF& b = w.c.GetRegion(0).Rect;
        outside.push_back({b.X + 3, b.Y + b.H / 2});
      }
      for (const TPointF q : outside) {
        SCOPED_TRACE(std::to_string(q.X) + "," + std::to_string(q.Y));
        if (Inside(p, int(q.X), int(q.Y))) continue;
        const TColor under = closed.pixel(int(q.X), int(q.Y)) & 0xFFFFFF;
        EXPECT_TRUE(Near(w.h.At(q.X, q.Y), Blend(under, Shade, 0.45), 3));
      }

      // Nothing of the screen beneath on the panel's face: every pixel
      // clear of the edge, the title, the text area and the panel's own
      // buttons is face.
      const double band = std::clamp(3 * w.c.Layout().Font, 28.0, 40.0);
      int stray = 0;
      ForPixels(w.h, Grow(p, -12), [&](int x, int y, TColor col) {
        if (y < p.Y + band + 4 || Inside(Grow(l, 2), x, y)) return;
        for (int32_t i = 0; i < w.c.RegionCount(); ++i) {
          const TRegion& r = w.c.GetRegion(i);
          if (IsChatPanelAction(r.Action.Kind) && Inside(Grow(r.Rect, 2), x, y)) return;
        }
        stray += col != PanelFace;
      });
      EXPECT_EQ(stray, 0);

      // Empty: the quiet words, centred in the text area.
      const TRectF words = InkBox(w.h, l, PanelFace);
      EXPECT_GT(words.W, 0);
      EXPECT_NEAR(words.X + words.W / 2, l.X + l.W / 2, 3);
      EXPECT_NEAR(words.Y + words.H / 2, l.Y + l.H / 2, 3);
      EXPECT_TRUE(Near(Darkest(w.h, l), QuietInk, 12));

      // A long conversation: the last k lines, one row each, in order.
      for (int32_t i = 0; i < 12; ++i) w.c.AddChatLine(i % 5 - 1, "P" + std::to_string(i), "hello");
      w.h.Frame();
      const double rowH = l.H / k;
      for (int32_t row = 0; row < k; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        const int32_t line = 12 - k + row;
        const double top = l.Y + row * rowH;
        EXPECT_TRUE(DotAt(w.h, l.X, top, rowH, SeatColour(line % 5 - 1)));
        EXPECT_TRUE(Near(Darkest(w.h, RectF(l.X, top, l.W, rowH)), Ink, 24));
      }
    }
}

// Whatever the text, the panel draws no ink just outside its text area,
// and the ticker none outside its rectangle.
TEST(ChatDrawing, HostileTextsStayInsideThePanelAndTheTicker) {
  for (const bool inGame : {false, true})
    for (const TSize size : Sizes)
      for (const std::string& text : HostileTexts()) {
        SCOPED_TRACE(text.substr(0, 12) + (inGame ? " at the table " : " in the room ") +
                     SizeName(size));
        ChatWindow w(size, inGame);
        const QImage before = w.h.Frame();
        // As a name too: the server lets any characters through there.
        w.c.AddChatLine(1, "Bob", text);
        w.c.AddChatLine(-1, text.substr(0, 20), text);
        w.c.AddChatLine(2, "Cy", text);
        w.h.Frame();
        EXPECT_TRUE(Within(DifferenceBox(before, w.h.Image), w.c.RecentRect()));

        w.OpenPanel();
        w.h.Frame();
        const TRectF l = w.c.Chat().TextRect;
        const TRectF ring[] = {RectF(l.X - 4, l.Y - 4, l.W + 8, 4),
                               RectF(l.X - 4, l.Y + l.H, l.W + 8, 4), RectF(l.X - 4, l.Y, 4, l.H),
                               RectF(l.X + l.W, l.Y, 4, l.H)};
        for (const TRectF& r : ring) {
          int ink = 0;
          ForPixels(w.h, r, [&](int, int, TColor col) { ink += col != PanelFace; });
          EXPECT_EQ(ink, 0);
        }
        EXPECT_GT(CountNear(w.h, l, Ink, 60), 50);
      }
}

// The block picker shows its help where the conversation was.
TEST(ChatDrawing, BlockPickerShowsItsHelpInTheTextArea) {
  for (const TSize size : Sizes) {
    SCOPED_TRACE(SizeName(size));
    ChatWindow w(size, false);
    w.OpenPanel();
    w.c.DoAction(acChatBlock);
    ASSERT_TRUE(w.c.Chat().BlockPicker);
    w.h.Frame();
    const TRectF l = w.c.Chat().TextRect;
    EXPECT_GT(CountNear(w.h, l, Ink, 40), 100);
    // From its left edge, not centred as the empty conversation's words.
    EXPECT_LT(InkBox(w.h, l, PanelFace).X, l.X + 4);
  }
}

// Not a check: the chat's scenes as PNG files for a person to look at.
TEST(ChatDrawing, SavesReviewShots) {
  const char* dir = std::getenv("VASKEL_SHOT_DIR");
  if (!dir || !*dir) GTEST_SKIP() << "VASKEL_SHOT_DIR is not set";
  QDir().mkpath(dir);
  const auto talk = [](ChatWindow& w) {
    w.Say(1, "Bob", "hello there");
    w.Say(-1, "Zoe", "good luck both, I am watching");
    w.Say(0, "Ann", "thanks! anyone up for a rematch after this one, same seats and no timer?");
  };
  const auto longTalk = [&](ChatWindow& w) {
    w.Say(1, "Bob", "first line of the evening");
    w.Say(0, "Ann", "Good game!");
    w.c.SystemChatLine("Cy is blocked: you will not see what they say.");
    talk(w);
  };
  const struct {
    const char* Name;
    bool InGame;
    std::function<void(ChatWindow&)> Setup;
  } scenes[] = {
      {"ticker-room", false, talk},
      {"ticker-table", true, talk},
      {"panel-empty", false, [](ChatWindow& w) { w.OpenPanel(); }},
      {"panel-room", false,
       [&](ChatWindow& w) {
         longTalk(w);
         w.OpenPanel();
       }},
      {"panel-table", true,
       [&](ChatWindow& w) {
         longTalk(w);
         w.OpenPanel();
       }},
      {"block-picker", false,
       [&](ChatWindow& w) {
         talk(w);
         w.OpenPanel();
         w.c.DoAction(acChatBlock);
       }},
      {"hostile-ticker", true,
       [](ChatWindow& w) {
         const auto t = HostileTexts();
         w.c.AddChatLine(1, "Bob", t[1]);
         w.c.AddChatLine(-1, "Zoe", t[3]);
         w.c.AddChatLine(2, "Cy", t[4]);
       }},
      {"rtl-panel", true,
       [](ChatWindow& w) {
         const auto t = HostileTexts();
         w.c.AddChatLine(1, "Bob", t[1]);
         w.c.AddChatLine(3, "Dana",
                         "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD9\x83\xD9\x85 "
                         "\xD9\x81\xD9\x8A \xD8\xA7\xD9\x84\xD9\x84\xD8\xB9\xD8\xA8\xD8\xA9");
         w.c.AddChatLine(-1, "Zoe",
                         "ok \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 123 \xD7\x9E\xD7\xA9\xD7\x97\xD7\xA7 "
                         "\xD7\x98\xD7\x95\xD7\x91 end");
         w.OpenPanel();
       }},
      {"hostile-panel", false,
       [](ChatWindow& w) {
         for (const std::string& t : HostileTexts()) w.c.AddChatLine(1, "Bob", t);
         w.OpenPanel();
       }},
  };
  for (const TSize size : {TSize{1100, 760}, TSize{600, 900}, TSize{800, 460}, TSize{440, 640}})
    for (const auto& scene : scenes) {
      ChatWindow w(size, scene.InGame);
      scene.Setup(w);
      w.h.Frame();
      const std::string file =
          std::string(dir) + "/chat-" + scene.Name + "-" + SizeName(size) + ".png";
      EXPECT_TRUE(w.h.Image.save(QString::fromStdString(file))) << file;
    }
}
