// vaskel: a race board game for two to four seats with marbles and one deck.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "MainWindow.h"

namespace {

constexpr const char* Version = "vaskel 0.8.1";

void PrintUsage() {
  std::printf(
      "usage: vaskel [--version] [--help]\n"
      "A race board game for two to four seats with marbles and one 52-card deck.\n"
      "Settings and the saved game live in $XDG_CONFIG_HOME/vaskel (or ~/.config/vaskel).\n");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", Version);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintUsage();
      return 0;
    }
  }
  QApplication::setApplicationName(QStringLiteral("vaskel"));
  QApplication::setApplicationVersion(QStringLiteral("0.8.1"));
  QApplication::setDesktopFileName(QStringLiteral("vaskel"));
  QApplication app(argc, argv);
  TfrmMain window;
  window.show();
  return app.exec();
}
