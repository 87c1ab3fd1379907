// Long names and long messages at the smallest, the design and a large
// window: every text drawn keeps inside the shape it is drawn on and inside
// the window. The frames are drawn through a surface that writes down where
// each text went, measured by the real fonts.
//
// With VASKEL_SHOT_DIR set, FitText.SavesReviewShots writes every screen at
// the three sizes as PNGs into that folder, for looking at them.
#include <gtest/gtest.h>

#include <QDir>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "FakeLink.h"
#include "RenderTestUtil.h"

using testutil::RenderHarness;

namespace {

struct TSize {
  int32_t W, H;
};
const TSize Sizes[] = {{640, 480}, {1100, 760}, {2560, 1440}};

std::string SizeName(TSize s) { return std::to_string(s.W) + "x" + std::to_string(s.H); }

// The widest letters, as long as a name may be.
const std::string Wide = "WWWWWWWWWWWWWW";
const std::string Long = "Bartholomewina";  // 14 letters of a likelier name

// Draws through a TLclGfx and writes down every text's rectangle (its
// width as measured, Size high around its middle, cut by the clip) and
// every filled shape, the boxes texts are drawn on.
class TRecordingGfx final : public TGfx {
public:
  struct TTextCall {
    std::string Text;
    TRectF Rect;
    // What it is drawn on: the last shape drawn under its anchor, or a
    // smaller region or area of the layout there.
    TRectF Box;
  };

  TRecordingGfx(TLclGfx& inner, std::vector<TRectF> areas) : G(inner), Areas(std::move(areas)) {}

  void FillRect(double x, double y, double w, double h, TColor color) override {
    Boxes.push_back(RectF(x, y, w, h));
    G.FillRect(x, y, w, h, color);
  }
  void FillRectAlpha(double x, double y, double w, double h, TColor color, double alpha) override {
    G.FillRectAlpha(x, y, w, h, color, alpha);
  }
  void FillRoundRect(double x, double y, double w, double h, double radius, TColor color) override {
    Boxes.push_back(RectF(x, y, w, h));
    G.FillRoundRect(x, y, w, h, radius, color);
  }
  void StrokeRoundRect(double x, double y, double w, double h, double radius, double width,
                       TColor color) override {
    G.StrokeRoundRect(x, y, w, h, radius, width, color);
  }
  void FillCircle(double cx, double cy, double r, TColor color) override { G.FillCircle(cx, cy, r, color); }
  void StrokeCircle(double cx, double cy, double r, double width, TColor color) override {
    G.StrokeCircle(cx, cy, r, width, color);
  }
  void Line(double x1, double y1, double x2, double y2, double width, TColor color) override {
    G.Line(x1, y1, x2, y2, width, color);
  }
  void FillPolygon(const TPointFArray& points, TColor color) override { G.FillPolygon(points, color); }
  void Text(double x, double y, const std::string& s, double size, TColor color, TTextAlign align,
            bool bold) override {
    const double w = G.TextWidth(s, size, bold);
    const double left = align == taLeft ? x : align == taCenter ? x - w / 2 : x - w;
    TRectF r = RectF(left, y - size / 2, w, size);
    if (Clipped) r = Intersect(r, Clip);
    Texts.push_back({s, r, BoxUnder(x, y)});
    G.Text(x, y, s, size, color, align, bold);
  }
  double TextWidth(const std::string& s, double size, bool bold) override {
    return G.TextWidth(s, size, bold);
  }
  void DrawCard(int32_t card, double x, double y, double w, double h) override { G.DrawCard(card, x, y, w, h); }
  void SetClip(double x, double y, double w, double h) override {
    Clip = RectF(x, y, w, h);
    Clipped = true;
    G.SetClip(x, y, w, h);
  }
  void ResetClip() override {
    Clipped = false;
    G.ResetClip();
  }

  std::vector<TTextCall> Texts;

private:
  static TRectF Intersect(const TRectF& a, const TRectF& b) {
    const double x0 = std::max(a.X, b.X), y0 = std::max(a.Y, b.Y);
    const double x1 = std::min(a.X + a.W, b.X + b.W), y1 = std::min(a.Y + a.H, b.Y + b.H);
    return RectF(x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0));
  }
  TRectF BoxUnder(double x, double y) const {
    TRectF best = RectF(-1e9, -1e9, 2e9, 2e9);
    for (auto it = Boxes.rbegin(); it != Boxes.rend(); ++it)
      if (PtInRectF(*it, x, y)) {
        best = *it;
        break;
      }
    for (const TRectF& a : Areas)
      if (PtInRectF(a, x, y) && a.W * a.H < best.W * best.H) best = a;
    return best;
  }

  TLclGfx& G;
  const std::vector<TRectF> Areas;
  std::vector<TRectF> Boxes;
  TRectF Clip;
  bool Clipped = false;
};

