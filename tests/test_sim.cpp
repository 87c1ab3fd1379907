// The vaskel-sim command: its trace must be replayable move by move on a
// fresh engine, since other implementations are cross-checked against it.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "DravAI.h"
#include "SimGame.h"
#include "TextIni.h"

namespace {

// exitCode stays -1 when the command could not be started, and is -1 too when a signal ended it.
struct TRun {
  int exitCode = -1;
  std::vector<std::string> lines;
};

// Runs a shell command line, its standard error joined to its output.
TRun RunShell(const std::string& command) {
  TRun r;
  const std::string cmd = command + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  std::string all;
  char buf[4096];
  // Reads to the end before pclose waits for the command; a command with much output would
  // otherwise block on a full pipe.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) all.append(buf, n);
  const int status = pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream in(all);
  for (std::string line; std::getline(in, line);) r.lines.push_back(line);
  return r;
}

TRun RunSim(const std::string& args) { return RunShell(std::string(VASKEL_SIM_PATH) + " " + args); }

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

}  // namespace

TEST(Sim, TraceReplaysOnAFreshEngine) {
  const TRun run = RunSim("--players 4 --teams 1 --opts 31 --seed 77 --ai-seed 5 --skill 1,0,1,0 --legal --events --save-at 20");
  ASSERT_EQ(run.exitCode, 0);
  ASSERT_GT(run.lines.size(), 10u);
  // Built with the same players, teams, options and seed as the command line. The computer's seed
  // and skills are not needed, because its choices are read from the trace.
  auto g = std::make_unique<TDravGame>();
  g->NewGame(4, true, IntToOpts(31), 77);
  EXPECT_EQ(run.lines.front(), "start " + std::to_string(g->Checksum()));

  TMoveList legal;
  std::string saved;
  int32_t savedChecksum = 0;
  int actions = 0, eventLines = 0, legalLines = 0;
  // The first line (start) and the last (over) are checked outside the loop.
  for (size_t i = 1; i + 1 < run.lines.size(); ++i) {
    const std::string& line = run.lines[i];
    const auto w = Words(line);
    // Saved text is taken out before the words are looked at, as its content is free. The prefix
    // is 6 characters long, and the line end that getline dropped is put back.
    if (line.rfind("save| ", 0) == 0) { saved += line.substr(6) + "\n"; continue; }
    if (w[0] == "ev") { ++eventLines; ASSERT_EQ(w.size(), 9u) << line; continue; }
    // Describes the position before the next action, so it is compared before anything is played.
    // While a discard is awaited the count is given as 0, yet the hash still covers the list
    // LegalMoves fills.
    if (w[0] == "legal") {
      ++legalLines;
      g->LegalMoves(g->Turn(), legal);
      ASSERT_EQ(w[1], std::to_string(g->Await() ? 0 : legal.Count));
      ASSERT_EQ(w[2], std::to_string(MoveListHash(legal)));
      continue;
    }
    // An action line is number, seat, "d" or "m", the details, then the checksum after it. In "533
    // 2 m 0 2 8 3 2 0 -1 1160443345" seat 2 makes a move of kind 2 as action 533, counted from 0.
    ASSERT_EQ(w[0], std::to_string(actions)) << line;
    ASSERT_EQ(w[1], std::to_string(g->Turn()));
    if (w[2] == "d") {
      ASSERT_TRUE(g->Await());
      g->Discard(std::stoi(w[3]));
    } else {
      ASSERT_EQ(w[2], "m");
      ASSERT_EQ(w.size(), 11u);
      // The second member is not in the trace and is set to 0 here.
      TMove mv{std::stoi(w[3]), 0, static_cast<TMoveKind>(std::stoi(w[4])), std::stoi(w[5]), std::stoi(w[6]),
               static_cast<TPlace>(std::stoi(w[7])), std::stoi(w[8]), std::stoi(w[9])};
      g->LegalMoves(g->Turn(), legal);
      // The move must be among the engine's own legal moves before it is played, so a bad trace
      // stops here with its line shown.
      ASSERT_NE(std::find_if(legal.begin(), legal.end(), [&](const TMove& m) { return SameMove(m, mv); }), legal.end()) << line;
      g->PlayMove(mv);
    }
    g->ClearEvents();
    ASSERT_EQ(w.back(), std::to_string(g->Checksum())) << line;
    // Matches --save-at 20: the state after the action numbered 20, which is the 21st. The saved
    // text must load to this checksum below.
    if (actions == 20) savedChecksum = g->Checksum();
    ++actions;
  }
  EXPECT_EQ(legalLines, actions);
  EXPECT_GT(eventLines, actions / 2);
  EXPECT_TRUE(g->Over());
  EXPECT_EQ(run.lines.back(), "over " + std::to_string(g->Winner()));

  auto loaded = std::make_unique<TDravGame>();
  ASSERT_TRUE(LoadGameText(*loaded, saved));
  EXPECT_EQ(loaded->Checksum(), savedChecksum);
}

