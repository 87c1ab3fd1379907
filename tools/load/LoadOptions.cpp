#include "LoadOptions.h"

#include <algorithm>

#include "TextWords.h"

namespace {

struct TIntOption {
  std::string_view Name;
  int32_t TLoadOptions::*Field;
  int32_t Min, Max;
};

constexpr TIntOption IntOptions[] = {
    {"--connections", &TLoadOptions::Connections, 4, MaxConnections},
    {"--games", &TLoadOptions::Games, 1, 10000},
    {"--seconds", &TLoadOptions::Seconds, 1, 86400},
    {"--think-ms", &TLoadOptions::ThinkMs, 0, 60000},
    {"--attackers", &TLoadOptions::Attackers, 0, MaxConnections},
    {"--attack-sources", &TLoadOptions::AttackSources, 1, MaxAttackSources},
    {"--port", &TLoadOptions::Port, 0, 65535},
    {"--burst", &TLoadOptions::Burst, 0, MaxConnections},
    {"--burst-at", &TLoadOptions::BurstAt, 0, 86400},
    {"--computers", &TLoadOptions::Computers, 0, 3},
    {"--skill", &TLoadOptions::Skill, skEasy, skExpert},
    {"--search-threads", &TLoadOptions::SearchThreads, 0, 1024},
};

constexpr std::string_view HelpText =
    "Usage: vaskel-load --server PATH [OPTION]...\n"
    "Starts the vaskel-server at PATH on a free loopback port and plays games on it\n"
    "with many connections at once, four to a room, checking every position.\n"
    "\n"
    "Options:\n"
    "  --server PATH       the vaskel-server program to start (required unless --port)\n"
    "  --port PORT         play on a server already running on 127.0.0.1:PORT instead\n"
    "                      (several of us on one server use more than one core; the\n"
    "                      server's figures are then for you to take)\n"
    "  --connections N     connections, a multiple of 4 (default 1000), or of the\n"
    "                      persons a room has with --computers\n"
    "  --games G           games per room, with a rematch between (default 1)\n"
    "  --seconds S         the run ends after this long at the latest (default 300)\n"
    "  --think-ms T        a player waits about this long (T/2 to 3T/2) before sending\n"
    "                      its move (default 0)\n"
    "  --floor PATH        plays twice: first against the vaskel-floor at PATH, a\n"
    "                      minimal server that writes each line back to the four of\n"
    "                      its sender's group, then the game against the server; the\n"
    "                      same connections, think time and seconds (below); not\n"
    "                      with --port or --attack\n"
    "  --attack KIND       plays twice, without and then with an attack on the server,\n"
    "                      which keeps its own limits: oversize, control, request-flood,\n"
    "                      chat-flood, many-conns, half-open, slow-readers, create-churn,\n"
    "                      code-guessing, chat-churn, watch-churn or lingering-refused\n"
    "                      (below)\n"
    "  --attackers N       attacking connections at any time (default: the attack's own)\n"
    "  --attack-sources N  the attackers come from N addresses, 127.0.1.1 on (default:\n"
    "                      one for many-conns and the attacks that reconnect, else one\n"
    "                      for every 16 attackers, 64 for half-open)\n"
    "  --burst N           N more connections (a multiple of 4) arrive all at once\n"
    "                      while the players play, each as a new player: the upgrade,\n"
    "                      hello, a room made or joined, four to a room; then they\n"
    "                      stay. The report tells how long they took to be all in,\n"
    "                      and the players' echo times during the burst and outside\n"
    "                      it separately (default 0: no burst)\n"
    "  --burst-at S        the burst comes S seconds after the run began (default 15)\n"
    "  --computers C       C seats of every room (the last ones) are left to the\n"
    "                      server's computer, which plays them at its normal pace;\n"
    "                      rooms then have 4 - C connections (default 0); not with\n"
    "                      --floor, --attack or --burst\n"
    "  --skill K           those computers' skill: 0 easy, 1 normal, 2 expert\n"
    "                      (default 1)\n"
    "  --search-threads N  the server's threads for the expert's searches (default:\n"
    "                      the server's own)\n"
    "  --db FILE           the server keeps its rooms there (default: a fresh database\n"
    "                      for the run, removed after it; :memory: keeps nothing);\n"
    "                      not with --attack\n"
    "  --help              show this text\n"
    "\n"
    "Attacks, each connection started again as soon as the server ends it:\n"
    "  oversize       a message of 64 KiB after the hello (expects close 1009)\n"
    "  control        a line with a control character (expects close 1008)\n"
    "  request-flood  requests as fast as the server takes them, answers read\n"
    "  chat-flood     a room each, then chat as fast as the server takes it\n"
    "  many-conns     connections from one address (beyond its limit: close 1008)\n"
    "  half-open      TCP connections that never finish their upgrade request\n"
    "  slow-readers   a public room each, then the list of rooms asked for again and\n"
    "                 again, the answers never read (expects a drop)\n"
    "\n"
    "Attacks that reconnect, each connection dropped (no closing handshake) once it\n"
    "has its answer and another started from the same address, so that only the\n"
    "server's limits per address can hold them; the run fails unless what follows\n"
    "the colon holds:\n"
    "  create-churn       hello, create, the answer read, dropped: no more rooms\n"
    "                     made per address than the server allows in an hour\n"
    "  code-guessing      hello, then watch or join with random codes (some of 4\n"
    "                     letters) until refused or closed: no room found, and no\n"
    "                     more wrong-code answers per address than its lock-out\n"
    "                     allows\n"
    "  chat-churn         hello under a new name, watch one of the players' rooms,\n"
    "                     five chat lines, dropped: the players' rooms get no more of\n"
    "                     the attackers' chat than the server's chat limit per\n"
    "                     address lets through\n"
    "  watch-churn        hello, then watch one of the players' rooms and leave it,\n"
    "                     again and again: no more entries per address than its limit\n"
    "                     a minute, and no player dropped\n"
    "  lingering-refused  connections beyond the limit per address, each kept open\n"
    "                     and never read after its refusal: every refused one closed\n"
    "                     by the server within a second, and the server holding no\n"
    "                     more descriptors than its limits per address allow\n"
    "\n"
    "The floor (--floor): it groups connections four by four in the order they\n"
    "arrive, and a room's four connect together, once the room before is in. In\n"
    "each group the seats take turns: the seat on turn sends, after its think time,\n"
    "a line the size of the server's move line; all four get it back, and the next\n"
    "seat moves. The groups play until the seconds are up. A move costs the floor a\n"
    "read, a read that finds nothing more and four writes, the least any server can\n"
    "do for it. Both runs report moves per second, the time from a player's line to\n"
    "its echo, the program's peak memory and CPU seconds, its CPU per move (user\n"
    "and system time over the moves), and at the end the server's CPU per move\n"
    "over the floor's, with the load average before and after.\n"
    "\n"
    "Exit status: 0 when every room finished its games with no checksum mismatch\n"
    "and no rejected move (and, under attack, the attack's expectation held; with\n"
    "--floor, every group played to the end with every line back as sent), 1\n"
    "otherwise, 2 for bad options or no server.\n";

// Most attacks come at half the server's limit per address, so that the
// limit does not stop them before they do what they are there for; half-open
// connections at twice it, so that it is tested too; many-conns all from one.
// The reconnecting attacks come from one address: the point is that one
// address cannot get past a limit by reconnecting. Their connections stay
// under its limit of connections, so that the limits they meet are the
// others; lingering-refused goes far beyond it.
constexpr int32_t AllFromOne = 1 << 30;
constexpr TAttackInfo Attacks[] = {
    {"oversize", akOversize, 200, 16},           {"control", akControl, 200, 16},
    {"request-flood", akRequestFlood, 200, 16},  {"chat-flood", akChatFlood, 200, 16},
    {"many-conns", akManyConns, 2000, AllFromOne}, {"half-open", akHalfOpen, 2000, 64},
    {"slow-readers", akSlowReaders, 50, 16},     {"create-churn", akCreateChurn, 16, AllFromOne},
    {"code-guessing", akCodeGuessing, 16, AllFromOne}, {"chat-churn", akChatChurn, 16, AllFromOne},
    {"watch-churn", akWatchChurn, 16, AllFromOne}, {"lingering-refused", akLingeringRefused, 200, AllFromOne},
};

TLoadCommandLine Refuse(const std::string& why) { return {false, ExitUsage, "vaskel-load: " + why, {}}; }

// Sets one option from NAME and VALUE; an error text when it cannot.
std::string SetOption(TLoadOptions& o, std::string_view name, const std::string& value) {
  if (name == "--server") {
    o.Server = value;
    return "";
  }
  if (name == "--floor") {
    if (value.empty()) return "--floor needs the path of vaskel-floor";
    o.Floor = value;
    return "";
  }
  if (name == "--attack") {
    o.Attack = value;
    return "";
  }
  if (name == "--db") {
    if (value.empty()) return "--db needs a file name";
    o.Db = value;
    return "";
  }
  for (const TIntOption& opt : IntOptions) {
    if (opt.Name != name) continue;
    int32_t n = 0;
    if (!StrToIntStrict(value, n, MinusTenDigits) || n < opt.Min || n > opt.Max)
      return std::string(name) + " needs a whole number from " + std::to_string(opt.Min) + " to " +
             std::to_string(opt.Max) + ", not '" + value + "'";
    o.*opt.Field = n;
    return "";
  }
  return "unknown option " + std::string(name) + " (see --help)";
}

}  // namespace

