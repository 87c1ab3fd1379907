#include "LoadOptions.h"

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
    {"--port", &TLoadOptions::Port, 0, 65535},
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
    "  --connections N     connections, a multiple of 4 (default 1000)\n"
    "  --games G           games per room, with a rematch between (default 1)\n"
    "  --seconds S         the run ends after this long at the latest (default 300)\n"
    "  --think-ms T        a player waits about this long (T/2 to 3T/2) before sending\n"
    "                      its move (default 0)\n"
    "  --attack KIND       plays twice, without and then with an attack on the server,\n"
    "                      which keeps its own limits: oversize, control, request-flood,\n"
    "                      chat-flood, many-conns, half-open or slow-readers (below)\n"
    "  --attackers N       attacking connections at any time (default: the attack's own)\n"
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
    "Exit status: 0 when every room finished its games with no checksum mismatch\n"
    "and no rejected move, 1 otherwise, 2 for bad options or no server.\n";

// Most attacks come at half the server's limit per address, so that the
// limit does not stop them before they do what they are there for; half-open
// connections at twice it, so that it is tested too; many-conns all from one.
constexpr TAttackInfo Attacks[] = {
    {"oversize", akOversize, 200, 16},         {"control", akControl, 200, 16},
    {"request-flood", akRequestFlood, 200, 16}, {"chat-flood", akChatFlood, 200, 16},
    {"many-conns", akManyConns, 2000, 1 << 30}, {"half-open", akHalfOpen, 2000, 64},
    {"slow-readers", akSlowReaders, 50, 16},
};

TLoadCommandLine Refuse(const std::string& why) { return {false, ExitUsage, "vaskel-load: " + why, {}}; }

// Sets one option from NAME and VALUE; an error text when it cannot.
std::string SetOption(TLoadOptions& o, std::string_view name, const std::string& value) {
  if (name == "--server") {
    o.Server = value;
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
  if (p.Options.Connections % 4 != 0) return Refuse("--connections must be a multiple of 4 (rooms of four)");
  if (!p.Options.Attack.empty() && !FindAttack(p.Options.Attack)) return Refuse("unknown attack '" + p.Options.Attack + "' (see --help)");
  if (!p.Options.Attack.empty() && !p.Options.Db.empty())
    return Refuse("--attack runs the server twice, each time on a fresh database: no --db with it");
  if (!p.Options.Attack.empty() && p.Options.Connections > MaxConnectionsUnderAttack)
    return Refuse("under attack at most " + std::to_string(MaxConnectionsUnderAttack) + " connections play");
  p.Run = true;
  return p;
}