TEST(Sim, LimitAndDeterminism) {
  const TRun a = RunSim("--players 3 --max-plies 12 --seed -5");
  const TRun b = RunSim("--players 3 --max-plies 12 --seed -5");
  ASSERT_EQ(a.exitCode, 0);
  EXPECT_EQ(a.lines, b.lines);
  // The start line, 12 actions and the closing "limit" make 14.
  ASSERT_EQ(a.lines.size(), 14u);
  EXPECT_EQ(a.lines.back(), "limit");
}

TEST(Sim, SummaryOfManyGames) {
  const TRun r = RunSim("--players 2 --games 5 --opts 4");
  ASSERT_EQ(r.exitCode, 0);
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines[0], "games 5");
  // Each game has one winner, so the last words of the "wins seat" lines must add up to the 5
  // games.
  int wins = 0;
  for (const std::string& l : r.lines)
    if (l.rfind("wins seat ", 0) == 0) wins += std::stoi(Words(l).back());
  EXPECT_EQ(wins, 5);
}

// The summary keeps running totals: even the largest number of games fits in
// a small address space (a record per game would need tens of gigabytes). It
// is stopped after a few seconds of playing; a failed allocation ends it at once.
TEST(Sim, AnyNumberOfGamesFitsInLittleMemory) {
  // ulimit -v counts in KiB, so 1048576 is 1 GiB, and the limit passes on to the simulator. exec
  // puts timeout in the shell's place; its status 124 means the time ran out with the command
  // still running.
  const TRun r = RunShell(std::string("ulimit -v 1048576; exec timeout 3 ") + VASKEL_SIM_PATH +
                          " --games 2147483647 --max-plies 0 --jobs 2");
  EXPECT_EQ(r.exitCode, 124) << "not still playing when stopped";
  // Standard error is joined in, so even a message about failed memory shows up here as a failure.
  for (const std::string& line : r.lines) ADD_FAILURE() << line;
}

TEST(Sim, BadArgumentsExitWithTwo) {
  // Covers missing values, trailing letters, numbers just out of range or too big for 32 bits, and
  // skill lists of the wrong length. Teams without four players are refused in either order of the
  // options.
  for (const char* args : {"--players 5", "--players", "--seed 12x", "--skill 1,1", "--skill 3", "--skill 0,2,3", "--teams 3",
                           "--opts 32", "--max-plies -1", "--games 0", "--frobnicate", "--seed 99999999999",
                           "--players 2 --teams 1", "--teams 1 --players 3", "--players 3 --teams 1 --games 2"}) {
    const TRun r = RunSim(args);
    EXPECT_EQ(r.exitCode, 2) << args;
    // One line of complaint and nothing played.
    EXPECT_EQ(r.lines.size(), 1u) << args;
  }
}

// The last action of a few whole games, pinned: a change in move order, the
// computer's draws or the checksum shows up here first.
TEST(Sim, PinnedGames) {
  struct Case { const char* args; const char* lastAction; const char* over; };
  const Case cases[] = {
      {"--players 4 --opts 31 --seed 1", "533 2 m 0 2 8 3 2 0 -1 1160443345", "over 2"},
      {"--players 4 --teams 1 --opts 31 --seed 2", "454 0 m 1 2 2 7 2 0 -1 1458331366", "over 0"},
      {"--players 3 --opts 21 --seed 3 --skill 0", "304 0 m 0 2 1 2 2 0 -1 1346894275", "over 0"},
      {"--players 2 --opts 10 --seed 4", "159 0 m 1 2 2 4 2 0 -1 381605713", "over 0"},
  };
  for (const Case& c : cases) {
    const TRun r = RunSim(c.args);
    // Guards the size() - 2 below, which would wrap around on a shorter output.
    ASSERT_GE(r.lines.size(), 2u) << c.args;
    EXPECT_EQ(r.lines[r.lines.size() - 2], c.lastAction) << c.args;
    EXPECT_EQ(r.lines.back(), c.over) << c.args;
  }
}

// --verify: the record's summary, or the sentence of its refusal, and an
// exit status a script can test.
TEST(Sim, VerifyChecksARecord) {
  // A refusal exits with 1, which keeps it apart from the 2 of bad arguments. A file that cannot
  // be opened counts as a refusal too.
  const struct {
    std::string File;
    int ExitCode;
    std::string Line;
  } cases[] = {
      {"01_four_teams_all_rules.game", 0, "ok: 4 players, 404 moves, won by Ann and Bob"},
      {"03_three_unfinished.game", 0, "ok: 3 players, 25 moves, unfinished"},
      {"05_bad_checksum.game", 1, "refused: Move 60 is not legal: it is not that seat's turn."},
      {"06_bad_cut_short.game", 1, "refused: The record is cut short in the middle of a line."},
      {"no_such.game", 1, "refused: The file " RECORDS_DIR "/no_such.game cannot be opened."},
  };
  for (const auto& c : cases) {
    const TRun run = RunSim("--verify " RECORDS_DIR "/" + c.File);
    EXPECT_EQ(run.exitCode, c.ExitCode) << c.File;
    // Comparing the whole list also demands that nothing else is printed.
    EXPECT_EQ(run.lines, std::vector<std::string>{c.Line}) << c.File;
  }
}
