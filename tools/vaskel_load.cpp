// vaskel-load: many players at once against a vaskel-server that it starts
// itself on loopback. Four connections make a room; each keeps its own copy of
// the game from the server's lines, plays the computer player's moves when its
// seat is on turn and checks every position by checksum. At the end it tells
// what the server held, how fast it echoed moves and what that cost it.
//
// The players run on one thread and one io_context, as in the server: the
// figures then show what one event loop on each side can carry. An attack
// (--attack) has a thread of its own.
//
// With --floor the same players' load goes first to vaskel-floor, the least a
// server can do for it, so that one run tells what vaskel-server's moves cost
// over that floor.
#include <sys/resource.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "AttackVerdict.h"
#include "LoadOptions.h"
#include "LoadReport.h"
#include "LoadRun.h"
#include "ServerChild.h"

namespace {

// Descriptors beyond the connections: pipes, the server's listener, stdio.
constexpr rlim_t SpareDescriptors = 64;

// A temporary folder for the run's database, removed at the end.
struct TRunFolder {
  TRunFolder() {
    char tmpl[] = "/tmp/vaskel-load-XXXXXX";
    if (mkdtemp(tmpl)) Path = tmpl;
  }
  ~TRunFolder() {
    std::error_code ec;
    if (!Path.empty()) std::filesystem::remove_all(Path, ec);
  }
  std::string Path = "/tmp";
};

// A player thinking this long between moves (T/2 to 3T/2, four to a room)
// sends about 12 requests a second, well within the server's default budget.
constexpr int32_t MinThinkUnderBudgetMs = 20;

// attack: the server keeps its own limits per address and per connection,
// which the attack is there to meet.
std::vector<std::string> ServerArgs(const TLoadOptions& o, const std::string& db, bool attack) {
  const auto n = [](int64_t v) { return std::to_string(v); };
  std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--db", db, "--seed-base", "1",
                                   // Players of finished rooms wait silently for the others: they must
                                   // not be closed as idle before the run ends.
                                   "--idle-ms", n((static_cast<int64_t>(o.Seconds) + 60) * 1000)};
  // Computers that play seats do so at the server's own pace, as for people;
  // otherwise they only ever stand in for a moment, and need not wait.
  if (o.Computers == 0) args.insert(args.end(), {"--pace-ms", "0"});
  if (o.SearchThreads > 0) args.insert(args.end(), {"--search-threads", n(o.SearchThreads)});
  if (!attack)
    args.insert(args.end(), {"--conns-per-addr", n(o.Connections + o.Burst + 16), "--creates-per-hour", "1000000",
                             "--entries-per-minute", "1000000000", "--connects-per-minute", "1000000000",
                             "--max-rooms", n(o.Connections + o.Burst)});
  // Players that move as soon as the server lets them are far faster than
  // a person: the request budget per connection would cut them off. Under
  // attack it stays for players that think (--think-ms 20 and more), so that
  // the attackers meet it.
  if (!attack || o.ThinkMs < MinThinkUnderBudgetMs) args.insert(args.end(), {"--request-budget", "1000000000"});
  return args;
}

struct TRunResult {
  TLoadStats Stats;
  std::optional<TAttackStats> Attack;
  bool Clean = false;
};

// One run on a fresh server, or on the floor; false (with the reason on
// stderr) when it could not be started.
bool RunOnce(const TLoadOptions& o, TLoadTarget target, const TAttackInfo* attack, TRunResult& result) {
  // The server keeps every move as it would for real players.
  TRunFolder folder;
  const std::string db = o.Db.empty() ? folder.Path + "/rooms.db" : o.Db;
  const std::string& program = target == ltFloor ? o.Floor : o.Server;
  const std::vector<std::string> args =
      target == ltFloor ? std::vector<std::string>{"--port", "0"} : ServerArgs(o, db, attack != nullptr);
  TServerChild server;
  std::string error;
  if (o.Port == 0 && !server.Start(program, args, error)) {
    std::cerr << "vaskel-load: cannot start " << program << ": " << error << "\n";
    return false;
  }
  const int32_t port = o.Port != 0 ? o.Port : server.WaitListening();
  if (port <= 0) {
    std::cerr << "vaskel-load: " << program << " did not say LISTENING in time\n" << server.LogSoFar();
    return false;
  }
  TLoad load(o, server, port, attack, target);
  load.Run();
  load.NoteServerEnd();
  result.Stats = load.Stats();
  if (load.AttackStats()) result.Attack = *load.AttackStats();
  result.Clean = load.Clean();
  if (target == ltFloor)
    PrintFloorReport(o, result.Stats, result.Clean);
  else
    PrintReport(o, result.Stats, load.BurstStats(), result.Clean);
  if (attack) PrintAttack(*attack, AttackersOf(o, *attack), SourcesOf(o, *attack), *result.Attack);
  return true;
}

// The floor first, then the server: the same players' load on both, and the
// ratio of their costs per move.
int RunWithFloor(const TLoadOptions& o) {
  const std::string loadBefore = LoadAverage();
  TRunResult floor, server;
  if (!RunOnce(o, ltFloor, nullptr, floor)) return ExitUsage;
  std::cout << "\n";
  if (!RunOnce(o, ltServer, nullptr, server)) return ExitUsage;
  PrintFloorComparison(o, floor.Stats, server.Stats, loadBefore, LoadAverage());
  return floor.Clean && server.Clean ? 0 : ExitFailed;
}

int RunLoad(const TLoadOptions& o) {
  const TAttackInfo* attack = o.Attack.empty() ? nullptr : FindAttack(o.Attack);
  const int32_t attackers = attack ? AttackersOf(o, *attack) : 0;
  const rlim_t files = RaiseFileLimit();
  const int32_t connections = o.Connections + o.Burst + attackers;
  const rlim_t needed = static_cast<rlim_t>(connections) + SpareDescriptors;
  if (files < needed) {
    std::cerr << "vaskel-load: " << connections << " connections need an open-file limit of at least "
              << needed << "; the hard limit is " << files << "\n";
    return ExitUsage;
  }
  if (!o.Floor.empty()) return RunWithFloor(o);
  TRunResult calm, attacked;
  if (!RunOnce(o, ltServer, nullptr, calm)) return ExitUsage;
  if (!attack) return calm.Clean ? 0 : ExitFailed;
  std::cout << "\n";
  if (!RunOnce(o, ltServer, attack, attacked)) return ExitUsage;
  PrintAttackSummary(*attack, calm.Stats, attacked.Stats);
  const TAttackVerdict verdict = JudgeAttack(*attack, SourcesOf(o, *attack), *attacked.Attack, calm.Stats, attacked.Stats);
  PrintVerdict(verdict.Expected, verdict.Breaches);
  return calm.Clean && attacked.Clean && verdict.Held() ? 0 : ExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  const TLoadCommandLine parsed = ParseCommandLine(argc, argv);
  if (!parsed.Run) {
    (parsed.ExitCode == 0 ? std::cout : std::cerr) << parsed.Message << (parsed.ExitCode == 0 ? "" : "\n");
    return parsed.ExitCode;
  }
  try {
    return RunLoad(parsed.Options);
  } catch (const std::exception& e) {
    // The server child is stopped by its destructor on the way here.
    std::cerr << "vaskel-load: " << e.what() << "\n";
    return ExitFailed;
  }
}
