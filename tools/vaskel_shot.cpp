// vaskel-shot: draws the program's own frames offscreen, for the README's
// screenshot and for measuring a whole game's memory and drawing time
// without a display.
//
//   vaskel-shot OUT.png [--size WxH] [--seed S] [--turns N]
//   vaskel-shot --play [--size WxH] [--seed S]     (a whole game, every frame drawn)
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "DravController.h"
#include "DravRender.h"
#include "LclGfx.h"

namespace {

struct TShotOptions {
  std::string Out;
  int Width = 1100, Height = 760;
  int32_t Seed = 20261217;
  int Turns = 9;
  bool Play = false;
};

class TShooter {
public:
  explicit TShooter(const TShotOptions& o) : FOpts(o) {
    FCtl.OnSound = [](TSoundKind) {};  // shows the sound button; plays nothing
    FCtl.Resize(o.Width, o.Height);
    FCtl.Start();
    FCtl.FLocalGame->Quiet = false;
    FCtl.FLocalGame->NewGame(4, false, TOptRules{}, o.Seed);
    RngSeed(FCtl.FRng, o.Seed);
    FCtl.BeginPlay();
  }

  // Lets time pass until the user is asked to act (or the game ends).
  void UntilUsersTurn(bool drawEveryFrame) {
    for (int i = 0; i < 200000 && !FCtl.FGame->Over; ++i) {
      if (FCtl.CanAct() && FCtl.FAwaitInput) return;
      FCtl.Tick(16);
      if (drawEveryFrame) {
        Draw();
        FGfx.WarmOneFace();  // as the window does between frames
      }
    }
  }

  // The user's move as the hint would choose it, or a discard.
  void PlayUserTurn() {
    if (FCtl.FGame->Await) {
      FCtl.CardClick(0);
      FCtl.CardClick(0);
      return;
    }
    FCtl.Hint();
    if (FCtl.FHintMove >= 0) FCtl.PlayUserMove(FCtl.FHintMove);
  }

  const QImage& Draw() {
    if (FImage.size() != QSize(FOpts.Width, FOpts.Height))
      FImage = QImage(FOpts.Width, FOpts.Height, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&FImage);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    FGfx.Canvas = &painter;
    const auto t0 = std::chrono::steady_clock::now();
    Render(FGfx, FCtl);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (FFrames > 0) FWorstLaterMs = std::max(FWorstLaterMs, ms);
    FWorstMs = std::max(FWorstMs, ms);
    ++FFrames;
    FGfx.Canvas = nullptr;
    return FImage;
  }

  TDravController FCtl;
  TLclGfx FGfx;
  QImage FImage;
  TShotOptions FOpts;
  double FWorstMs = 0;
  double FWorstLaterMs = 0;  // after the first frame, which loads fonts and faces
  long FFrames = 0;
};

bool ParseArgs(int argc, char** argv, TShotOptions& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--play") {
      o.Play = true;
    } else if (a == "--size" && more) {
      if (std::sscanf(argv[++i], "%dx%d", &o.Width, &o.Height) != 2) return false;
    } else if (a == "--seed" && more) {
      o.Seed = std::atoi(argv[++i]);
    } else if (a == "--turns" && more) {
      o.Turns = std::atoi(argv[++i]);
    } else if (!a.empty() && a[0] != '-' && o.Out.empty()) {
      o.Out = a;
    } else {
      return false;
    }
  }
  return o.Play || !o.Out.empty();
}

}  // namespace

int main(int argc, char** argv) {
  TShotOptions opts;
  if (!ParseArgs(argc, argv, opts)) {
    std::fprintf(stderr,
                 "usage: vaskel-shot OUT.png [--size WxH] [--seed S] [--turns N]\n"
                 "       vaskel-shot --play [--size WxH] [--seed S]\n");
    return 2;
  }
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  TShooter shot(opts);
  if (opts.Play) {
    while (!shot.FCtl.FGame->Over) {
      shot.UntilUsersTurn(true);
      if (!shot.FCtl.FGame->Over) shot.PlayUserTurn();
    }
    std::printf("frames %ld, slowest frame %.2f ms, slowest after the first %.2f ms, winner %d\n",
                shot.FFrames, shot.FWorstMs, shot.FWorstLaterMs, shot.FCtl.FGame->Winner);
    return 0;
  }
  for (int t = 0; t < opts.Turns && !shot.FCtl.FGame->Over; ++t) {
    shot.UntilUsersTurn(false);
    shot.PlayUserTurn();
  }
  shot.UntilUsersTurn(false);
  // Show a choice in progress: the hinted card, its marble and the spots.
  if (!shot.FCtl.FGame->Await) shot.FCtl.Hint();
  return shot.Draw().save(QString::fromStdString(opts.Out)) ? 0 : 1;
}