// Whole pixels: a font is set in whole pixel sizes.
bool Inside(const TRectF& in, const TRectF& out) {
  constexpr double Slack = 1;
  return in.X >= out.X - Slack && in.Y >= out.Y - Slack && in.X + in.W <= out.X + out.W + Slack &&
         in.Y + in.H <= out.Y + out.H + Slack;
}

std::string Show(const TRectF& r) {
  return "(" + std::to_string(int(r.X)) + "," + std::to_string(int(r.Y)) + " " + std::to_string(int(r.W)) +
         "x" + std::to_string(int(r.H)) + ")";
}

// A window's controller; online, the test plays the server's part.
class Window {
public:
  explicit Window(TSize size) : c(*h.Ctrl) {
    c.LinkFactory = FakeLinkFactory(link);
    h.Config.Write("settings.ini", "[online]\nname=" + Wide + "\n");
    h.Boot(size.W, size.H);
  }

  void Serve(std::initializer_list<std::string> lines) {
    if (link->State != lsOpen) link->QueueState(lsOpen);
    for (const std::string& l : lines) link->QueueLine(l);
    c.PollNet(50);
  }
  // In a room of four in teams, with a 30-second timer: seat 1 away, seat
  // 3 open to a computer; the user on seat 0, or watching with -1.
  void Room(int32_t seat, bool host) {
    c.DoAction(acOnline);
    c.DoAction(acQuick);
    const std::string me = seat < 0 ? " -1 0 -" : " 0 " + std::string(host ? "1" : "0") + " tok-a";
    Serve({"ok", "room KX7P" + me,
           "lobby 4 1 9 1 30 1 lobby +" + Wide + " ~" + Long + " +" + Wide + " _ 3"});
  }
  void Game() {
    Room(0, false);
    Serve({"start 1 4 1 0 1 30"});
    h.TickUntil([&] { return c.Mode() == mdPlaying && !c.Anim().Animating; }, 20000);
  }

  std::vector<TRecordingGfx::TTextCall> Record() {
    const TLayout& lay = c.Layout();
    std::vector<TRectF> boxes = {lay.Panel, lay.Title, lay.Info, lay.Hand, lay.Footer};
    for (int32_t i = 0; i < c.RegionCount(); ++i) boxes.push_back(c.GetRegion(i).Rect);
    h.Image = QImage(lay.Width, lay.Height, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&h.Image);
    h.Gfx.Canvas = &painter;
    TRecordingGfx rec(h.Gfx, boxes);
    Render(rec, c);
    h.Gfx.Canvas = nullptr;
    return rec.Texts;
  }

  RenderHarness h;
  TDravController& c;
  TFakeLink* link = nullptr;
};

struct TScene {
  const char* Name;
  std::function<void(Window&)> Enter;
  // A piece of text that must be drawn whole (not cut short); "" for none.
  const char* Whole;
};

const TScene Scenes[] = {
    {"seat-tags", [](Window& w) { w.Game(); }, ""},
    {"win-banner",
     [](Window& w) {
       w.Game();
       TGameBuilder(Peer::Game(w.c)).Over(true).Winner(1);
       w.h.TickUntil([&] { return w.c.Mode() == mdOver; }, 5000);
     },
     ""},
    {"sent-home",
     [](Window& w) {
       w.Game();
       TAnimState& a = Peer::Anim(w.c);
       a.Animating = a.Catching = true;
       a.Duration = 900;
       a.Elapsed = 300;
       a.CatchMarble = 4;
       a.CatchSeat = 1;
       a.CatchFrom = PointF(0, 300);
       a.CatchBanner = Long + " sends " + Wide + " back home";
     },
     ""},
    {"deal-banner",
     [](Window& w) {
       w.Game();
       Peer::Anim(w.c).DealBanner = 1000;
       Peer::Anim(w.c).DealSeat = 1;
     },
     ""},
    {"connection-error",
     [](Window& w) {
       w.c.DoAction(acOnline);
       w.c.DoAction(acCreate);
       w.link->QueueState(lsClosed,
                          "Cannot make a secure connection to " + Wide + ".example.org:8765 [203.0.113.9] "
                          "(handshake failed). A wss:// address needs a server that speaks TLS, which is "
                          "normally port 443 (try wss://" + Wide + ".example.org); the server's own port "
                          "(8765 unless it was changed) is plain: leave the wss:// off for it.");
       w.c.PollNet(50);
     },
     "off for it."},
    {"room-list",
     [](Window& w) {
       w.c.DoAction(acOnline);
       w.c.DoAction(acList);
       w.Serve({"ok", "rooms 2", "rl KX7P lobby 4 2 120 0 " + Wide, "rl QQ2D playing 3 3 0 1 " + Long});
     },
     ""},
    {"room-host", [](Window& w) { w.Room(0, true); }, ""},
    {"room-guest", [](Window& w) { w.Room(0, false); }, ""},
    {"room-watching", [](Window& w) { w.Room(-1, false); }, ""},
    {"menu-save-set-aside",
     [](Window& w) {
       w.h.Config.Write("save.txt", "not a game\n");
       w.c.Start();
     },
     "kept as save.txt.bad."},
};

}  // namespace

