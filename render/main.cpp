// vaskel: a race board game for two to four seats with marbles and one deck.
#include <QApplication>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Invitation.h"
#include "KeyHelp.h"
#include "MainWindow.h"
#include "VaskelVersion.h"

namespace {

struct TOption {
  std::string_view Name;  // as printed, with its dashes
  std::string_view Arg;   // the value it takes; empty: none
  std::string_view Help;
};

// The program's own options; --help prints them and reads them.
constexpr TOption OwnOptions[] = {
    {"-h, --help", "", "print this text and exit"},
    {"--version", "", "print the program's name and version and exit"},
    {"--replay", "FILE", "open a game record in a replay (FILE alone does the same)"},
};

// Qt's own options that change where and how the window opens; each takes
// a value. They are known here so that the display check sees -platform and
// -display and anything else can be refused; Qt reads and removes them itself.
constexpr TOption QtOptions[] = {
    {"-platform", "NAME", "the window system plugin: xcb, wayland, offscreen"},
    {"-display", "DISPLAY", "the X display to open the window on"},
    {"-style", "STYLE", "the widget style"},
    {"-qwindowgeometry", "GEOMETRY", "the window's size and position"},
};

void PrintOption(std::FILE* out, const TOption& o) {
  const std::string head = std::string(o.Name) + (o.Arg.empty() ? "" : " " + std::string(o.Arg));
  std::fprintf(out, "  %-30s %.*s\n", head.c_str(), static_cast<int>(o.Help.size()), o.Help.data());
}

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: vaskel [--version] [--help]\n"
               "       vaskel [vaskel://HOST:PORT/CODE]\n"
               "       vaskel [--replay] FILE\n"
               "A race board game for two to four seats with marbles and one 52-card deck.\n"
               "Settings and the saved game live in $XDG_CONFIG_HOME/vaskel (or ~/.config/vaskel).\n"
               "An invitation link opens the program in that room; a game record, its replay.\n"
               "Finished games are kept in $XDG_DATA_HOME/vaskel/games (or ~/.local/share/vaskel/games).\n"
               "\nOptions:\n");
  for (const TOption& o : OwnOptions) PrintOption(out, o);
  std::fprintf(out, "Qt's options, passed on to Qt (one dash or two):\n");
  for (const TOption& o : QtOptions) PrintOption(out, o);
  std::fprintf(out, "\nKeys:\n");
  for (const TKeyHelp& k : KeyHelpTable) {
    const std::string keys(k.Keys);
    std::fprintf(out, "  %-30s %.*s\n", keys.c_str(), static_cast<int>(k.What.size()), k.What.data());
  }
}

enum TAction { caRun, caVersion, caHelp, caBad };

struct TCommandLine {
  TAction Action = caRun;
  std::string Problem;   // for caBad: what was wrong, for the user
  std::string Platform;  // the last -platform given, as Qt uses the last one
  bool DisplayGiven = false;
  std::string Invitation;  // a room's link, as the desktop hands it over
  std::string Record;      // a game record's file, to replay
};

// Qt accepts its options with one dash or two; this returns the name of one
// of the options above, or an empty view.
std::string_view QtValueOption(std::string_view arg) {
  if (!arg.starts_with("-")) return {};
  arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
  for (const TOption& o : QtOptions)
    if (arg == o.Name.substr(1)) return arg;
  return {};
}

bool IsInvitationLink(std::string_view arg) {
  const std::string_view scheme = InvitationScheme;
  if (arg.size() < scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(arg[i])) != scheme[i]) return false;
  return true;
}

// Read left to right: the first of --version, --help or a wrong argument
// decides, as with the usual command-line tools.
TCommandLine ParseCommandLine(int argc, char** argv) {
  TCommandLine cl;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--version") {
      cl.Action = caVersion;
      return cl;
    }
    if (arg == "--help" || arg == "-h") {
      cl.Action = caHelp;
      return cl;
    }
    if (IsInvitationLink(arg) && cl.Invitation.empty()) {
      const TInvitation inv = ReadInvitation(std::string(arg));
      if (!inv.Ok) {
        cl.Action = caBad;
        cl.Problem = std::string(arg) + ": " + inv.Problem;
        return cl;
      }
      cl.Invitation = arg;
      continue;
    }
    if (arg == "--replay") {
      if (i + 1 >= argc) {
        cl.Action = caBad;
        cl.Problem = "--replay needs a file";
        return cl;
      }
      cl.Record = argv[++i];
      continue;
    }
    // Anything else that is not an option names a record, as a file manager
    // hands one over.
    if (!arg.starts_with("-") && !IsInvitationLink(arg) && cl.Record.empty()) {
      cl.Record = arg;
      continue;
    }
    const std::string_view qt = QtValueOption(arg);
    if (qt.empty()) {
      cl.Action = caBad;
      cl.Problem = (arg.starts_with("-") ? "unknown option " : "unexpected argument ") + std::string(arg);
      return cl;
    }
    if (i + 1 >= argc) {
      cl.Action = caBad;
      cl.Problem = std::string(arg) + " needs a value";
      return cl;
    }
    ++i;
    if (qt == "platform") cl.Platform = argv[i];
    if (qt == "display") cl.DisplayGiven = true;
  }
  return cl;
}