const TAttackInfo* FindAttack(std::string_view name) {
  for (const TAttackInfo& a : Attacks)
    if (a.Name == name) return &a;
  return nullptr;
}

int32_t AttackersOf(const TLoadOptions& o, const TAttackInfo& attack) {
  return o.Attackers > 0 ? o.Attackers : attack.DefaultAttackers;
}

int32_t SourcesOf(const TLoadOptions& o, const TAttackInfo& attack) {
  const int32_t attackers = AttackersOf(o, attack);
  if (o.AttackSources > 0) return std::min(o.AttackSources, attackers);
  return attackers / attack.PerSource + (attackers % attack.PerSource != 0);
}

int32_t SourceOfSlot(const TLoadOptions& o, const TAttackInfo& attack, int32_t slot) {
  return o.AttackSources > 0 ? slot % o.AttackSources : slot / attack.PerSource;
}

TLoadCommandLine ParseCommandLine(int argc, char** argv) {
  TLoadCommandLine p;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help") return {false, 0, std::string(HelpText), {}};
    std::string value;
    if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
      value = std::string(arg.substr(eq + 1));
      arg = arg.substr(0, eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return Refuse(std::string(arg) + " needs a value (see --help)");
    }
    if (const std::string error = SetOption(p.Options, arg, value); !error.empty()) return Refuse(error);
  }
  if (p.Options.Server.empty() && p.Options.Port == 0) return Refuse("--server PATH or --port PORT is required (see --help)");
  if (p.Options.Port != 0 && !p.Options.Attack.empty()) return Refuse("--attack starts servers of its own: no --port with it");
  if (!p.Options.Floor.empty() && p.Options.Port != 0)
    return Refuse("--floor measures the CPU of the servers it starts itself: no --port with it");
  if (!p.Options.Floor.empty() && !p.Options.Attack.empty()) return Refuse("--floor and --attack are two runs each: one at a time");
  if (p.Options.Connections % PersonsPerRoom(p.Options) != 0)
    return Refuse("--connections must be a multiple of " + std::to_string(PersonsPerRoom(p.Options)) +
                  " (the persons of a room)");
  if (p.Options.Computers != 0 && (!p.Options.Floor.empty() || !p.Options.Attack.empty() || p.Options.Burst != 0))
    return Refuse("--computers plays rooms of the game only: not with --floor, --attack or --burst");
  if (!p.Options.Attack.empty() && !FindAttack(p.Options.Attack)) return Refuse("unknown attack '" + p.Options.Attack + "' (see --help)");
  if (!p.Options.Attack.empty() && !p.Options.Db.empty())
    return Refuse("--attack runs the server twice, each time on a fresh database: no --db with it");
  if (p.Options.Attack.empty() && p.Options.AttackSources != 0) return Refuse("--attack-sources needs --attack");
  if (p.Options.Burst % 4 != 0) return Refuse("--burst must be a multiple of 4 (rooms of four)");
  if (p.Options.Connections + p.Options.Burst > MaxConnections)
    return Refuse("the players and the burst together are at most " + std::to_string(MaxConnections) + " connections");
  if (!p.Options.Attack.empty() && p.Options.Burst != 0) return Refuse("--burst and --attack are separate runs");
  if (!p.Options.Floor.empty() && p.Options.Burst != 0) return Refuse("--burst speaks the game to the server: not with --floor");
  if (!p.Options.Attack.empty() && p.Options.Connections > MaxConnectionsUnderAttack)
    return Refuse("under attack at most " + std::to_string(MaxConnectionsUnderAttack) + " connections play");
  p.Run = true;
  return p;
}