TEST(FitText, EveryTextKeepsInsideItsBoxAndTheWindow) {
  for (const TSize size : Sizes)
    for (const TScene& scene : Scenes) {
      SCOPED_TRACE(std::string(scene.Name) + " at " + SizeName(size));
      Window w(size);
      scene.Enter(w);
      const auto texts = w.Record();
      ASSERT_FALSE(texts.empty());
      std::string all;
      for (const auto& t : texts) {
        SCOPED_TRACE("\"" + t.Text + "\" " + Show(t.Rect) + " on " + Show(t.Box));
        EXPECT_TRUE(Inside(t.Rect, RectF(0, 0, size.W, size.H)));
        EXPECT_TRUE(Inside(t.Rect, t.Box));
        all += t.Text + " ";
      }
      if (*scene.Whole) {
        EXPECT_NE(all.find(scene.Whole), std::string::npos) << all;
      }
    }
}

// The rule itself: a text is drawn as it is while it fits, shrunk down to
// the floor, then wrapped, and cut with an ellipsis only as the last resort.
TEST(FitText, ShrinksThenWrapsThenCuts) {
  RenderHarness h;
  TLclGfx& g = h.Gfx;
  const std::string words = "the quick brown fox jumps over the lazy dog";
  const double full = g.TextWidth(words, 20, false);
  const struct {
    const char* Name;
    double Width, Height;
    bool Shrunk, Wrapped, Cut;
  } cases[] = {
      {"fits", full + 1, 30, false, false, false},
      {"a little wide", 0.8 * full, 30, true, false, false},
      {"too wide for the floor, many lines high", 0.3 * full, 200, false, true, false},
      {"too wide and one line high", 0.3 * full, 20, true, false, true},
      {"too much even wrapped", 0.2 * full, 32, true, true, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    const TFitted f = FitText(g, words, 20, false, k.Width, k.Height);
    EXPECT_EQ(f.Size < 20, k.Shrunk) << f.Size;
    EXPECT_GE(f.Size, std::max(MinTextSize, MinTextShare * 20));
    EXPECT_EQ(f.Lines.size() > 1, k.Wrapped) << f.Lines.size();
    const std::string& last = f.Lines.back();
    EXPECT_EQ(last.size() >= 3 && last.substr(last.size() - 3) == Ellipsis, k.Cut) << last;
    EXPECT_LE(LineSpacing * f.Size * static_cast<double>(f.Lines.size()), std::max(k.Height, LineSpacing * f.Size));
    for (const std::string& l : f.Lines) EXPECT_LE(g.TextWidth(l, f.Size, false), k.Width) << l;
  }
  // Fitted once: drawing it again measures nothing new.
  const int made = g.TextLayoutCount();
  FitText(g, words, 20, false, 0.2 * full, 32);
  EXPECT_EQ(g.TextLayoutCount(), made);
}

// Not a check: every screen at the three sizes as PNG files for a person
// to look at, with long names.
TEST(FitText, SavesReviewShots) {
  const char* dir = std::getenv("VASKEL_SHOT_DIR");
  if (!dir || !*dir) GTEST_SKIP() << "VASKEL_SHOT_DIR is not set";
  QDir().mkpath(dir);
  std::vector<TScene> scenes(std::begin(Scenes), std::end(Scenes));
  scenes.push_back({"menu", [](Window&) {}, ""});
  scenes.push_back({"connect", [](Window& w) { w.c.DoAction(acOnline); }, ""});
  scenes.push_back({"rules", [](Window& w) { w.c.DoAction(acRules); }, ""});
  scenes.push_back({"game-chat",
                    [](Window& w) {
                      w.Game();
                      for (int i = 0; i < 12; ++i)
                        w.c.AddChatLine(i % 4, i % 2 ? Long : Wide,
                                        "line " + std::to_string(i) + ": good luck, and a long word or two");
                      w.c.DoAction(acChat);
                      w.c.ScrollChat(3);
                      w.c.AddChatLine(2, Wide, "one more");
                    },
                    ""});
  for (const TSize size : Sizes)
    for (const TScene& scene : scenes) {
      Window w(size);
      scene.Enter(w);
      w.h.Frame();
      const std::string file = std::string(dir) + "/fit-" + scene.Name + "-" + SizeName(size) + ".png";
      EXPECT_TRUE(w.h.Image.save(QString::fromStdString(file))) << file;
    }
}