bool EnvSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Which kinds of display the window lacks; none when it can open.
struct TLack {
  bool X = false;
  bool Wayland = false;
  bool Any() const { return X || Wayland; }
};

// One entry of a platform list (e.g. "xcb", "wayland-egl",
// "offscreen:fontengine=freetype"). Platforms other than X11 and Wayland are
// left for Qt to judge: many of them need no display at all.
TLack EntryLack(std::string_view entry, bool displayGiven) {
  const std::string_view name = entry.substr(0, entry.find(':'));
  if (name == "xcb") return {!(displayGiven || EnvSet("DISPLAY")), false};
  if (name.starts_with("wayland")) return {false, !EnvSet("WAYLAND_DISPLAY")};
  return {};
}

// Without any display Qt only aborts with a page about plugins and a core
// dump; a desktop game started from a text console deserves one clear line.
// QT_QPA_PLATFORM and -platform may list fallbacks separated by ';'.
TLack DisplayLack(const TCommandLine& cl) {
  std::string platforms = cl.Platform;
  if (platforms.empty() && EnvSet("QT_QPA_PLATFORM")) platforms = std::getenv("QT_QPA_PLATFORM");
  if (platforms.empty()) {
    // Qt then picks Wayland or X11 by itself, whichever is there.
    const bool none = !(EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY") || cl.DisplayGiven);
    return {none, none};
  }
  TLack lack;
  std::string_view rest(platforms);
  for (;;) {
    const size_t semi = rest.find(';');
    const TLack entry = EntryLack(rest.substr(0, semi), cl.DisplayGiven);
    if (!entry.Any()) return {};
    lack.X = lack.X || entry.X;
    lack.Wayland = lack.Wayland || entry.Wayland;
    if (semi == std::string_view::npos) return lack;
    rest.remove_prefix(semi + 1);
  }
}

const char* LackText(TLack lack) {
  if (lack.X && lack.Wayland) return "neither DISPLAY nor WAYLAND_DISPLAY is set";
  return lack.X ? "DISPLAY is not set" : "WAYLAND_DISPLAY is not set";
}

QtMessageHandler QtDefaultHandler = nullptr;

// A display that is named but cannot be reached (or a platform that cannot
// start) ends in Qt's qFatal, i.e. abort and a core dump. That is the user's
// situation rather than a crash: Qt's own lines say what failed, and the
// program leaves with status 1.
void StartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  QtDefaultHandler(type, context, text);
  if (type != QtFatalMsg) return;
  std::fprintf(stderr, "vaskel: the window could not be opened (Qt's reason is above).\n");
  std::fflush(stderr);
  std::_Exit(1);
}

int RunWindow(int argc, char** argv, const TCommandLine& cl) {
  QApplication::setApplicationName(QStringLiteral("vaskel"));
  QApplication::setApplicationVersion(QString::fromLatin1(VaskelVersion));
  QApplication::setDesktopFileName(QStringLiteral("vaskel"));
  QtDefaultHandler = qInstallMessageHandler(StartupMessage);
  QApplication app(argc, argv);
  // From here on a fatal message is a real fault and keeps Qt's abort.
  qInstallMessageHandler(QtDefaultHandler);
  TfrmMain window(cl.Invitation, cl.Record);
  window.show();
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  const TCommandLine cl = ParseCommandLine(argc, argv);
  switch (cl.Action) {
    case caVersion:
      std::printf("vaskel %s\n", VaskelVersion);
      return 0;
    case caHelp:
      PrintUsage(stdout);
      return 0;
    case caBad:
      std::fprintf(stderr, "vaskel: %s\n", cl.Problem.c_str());
      PrintUsage(stderr);
      return 2;
    case caRun:
      break;
  }
  const TLack lack = DisplayLack(cl);
  if (lack.Any()) {
    std::fprintf(stderr, "vaskel: no display to open the window on (%s).\n", LackText(lack));
    return 1;
  }
  return RunWindow(argc, argv, cl);
}
