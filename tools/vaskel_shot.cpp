// vaskel-shot: draws the program's own frames offscreen, for the README's
// screenshot and for measuring a whole game's memory and drawing time
// without a display.
//
//   vaskel-shot OUT.png [--size WxH] [--seed S] [--turns N]
//   vaskel-shot --play [--size WxH] [--seed S] [--slow MS]   (a whole game, every frame drawn)
//
// --play prepares the first frame as the window does before it shows, then
// reports the first frame's time, the slowest and the 99th percentile of the
// rest (in wall time, and in CPU time, which other programs on a busy
// machine do not inflate), what the slowest one had to make, the caches'
// bytes and the peak memory (VmHWM). Noise shows in single frames: take the
// median of a few runs.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "DravController.h"
#include "DravRender.h"
#include "LclGfx.h"

namespace {

double MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// On a shared machine a frame's wall time also counts the moments other
// programs held the core; the drawing thread's own CPU time does not.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct TShotOptions {
  std::string Out;
  int Width = 1100, Height = 760;
  int32_t Seed = 20261217;
  int Turns = 9;
  bool Play = false;
  double SlowMs = 0;  // frames slower than this are listed as they come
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

  // What the window does before it shows: the first frame drawn once and
  // the faces of the card sizes in use made, here before any frame is timed.
  void Prepare() {
    const auto t0 = std::chrono::steady_clock::now();
    SizeImage();
    FGfx.ExpectCardSize(FCtl.FLayout.CardW, FCtl.FLayout.CardH, 1.0);
    FGfx.Prepare(FImage, [this](TGfx& g) { Render(g, FCtl); });
    FPrepareMs = MsSince(t0);
  }

  void SizeImage() {
    if (FImage.size() != QSize(FOpts.Width, FOpts.Height))
      FImage = QImage(FOpts.Width, FOpts.Height, QImage::Format_ARGB32_Premultiplied);
  }

  const QImage& Draw() {
    SizeImage();
    const TWork before = Work();
    QPainter painter(&FImage);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    FGfx.Canvas = &painter;
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = ThreadCpuMs();
    Render(FGfx, FCtl);
    const double ms = MsSince(t0);
    FFrameCpuMs.push_back(ThreadCpuMs() - cpu0);
    const TWork work = Work() - before;
    if (FFrameMs.size() > 0 && ms > FSlowest) {
      FSlowest = ms;
      FSlowestFrame = FFrameMs.size();
      FSlowestWork = work;
    }
    if (FOpts.SlowMs > 0 && ms > FOpts.SlowMs)
      std::printf("frame %zu: %.2f ms (CPU %.2f), %d faces, %d sprites, %d strings\n",
                  FFrameMs.size(), ms, FFrameCpuMs.back(), work.Faces, work.Sprites, work.Texts);
    FFrameMs.push_back(ms);
    FGfx.Canvas = nullptr;
    return FImage;
  }

  // The costly work a frame can do, to tell why the slowest one was slow.
  struct TWork {
    int Faces = 0, Sprites = 0, Texts = 0;
    TWork operator-(const TWork& o) const {
      return {Faces - o.Faces, Sprites - o.Sprites, Texts - o.Texts};
    }
  };
  TWork Work() const {
    return {FGfx.ScaledFaceCount(), FGfx.SpriteCount(), FGfx.TextLayoutCount()};
  }

  TDravController FCtl;
  TLclGfx FGfx;
  QImage FImage;
  TShotOptions FOpts;
  double FPrepareMs = 0;
  std::vector<double> FFrameMs;  // every frame's drawing time, in order
  std::vector<double> FFrameCpuMs;
  double FSlowest = 0;            // after the first frame
  size_t FSlowestFrame = 0;
  TWork FSlowestWork;
};

// The process's peak resident memory in MB (VmHWM), or -1 where unknown.
double PeakMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return -1;
}

// The figures of a whole drawn game: the first frame apart, since it is the
// one a user waits for at start, then the worst and the 99th percentile of
// the rest, in wall time and in the drawing thread's CPU time.
void ReportTimes(const char* what, const std::vector<double>& ms) {
  std::vector<double> later(ms.begin() + 1, ms.end());
  std::sort(later.begin(), later.end());
  const auto at = [&](double q) {
    if (later.empty()) return 0.0;
    return later[std::min(later.size() - 1, static_cast<size_t>(q * later.size()))];
  };
  std::printf("%s: first frame %.2f ms, slowest after the first %.2f ms, p99 %.2f ms, "
              "median %.2f ms\n",
              what, ms.front(), later.empty() ? 0.0 : later.back(), at(0.99), at(0.5));
}

void ReportPlay(const TShooter& shot) {
  if (shot.FFrameMs.empty()) return;
  std::printf("size %dx%d, frames %zu, winner %d\n", shot.FOpts.Width, shot.FOpts.Height,
              shot.FFrameMs.size(), shot.FCtl.FGame->Winner);
  std::printf("prepared before the first frame in %.0f ms\n", shot.FPrepareMs);
  ReportTimes("wall", shot.FFrameMs);
  ReportTimes("CPU ", shot.FFrameCpuMs);
  std::printf("slowest: frame %zu, which resampled %d faces, drew %d sprites, laid out %d "
              "strings\n",
              shot.FSlowestFrame, shot.FSlowestWork.Faces, shot.FSlowestWork.Sprites,
              shot.FSlowestWork.Texts);
  const auto cache = [](const char* name, const TLclGfx::TCacheUse& u) {
    std::printf("%s cache %.1f of %.1f MB, %zu entries\n", name, u.Bytes / 1048576.0,
                u.Budget / 1048576.0, u.Count);
  };
  cache("face", shot.FGfx.FaceCache());
  cache("sprite", shot.FGfx.SpriteCache());
  cache("text", shot.FGfx.TextCache());
  std::printf("peak memory (VmHWM) %.1f MB\n", PeakMegabytes());
}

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
    } else if (a == "--slow" && more) {
      o.SlowMs = std::atof(argv[++i]);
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
  const bool help =
      argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
  if (help || !ParseArgs(argc, argv, opts)) {
    std::fprintf(help ? stdout : stderr,
                 "usage: vaskel-shot OUT.png [--size WxH] [--seed S] [--turns N]\n"
                 "       vaskel-shot --play [--size WxH] [--seed S] [--slow MS]\n"
                 "--play draws a whole game (1100x760 unless --size) and reports the first\n"
                 "frame, the slowest and 99th percentile of the others, and peak memory;\n"
                 "--slow lists every frame slower than MS with what it had to make.\n");
    return help ? 0 : 2;
  }
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  TShooter shot(opts);
  if (opts.Play) {
    shot.Prepare();
    while (!shot.FCtl.FGame->Over) {
      shot.UntilUsersTurn(true);
      if (!shot.FCtl.FGame->Over) shot.PlayUserTurn();
    }
    ReportPlay(shot);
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
