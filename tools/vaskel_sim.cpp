/*
 * Command-line entry that answers help or version, checks one saved record, or runs simulated
 * games, exiting with 1 for a refused record, 2 for bad arguments and 0 otherwise.
 */
#include <iostream>
#include <string>
#include <vector>

#include "PastGames.h"
#include "SimGame.h"
#include "VaskelVersion.h"

namespace {

// A game record, checked as the game checks one before replaying it.
int VerifyRecord(const std::string& path) {
  TPastGame game;
  std::string error;
  if (!ReadPastGameFile(path, game, error)) {
    std::cout << "refused: " << error << '\n';
    return 1;
  }
  std::cout << "ok: " << PastGameLine(game) << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Scanned before parsing, so --help wins even beside an argument that ParseSimArgs would reject.
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::cout << SimUsage();
      return 0;
    }
    if (a == "--version") {
      std::cout << "vaskel-sim " << VaskelVersion << '\n';
      return 0;
    }
  }
  TSimOptions opts;
  const std::string error = ParseSimArgs(args, opts);
  if (!error.empty()) {
    std::cerr << "vaskel-sim: " << error << '\n';
    return 2;
  }
  if (!opts.Verify.empty()) return VerifyRecord(opts.Verify);
  // Has to come before the first stream output; the branches above that print have already
  // returned.
  std::ios::sync_with_stdio(false);
  if (opts.Games > 0)
    RunSimSummary(opts, std::cout);
  else
    RunSimGame(opts, &std::cout);
  return 0;
}
