// vaskel-shot: draws the program's own frames offscreen, for the README's
// screenshot and for measuring a whole game's memory and drawing time
// without a display.
//
//   vaskel-shot OUT.png [--size WxH] [--seed S] [--turns N]
//   vaskel-shot --play [--size WxH] [--seed S] [--slow MS] [--frames FILE [--sums]]
//                      [--resize-at N]
//                                                   (a whole game, every frame drawn)
//
// --play prepares the first frame as the window does before it shows, then
// reports the first frame's time, the slowest and the 99th percentile of the
// rest (in wall time, and in CPU time, which other programs on a busy
// machine inflate less, though a virtual machine's host still can), what the slowest one had to make, the caches'
// bytes and the peak memory (VmHWM). Noise shows in single frames: take the
// median of a few runs. --frames writes a line per frame: its number, wall
// and CPU milliseconds, and with --sums a checksum of its pixels. The game
// is the same on every run, so the least of a frame's times over a few runs
// is its own cost without the noise, and two builds' checksums show whether
// their drawing of a whole game differs anywhere. --resize-at N draws the
// first N frames at the window's opening size and the rest at --size, as
// when the user enlarges the window during a game.
#include <QGuiApplication>
#include <QHash>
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

// The window's size when it opens.
constexpr int OpeningWidth = 1100;
constexpr int OpeningHeight = 760;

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
  int Width = OpeningWidth, Height = OpeningHeight;
  int32_t Seed = 20261217;
  int Turns = 9;
  bool Play = false;
  double SlowMs = 0;  // frames slower than this are listed as they come
  std::string Frames;  // where every frame's line goes, when set
  bool Sums = false;    // with each frame's checksum (costly at large sizes)
  long ResizeAt = -1;   // frames drawn at the opening size before --size, when set
};

class TShooter {
public:
  explicit TShooter(const TShotOptions& o) : FOpts(o) {
    FCtl.OnSound = [](TSoundKind) {};  // shows the sound button; plays nothing
    FCtl.SetPastGamesDir("");  // its games are no games of the user's
    if (o.ResizeAt >= 0)
      FCtl.Resize(OpeningWidth, OpeningHeight);
    else
      FCtl.Resize(o.Width, o.Height);
    FCtl.Start();
    FCtl.SeedComputer(o.Seed);
    FCtl.StartLocalGame(4, false, TOptRules{}, o.Seed);
    if (!o.Frames.empty()) FFrames = std::fopen(o.Frames.c_str(), "w");
  }
  ~TShooter() {
    if (FFrames) std::fclose(FFrames);
  }
  TShooter(const TShooter&) = delete;
  TShooter& operator=(const TShooter&) = delete;

  // Lets time pass until the user is asked to act (or the game ends).
  void UntilUsersTurn(bool drawEveryFrame) {
    for (int i = 0; i < 200000 && !FCtl.Game().Over(); ++i) {
      if (FCtl.CanAct() && FCtl.Selection().AwaitInput) return;
      FCtl.Tick(16);
      if (drawEveryFrame) {
        Draw();
        FGfx.WarmOneFace();  // as the window does between frames
        if (static_cast<long>(FFrameMs.size()) == FOpts.ResizeAt) Resize(FOpts.Width, FOpts.Height);
      }
    }
  }

  // The user's move as the hint would choose it, or a discard.
  void PlayUserTurn() {
    if (FCtl.Game().Await()) {
      FCtl.CardClick(0);
      FCtl.CardClick(0);
      return;
    }
    FCtl.Hint();
    if (FCtl.Selection().HintMove >= 0) FCtl.PlayUserMove(FCtl.Selection().HintMove);
  }

  // What the window does before it shows: the first frame drawn once and
  // the faces of the card sizes in use made, here before any frame is timed.
  void Prepare() {
    const auto t0 = std::chrono::steady_clock::now();
    SizeImage();
    ExpectCards();
    FGfx.Prepare(FImage, [this](TGfx& g) { Render(g, FCtl); });
    FPrepareMs = MsSince(t0);
  }

  void ExpectCards() {
    for (const TCardSize& s : CardSizesInUse(FCtl.Layout())) FGfx.ExpectCardSize(s.W, s.H, 1.0);
  }

  // As the window does when it is resized; its faces are warmed a frame at a time.
  void Resize(int w, int h) {
    FCtl.Resize(w, h);
    ExpectCards();
  }

  void SizeImage() {
    const QSize size(FCtl.Layout().Width, FCtl.Layout().Height);
    if (FImage.size() != size) FImage = QImage(size, QImage::Format_ARGB32_Premultiplied);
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
    if (FFrames) WriteFrame();
    return FImage;
  }

  // Outside the timed part: hashing a large frame takes a while.
  void WriteFrame() {
    const auto bytes = static_cast<size_t>(FImage.sizeInBytes());
    std::fprintf(FFrames, "%zu %.3f %.3f", FFrameMs.size() - 1, FFrameMs.back(), FFrameCpuMs.back());
    if (FOpts.Sums)
      std::fprintf(FFrames, " %016llx",
                   static_cast<unsigned long long>(qHashBits(FImage.constBits(), bytes)));
    std::fputc('\n', FFrames);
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
  FILE* FFrames = nullptr;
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
              shot.FFrameMs.size(), shot.FCtl.Game().Winner());
  std::printf("prepared before the first frame in %.0f ms\n", shot.FPrepareMs);
  const long at = shot.FOpts.ResizeAt;
  if (at >= 0 && static_cast<size_t>(at) < shot.FFrameMs.size())
    std::printf("resized from %dx%d before frame %ld, which took %.2f ms (CPU %.2f)\n", OpeningWidth,
                OpeningHeight, at, shot.FFrameMs[static_cast<size_t>(at)],
                shot.FFrameCpuMs[static_cast<size_t>(at)]);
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
    } else if (a == "--frames" && more) {
      o.Frames = argv[++i];
    } else if (a == "--resize-at" && more) {
      o.ResizeAt = std::atol(argv[++i]);
    } else if (a == "--sums") {
      o.Sums = true;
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
                 "                   [--frames FILE [--sums]] [--resize-at N]\n"
                 "--play draws a whole game (1100x760 unless --size) and reports the first\n"
                 "frame, the slowest and 99th percentile of the others, and peak memory;\n"
                 "--slow lists every frame slower than MS with what it had to make;\n"
                 "--frames writes a line per frame to FILE: number, wall and CPU ms, and with\n"
                 "--sums a checksum of its pixels, to compare two builds;\n"
                 "--resize-at N draws N frames at 1100x760 before going to --size.\n");
    return help ? 0 : 2;
  }
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  TShooter shot(opts);
  if (opts.Play) {
    shot.Prepare();
    while (!shot.FCtl.Game().Over()) {
      shot.UntilUsersTurn(true);
      if (!shot.FCtl.Game().Over()) shot.PlayUserTurn();
    }
    ReportPlay(shot);
    return 0;
  }
  for (int t = 0; t < opts.Turns && !shot.FCtl.Game().Over(); ++t) {
    shot.UntilUsersTurn(false);
    shot.PlayUserTurn();
  }
  shot.UntilUsersTurn(false);
  // Show a choice in progress: the hinted card, its marble and the spots.
  if (!shot.FCtl.Game().Await()) shot.FCtl.Hint();
  return shot.Draw().save(QString::fromStdString(opts.Out)) ? 0 : 1;
}
