// vaskel-load: many players at once against a vaskel-server that it starts
// itself on loopback. Four connections make a room; each keeps its own copy of
// the game from the server's lines, plays the computer player's moves when its
// seat is on turn and checks every position by checksum. At the end it tells
// what the server held, how fast it echoed moves and what that cost it.
//
// The players run on one thread and one io_context, as in the server: the
// figures then show what one event loop on each side can carry. An attack
// (--attack) has a thread of its own.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Drav.h"
#include "DravAI.h"
#include "DravClient.h"
#include "DravWire.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using beast::error_code;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Source addresses 127.0.0.2, .3, ... each carry this many connections, so
// that a run stays under the server's per-address limit even without the
// raised one we pass it.
constexpr int32_t ConnsPerSource = 250;
constexpr int32_t FirstSourceHost = 2;
constexpr int32_t LastSourceHost = 254;
constexpr int32_t MaxConnections = 60000;
static_assert(FirstSourceHost + (MaxConnections - 1) / ConnsPerSource <= LastSourceHost);
// Under attack the server keeps its own limit of connections per address
// (32 by default): the players then come at half of it from each address.
constexpr int32_t ConnsPerSourceUnderAttack = 16;
constexpr int32_t MaxConnectionsUnderAttack = ConnsPerSourceUnderAttack * (LastSourceHost - FirstSourceHost + 1);
// Descriptors beyond the connections: pipes, the server's listener, stdio.
constexpr rlim_t SpareDescriptors = 64;
// Connections in the TCP and WebSocket handshakes at once: more only fills
// the server's accept queue without getting anyone in sooner.
constexpr int32_t ConnectWindow = 128;
constexpr auto HandshakeTimeout = 10s;
constexpr auto ListeningPatience = 10s;
// At the end: clean closes get this long, then the server its SIGTERM, then
// (if it is still there) SIGKILL.
constexpr auto CloseGrace = 3s;
constexpr auto TermGrace = 5s;
constexpr auto ExitPoll = 20ms;
// Settings of every room: 4 players, no teams, all optional rules, the
// stronger computer (it plays no seat here), no clock, not public.
constexpr std::string_view RoomConfig = "config 4 0 31 1 0 0";
constexpr std::array<std::string_view, 6> LobbySettings = {"4", "0", "31", "1", "0", "0"};
constexpr size_t NotesKept = 8;  // server log lines and refusals quoted in the report
// A player's think time varies by this fraction either way, as people's do:
// with one fixed time every room would move in the same instant.
constexpr double ThinkSpread = 0.5;
// Every game starts within the same second or so, after a burst of thousands
// of hellos, joins and lobby lines; the echo times from this long after the
// last first game started show the server in its stride.
constexpr auto SettleTime = 5s;
// Our own loop's lateness is sampled this often: a late loop reads echoes
// late, and that is no fault of the server's.
constexpr auto LagProbeEvery = 10ms;

// The upgrade to a WebSocket on a connected socket, with the handshake's own
// time limit and no idle limit or pings of ours: the server's pings are
// answered by Beast, and a silent server is what the run measures.
template <class Done>
void StartHandshake(websocket::stream<beast::tcp_stream>& ws, Done done) {
  beast::get_lowest_layer(ws).expires_never();
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = HandshakeTimeout;
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  ws.set_option(limits);
  ws.async_handshake("127.0.0.1", "/ws", std::move(done));
}

constexpr int ExitFailed = 1;  // the run did not finish cleanly
constexpr int ExitUsage = 2;   // bad options, or the server could not be started

// ------------------------------------------------------------------ options

struct TOptions {
  std::string Server;
  std::string Db;  // the server's database; empty: a fresh one in a folder of the run's own
  int32_t Connections = 1000;
  int32_t Games = 1;
  int32_t Seconds = 300;
  int32_t ThinkMs = 0;
  int32_t Port = 0;      // a server already running on 127.0.0.1:PORT; 0: start one
  std::string Attack;    // empty: none
  int32_t Attackers = 0;  // 0: the attack's own default
};

struct TIntOption {
  std::string_view Name;
  int32_t TOptions::*Field;
  int32_t Min, Max;
};

constexpr TIntOption IntOptions[] = {
    {"--connections", &TOptions::Connections, 4, MaxConnections},
    {"--games", &TOptions::Games, 1, 10000},
    {"--seconds", &TOptions::Seconds, 1, 86400},
    {"--think-ms", &TOptions::ThinkMs, 0, 60000},
    {"--attackers", &TOptions::Attackers, 0, MaxConnections},
    {"--port", &TOptions::Port, 0, 65535},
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

enum TAttackKind { akNone, akOversize, akControl, akRequestFlood, akChatFlood, akManyConns, akHalfOpen, akSlowReaders };

struct TAttackInfo {
  std::string_view Name;
  TAttackKind Kind;
  int32_t DefaultAttackers;
  int32_t PerSource;  // attacking connections from each address
};

// Most attacks come at half the server's limit per address, so that the
// limit does not stop them before they do what they are there for; half-open
// connections at twice it, so that it is tested too; many-conns all from one.
constexpr TAttackInfo Attacks[] = {
    {"oversize", akOversize, 200, 16},         {"control", akControl, 200, 16},
    {"request-flood", akRequestFlood, 200, 16}, {"chat-flood", akChatFlood, 200, 16},
    {"many-conns", akManyConns, 2000, 1 << 30}, {"half-open", akHalfOpen, 2000, 64},
    {"slow-readers", akSlowReaders, 50, 16},
};

const TAttackInfo* FindAttack(std::string_view name) {
  for (const TAttackInfo& a : Attacks)
    if (a.Name == name) return &a;
  return nullptr;
}

bool ParseInt(std::string_view text, int32_t& out) {
  if (text.empty() || text.size() > 11) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

struct TParsed {
  bool Run = false;
  int ExitCode = 0;
  std::string Message;
  TOptions Options;
};

TParsed Refuse(const std::string& why) { return {false, ExitUsage, "vaskel-load: " + why, {}}; }

// Sets one option from NAME and VALUE; an error text when it cannot.
std::string SetOption(TOptions& o, std::string_view name, const std::string& value) {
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
    if (!ParseInt(value, n) || n < opt.Min || n > opt.Max)
      return std::string(name) + " needs a whole number from " + std::to_string(opt.Min) + " to " +
             std::to_string(opt.Max) + ", not '" + value + "'";
    o.*opt.Field = n;
    return "";
  }
  return "unknown option " + std::string(name) + " (see --help)";
}

TParsed ParseCommandLine(int argc, char** argv) {
  TParsed p;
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

// ------------------------------------------------------------------ the process

// Raises the soft limit on open files to the hard one; the server we start
// inherits it, so both sides can hold every connection. The limit we got.
rlim_t RaiseFileLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 0;
  if (r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
    getrlimit(RLIMIT_NOFILE, &r);
  }
  return r.rlim_cur;
}

// The server as our child: its stdout read for the port, its stderr (the log)
// handed to the event loop. Stopped on every way out of the program: by Stop
// when all goes well, by the destructor otherwise, and by the kernel
// (PR_SET_PDEATHSIG) should we die without either.
class TServerChild {
public:
  TServerChild() = default;
  TServerChild(const TServerChild&) = delete;
  TServerChild& operator=(const TServerChild&) = delete;
  ~TServerChild() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
    CloseFd(OutFd);
    CloseFd(ErrFd);
  }

  bool Start(const std::string& path, const std::vector<std::string>& args, std::string& error);
  // The port of the "LISTENING PORT" line; 0 when none came in time.
  int32_t WaitListening();
  // The log's descriptor, now the caller's to read and close.
  int TakeLog() { return std::exchange(ErrFd, -1); }
  // What the server has written to its log so far (why it did not start).
  std::string LogSoFar();
  pid_t Id() const { return Pid; }
  void Signal(int sig) const {
    if (Pid > 0) kill(Pid, sig);
  }
  // True once the process has ended (and been reaped).
  bool Reap() {
    if (Pid <= 0) return true;
    if (waitpid(Pid, &Status, WNOHANG) != Pid) return false;
    Pid = -1;
    return true;
  }
  // How it ended, once reaped: "exit 0" after a clean shutdown.
  std::string HowEnded() const {
    if (WIFEXITED(Status)) return "exit " + std::to_string(WEXITSTATUS(Status));
    return WIFSIGNALED(Status) ? "killed by signal " + std::to_string(WTERMSIG(Status)) : "?";
  }

private:
  static void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  [[noreturn]] static void RunChild(const std::string& path, const std::vector<std::string>& args, int out,
                                    int err, pid_t parent);
  std::string ReadLine();

  pid_t Pid = -1;
  int Status = 0;
  int OutFd = -1;
  int ErrFd = -1;
  std::string Out;
};

bool TServerChild::Start(const std::string& path, const std::vector<std::string>& args, std::string& error) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return error = "pipe failed", false;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]), close(out[1]);
    return error = "pipe failed", false;
  }
  const pid_t parent = getpid();
  Pid = fork();
  if (Pid == 0) RunChild(path, args, out[1], err[1], parent);
  close(out[1]);
  close(err[1]);
  OutFd = out[0];
  ErrFd = err[0];
  if (Pid < 0) return error = "fork failed", false;
  return true;
}

void TServerChild::RunChild(const std::string& path, const std::vector<std::string>& args, int out, int err,
                            pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);  // the parent died before the line above
  const int null = open("/dev/null", O_RDONLY);
  if (null >= 0) dup2(null, 0);
  dup2(out, 1);
  dup2(err, 2);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  std::fprintf(stderr, "vaskel-load: cannot run %s\n", path.c_str());
  _exit(127);
}

std::string TServerChild::ReadLine() {
  const auto deadline = SteadyClock::now() + ListeningPatience;
  while (Out.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    pollfd p{OutFd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
    char buf[512];
    const ssize_t n = read(OutFd, buf, sizeof buf);
    if (n <= 0) return "";
    Out.append(buf, static_cast<size_t>(n));
  }
  return Out.substr(0, Out.find('\n'));
}

int32_t TServerChild::WaitListening() {
  const std::string line = ReadLine();
  // Nothing else comes on stdout; a closed pipe cannot block the server.
  CloseFd(OutFd);
  int32_t port = 0;
  constexpr std::string_view Prefix = "LISTENING ";
  if (!line.starts_with(Prefix) || !ParseInt(std::string_view(line).substr(Prefix.size()), port)) return 0;
  return port;
}

std::string TServerChild::LogSoFar() {
  std::string text;
  char buf[1024];
  for (pollfd p{ErrFd, POLLIN, 0}; ErrFd >= 0 && text.size() < 4096 && poll(&p, 1, 200) > 0;) {
    const ssize_t n = read(ErrFd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// The server's peak resident memory in KiB (VmHWM); -1 when unreadable.
int64_t PeakMemoryKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);) {
    if (!line.starts_with("VmHWM:")) continue;
    return std::strtoll(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// The server's user plus system CPU time in seconds; -1 when unreadable.
double CpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The command name may hold spaces: the fields are counted after its ')'.
  const size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(all.substr(close + 1));
  std::vector<std::string> fields{std::istream_iterator<std::string>(rest), std::istream_iterator<std::string>()};
  constexpr size_t UtimeAt = 11, StimeAt = 12;  // fields 14 and 15 of stat(5)
  if (fields.size() <= StimeAt) return -1;
  const double ticks = std::stod(fields[UtimeAt]) + std::stod(fields[StimeAt]);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double OwnCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// ------------------------------------------------------------------ the run

using TWords = std::vector<std::string>;

enum TRoomState { rmWaiting, rmPlaying, rmDone, rmBroken };

class TClient;
class TAttack;
struct TAttackStats;

struct TRoom {
  std::array<std::shared_ptr<TClient>, 4> Members;  // Members[0] creates and hosts
  int32_t Hellos = 0;
  int32_t Games = 0;
  bool StartSent = false;
  TRoomState State = rmWaiting;
};

// What the report is made of.
struct TStats {
  int32_t Held = 0, MostHeld = 0, HeldAtEnd = 0;
  int32_t ConnectFailed = 0, Dropped = 0;
  int32_t RoomsDone = 0, RoomsBroken = 0, Games = 0;
  int64_t Moves = 0;
  int64_t Mismatches = 0, Rejected = 0, Refusals = 0, NoMove = 0;
  std::vector<int64_t> LatencyUs;
  std::vector<int64_t> SettledLatencyUs;  // of moves sent SettleTime after every first game started
  std::vector<int64_t> LoopLagUs;  // how late our own timer fired, every LagProbeEvery
  int32_t Starts = 0;  // start lines seen, one per connection and game
  std::vector<std::string> Notes;  // refusals and faults, the first few
  std::optional<SteadyClock::time_point> FirstStart, AllHello, AllStarted;
  SteadyClock::time_point Began = SteadyClock::now(), Ended;
  int64_t ServerPeakKb = -1;
  double ServerCpu = -1;
  int64_t LogLines = 0, LogNotable = 0;
  std::vector<std::string> LogNotes;
  std::string EndReason;
  std::string ServerEnd;  // how the server ended when we stopped it
};

class TLoad {
public:
  // attack: none, or the attack to run while the players play.
  TLoad(const TOptions& options, TServerChild& server, int32_t port, const TAttackInfo* attack);
  ~TLoad();
  void Run();
  const TStats& Stats() const { return S; }
  const TAttackStats* AttackStats() const;
  bool Clean() const {
    return S.RoomsDone == static_cast<int32_t>(Rooms.size()) && S.Mismatches == 0 && S.Rejected == 0;
  }
  // Once Run has returned.
  void NoteServerEnd() {
    if (O.Port != 0) S.ServerEnd = "not ours to stop";
    else S.ServerEnd = Server.Reap() ? Server.HowEnded() : "still running";
  }

  // What the clients report.
  void Connected() { S.MostHeld = std::max(S.MostHeld, ++S.Held); }
  void ConnectFailed(TClient& c, const std::string& why);
  void ConnectionEnded(TClient& c, bool wasOpen, const std::string& why);
  void HelloDone(TClient& c);
  void RoomMade(TClient& host, const std::string& code);
  void HostSawLobby(TClient& host, const TWords& w);
  void GameStarted() {
    if (!S.FirstStart) S.FirstStart = SteadyClock::now();
    if (++S.Starts == O.Connections) S.AllStarted = SteadyClock::now();
  }
  void GameOver(TClient& host);
  void MoveSeen() { ++S.Moves; }
  void Latency(SteadyClock::time_point sent, SteadyClock::duration d) {
    const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    S.LatencyUs.push_back(us);
    if (S.AllStarted && sent >= *S.AllStarted + SettleTime) S.SettledLatencyUs.push_back(us);
  }
  void Mismatch(TClient& c, const std::string& what);
  void Rejected(TClient& c);
  void Refused(TClient& c, std::string_view line);
  void NoMove(TClient& c);

  bool Finishing() const { return IsFinishing; }
  int32_t ThinkMs() const { return O.ThinkMs; }

  asio::io_context Ioc{1};  // first: destroyed last, after all that uses it

private:
  void ConnectMore();
  void Resolve(const TClient& c);
  void CreateRooms();
  TRoom& RoomOf(const TClient& c);
  void Break(TRoom& room);
  void CheckSettled();
  void Note(const std::string& what) {
    if (S.Notes.size() < NotesKept) S.Notes.push_back(what);
  }
  void ReadLog();
  void LogLine(std::string_view line);
  void ProbeLag(SteadyClock::time_point due);
  void Finish(const std::string& why);
  void AfterCloses();
  void StopServer();
  void PollExit(SteadyClock::time_point killAt);

  const TOptions O;
  TServerChild& Server;
  const tcp::endpoint Endpoint;
  std::unique_ptr<TAttack> Attack;
  TStats S;
  std::vector<TRoom> Rooms;
  std::vector<std::shared_ptr<TClient>> Clients;
  std::vector<char> Resolved;  // per connection: in (hello answered) or out for good
  int32_t NextToConnect = 0, Connecting = 0, ResolvedCount = 0;
  bool IsFinishing = false;
  bool ServerStopped = false;
  asio::steady_timer Limit{Ioc}, EndTimer{Ioc}, LagTimer{Ioc};
  asio::signal_set Signals{Ioc, SIGINT, SIGTERM};
  std::optional<asio::posix::stream_descriptor> Log;  // none: a server we did not start
  std::array<char, 8192> LogBuffer{};
  std::string LogPartial;
};

// ------------------------------------------------------------------ one player

// One connection: one read always pending, one write in flight and a queue
// behind it (a WebSocket stream allows no more), and its own game copy.
class TClient : public std::enable_shared_from_this<TClient> {
public:
  TClient(TLoad& load, int32_t index, asio::ip::address_v4 source)
      : Index(index), Load(load), Source(source), Ws(load.Ioc), Think(load.Ioc),
        ThinkRng(static_cast<uint32_t>(index) + 1) {
    RngSeed(Rng, index + 1);
  }

  void Connect(const tcp::endpoint& server);
  void Send(std::string line);
  // A clean close once the write in flight is out.
  void Close();

  const int32_t Index;  // the room is Index / 4, the host's Index % 4 is 0

private:
  enum TConnState { csNew, csConnecting, csOpen, csClosing, csEnded };

  void Fail(const std::string& why);
  void OnConnect(error_code ec);
  void OnHandshake(error_code ec);
  void ReadNext();
  void OnRead(error_code ec);
  void End(const std::string& why);
  void WriteNext();
  void OnWrite(error_code ec);
  void StartClose();

  void Handle(std::string_view line);
  void OnRoom(const TWords& w);
  void OnStart(const TWords& w);
  void OnLive(const TWords& w);
  void OnMove(const TWords& w);
  void OnOver(const TWords& w);
  void OutOfStep(const std::string& what);
  bool OnTurn() const;
  void MaybeMove();
  void SendMove();

  TLoad& Load;
  const asio::ip::address_v4 Source;
  websocket::stream<beast::tcp_stream> Ws;
  beast::flat_buffer Buffer;
  std::deque<std::string> Queue;
  bool Writing = false;
  TConnState State = csNew;
  asio::steady_timer Think;
  bool Thinking = false;

  TDravGame Game;
  TRng Rng{};
  std::minstd_rand ThinkRng;
  int32_t Seat = -1;
  bool Started = false, Live = false, Lost = false;
  int32_t Applied = 0;  // moves of the current game played on our copy
  int32_t Sent = -1;    // the move number we last sent a move for
  SteadyClock::time_point SentAt;
};

void TClient::Connect(const tcp::endpoint& server) {
  State = csConnecting;
  auto& socket = beast::get_lowest_layer(Ws).socket();
  error_code ec;
  socket.open(tcp::v4(), ec);
  // Bound first: the connection then comes from our chosen 127.0.0.x.
  if (!ec) socket.bind(tcp::endpoint(Source, 0), ec);
  if (ec) return Fail("bind to " + Source.to_string() + ": " + ec.message());
  beast::get_lowest_layer(Ws).expires_after(HandshakeTimeout);
  beast::get_lowest_layer(Ws).async_connect(server,
                                            [self = shared_from_this()](error_code e) { self->OnConnect(e); });
}

// Reported from a fresh handler, so that a run of failures cannot recurse
// through ConnectMore. At the end of the run a connect cut short is no fault.
void TClient::Fail(const std::string& why) {
  State = csEnded;
  if (Load.Finishing()) return;
  asio::post(Load.Ioc, [self = shared_from_this(), why] { self->Load.ConnectFailed(*self, why); });
}

void TClient::OnConnect(error_code ec) {
  if (ec) return Fail("connect: " + ec.message());
  error_code ignored;
  // Lines are small and each is awaited: no Nagle delay in the latencies.
  beast::get_lowest_layer(Ws).socket().set_option(tcp::no_delay(true), ignored);
  StartHandshake(Ws, [self = shared_from_this()](error_code e) { self->OnHandshake(e); });
}

void TClient::OnHandshake(error_code ec) {
  if (ec) return Fail("WebSocket handshake: " + ec.message());
  State = csOpen;
  Ws.text(true);
  Load.Connected();
  ReadNext();
  Send("hello " + std::to_string(HelloNumber) + " " + ClientVersion + " Load" + std::to_string(Index));
}

void TClient::ReadNext() {
  Ws.async_read(Buffer, [self = shared_from_this()](error_code ec, size_t) { self->OnRead(ec); });
}

void TClient::OnRead(error_code ec) {
  if (ec) return End(ec == websocket::error::closed ? "closed by the server" : ec.message());
  if (Ws.got_text())
    Handle(std::string_view(static_cast<const char*>(Buffer.data().data()), Buffer.size()));
  Buffer.consume(Buffer.size());
  ReadNext();
}

void TClient::End(const std::string& why) {
  if (State == csEnded) return;
  const bool wasOpen = State == csOpen || State == csClosing;
  State = csEnded;
  Think.cancel();
  error_code ignored;
  beast::get_lowest_layer(Ws).socket().close(ignored);
  Load.ConnectionEnded(*this, wasOpen, why);
}

void TClient::Send(std::string line) {
  if (State != csOpen) return;
  Queue.push_back(std::move(line));
  if (!Writing) WriteNext();
}

void TClient::WriteNext() {
  Writing = true;
  Ws.async_write(asio::buffer(Queue.front()),
                 [self = shared_from_this()](error_code ec, size_t) { self->OnWrite(ec); });
}

void TClient::OnWrite(error_code ec) {
  Writing = false;
  if (ec || State == csEnded) return;  // the pending read reports the end
  Queue.pop_front();
  if (State == csClosing) return StartClose();
  if (!Queue.empty()) WriteNext();
}

void TClient::Close() {
  Think.cancel();
  error_code ignored;
  if (State == csConnecting) beast::get_lowest_layer(Ws).socket().close(ignored);
  if (State != csOpen) return;
  State = csClosing;
  // A close may not overlap a write: it follows the one in flight.
  if (!Writing) StartClose();
}

void TClient::StartClose() {
  // Its end is seen by the pending read, which then fails with "closed".
  Ws.async_close(websocket::close_code::normal, [self = shared_from_this()](error_code) {});
}

// ---- the server's lines

void TClient::Handle(std::string_view line) {
  if (State != csOpen) return;
  const TWords w = SplitWords(line);
  const std::string_view head = WordAt(w, 0);
  if (head == "mv") return OnMove(w);
  if (head == "lobby") {
    if (Index % 4 == 0) Load.HostSawLobby(*this, w);
    return;
  }
  if (head == "ok") return Load.HelloDone(*this);
  if (head == "room") return OnRoom(w);
  if (head == "start") return OnStart(w);
  if (head == "live") return OnLive(w);
  if (head == "over") return OnOver(w);
  if (head == "rej") return Load.Rejected(*this);
  if (head == "err" || head == "reload" || head == "replaced") return Load.Refused(*this, line);
}

// "room CODE SEAT HOST TOKEN"
void TClient::OnRoom(const TWords& w) {
  int32_t seat = 0, host = 0;
  if (w.size() != 5 || !ParseInt(w[2], seat) || !ParseInt(w[3], host)) return Load.Refused(*this, "bad room line");
  Seat = seat;
  if (Index % 4 == 0 && host == 1) Load.RoomMade(*this, w[1]);
}

// "start SEED P T O S SECS": a new game on our copy, from the same seed.
void TClient::OnStart(const TWords& w) {
  int32_t seed = 0, players = 0, teams = 0, opts = 0;
  if (w.size() != 7 || !ParseInt(w[1], seed) || !ParseInt(w[2], players) || !ParseInt(w[3], teams) ||
      !ParseInt(w[4], opts))
    return OutOfStep("bad start line");
  Game.NewGame(players, teams == 1, TOptRules::FromMask(static_cast<uint32_t>(opts)), seed);
  Game.ClearEvents();
  Applied = 0;
  Sent = -1;
  Started = true;
  Live = false;
  Load.GameStarted();
}

// "live SUM": the position every later move builds on.
void TClient::OnLive(const TWords& w) {
  int32_t sum = 0;
  if (!Started || w.size() != 2 || !ParseInt(w[1], sum)) return OutOfStep("bad live line");
  if (sum != Game.Checksum()) return OutOfStep("checksum at live");
  Live = true;
  MaybeMove();
}

// "mv SEQ SEAT WIRE SUM", WIRE "d SLOT" or "m" and seven numbers.
void TClient::OnMove(const TWords& w) {
  if (Lost || !Started) return;
  int32_t seq = 0, seat = 0, sum = 0;
  TWireMove wire;
  if (!ParseInt(WordAt(w, 1), seq) || !ParseInt(WordAt(w, 2), seat) || !ParseWire(w, 3, wire) ||
      w.size() != (wire.IsDiscard ? 6u : 12u) || !ParseInt(w.back(), sum))
    return OutOfStep("bad mv line");
  if (seq != Applied || !ApplyWireMove(Game, wire))
    return OutOfStep("move " + std::to_string(seq) + " does not follow");
  Game.ClearEvents();
  ++Applied;
  if (sum != Game.Checksum()) return OutOfStep("checksum after move " + std::to_string(seq));
  if (Index % 4 == 0) Load.MoveSeen();  // one member counts the room's moves
  if (seat == Seat && seq == Sent) Load.Latency(SentAt, SteadyClock::now() - SentAt);
  MaybeMove();
}

// "over WINNER": our copy must have ended the same way.
void TClient::OnOver(const TWords& w) {
  int32_t winner = 0;
  Live = false;
  if (Lost) return;
  if (w.size() != 2 || !ParseInt(w[1], winner) || !Game.Over() || Game.Winner() != winner)
    return OutOfStep("game over where our copy is not");
  if (Index % 4 == 0) Load.GameOver(*this);
}

// Our copy no longer follows the server's: nothing later can be checked.
void TClient::OutOfStep(const std::string& what) {
  if (Lost) return;
  Lost = true;
  Load.Mismatch(*this, what);
}

bool TClient::OnTurn() const {
  return State == csOpen && Live && !Lost && !Game.Over() && Game.Turn() == Seat && Sent != Applied &&
         !Load.Finishing();
}

void TClient::MaybeMove() {
  if (!OnTurn() || Thinking) return;
  if (Load.ThinkMs() == 0) return SendMove();
  Thinking = true;
  std::uniform_real_distribution<double> spread(1 - ThinkSpread, 1 + ThinkSpread);
  Think.expires_after(std::chrono::milliseconds(std::lround(Load.ThinkMs() * spread(ThinkRng))));
  Think.async_wait([self = shared_from_this()](error_code ec) {
    self->Thinking = false;
    if (!ec && self->OnTurn()) self->SendMove();
  });
}

void TClient::SendMove() {
  TWireMove w;
  if (Game.Await()) {
    w = WireDiscard(ChooseDiscard(Game, Rng));
  } else {
    const TMove m = ChooseMove(Game, Rng, skNormal);
    if (m.CardIdx < 0) return Load.NoMove(*this);
    w = WireFromMove(m);
  }
  Sent = Applied;
  SentAt = SteadyClock::now();
  Send("mv " + std::to_string(Applied) + " " + WireText(w));
}

// ------------------------------------------------------------------ attacks

constexpr size_t OversizeBytes = 64 * 1024;
constexpr int SlowReaderBuffer = 4096;  // bytes a slow reader's socket takes in
// A half-open connection ends its part when the server cuts it or after this.
constexpr auto HalfOpenPatience = 60s;
// Connections the server cut this soon were refused, not timed out.
constexpr int64_t CutAtOnceMs = 1000;
constexpr std::string_view FloodRequests[] = {"rooms", "ping", "xyzzy", "seat 9", "join ZZZZ", "leave"};
// A slow reader makes a public room, then asks for the list of them (a line
// per room) again and again: the most answer for the least asking.
constexpr std::string_view SlowReaderRequests[] = {"create", "config 4 0 0 1 0 1"};
constexpr std::string_view SlowReaderRepeat = "rooms";

// What the attackers saw.
struct TAttackStats {
  int64_t Started = 0;            // connections begun
  int64_t ConnectFailed = 0;      // the TCP connect itself failed
  int64_t CutBeforeUpgrade = 0;   // closed by the server before the WebSocket was up
  int64_t Admitted = 0;           // hello answered "ok"
  int64_t MessagesSent = 0;
  std::map<int32_t, int64_t> CloseCodes;  // close frames from the server, by code
  int64_t EndedWithoutClose = 0;  // the server dropped the connection
  std::vector<int64_t> HalfOpenCutMs;  // how long a half-open connection was kept
  int64_t OpenAtEnd = 0;
};

class TAttack;

// One attacking connection; when it ends, the attack starts another.
class TAttackConn : public std::enable_shared_from_this<TAttackConn> {
public:
  TAttackConn(TAttack& attack, size_t slot, asio::ip::address_v4 source);
  void Start();
  // At the end of the run: dropped, no closing handshake.
  void Stop();
  bool Open() const { return State == asOpen; }

private:
  enum TState { asConnecting, asOpen, asEnded };

  void OnConnect(error_code ec);
  void HalfOpen();
  void OnHandshake(error_code ec);
  void ReadNext();
  void OnRead(error_code ec);
  void OnLine(std::string_view line);
  void Write(std::string text);
  void Flood(std::string first = "");
  std::string FloodLine();
  void End();

  TAttack& Attack;
  const size_t Slot;
  const asio::ip::address_v4 Source;
  websocket::stream<beast::tcp_stream> Ws;
  beast::flat_buffer Buffer;
  std::array<char, 512> Raw{};
  TState State = asConnecting;
  SteadyClock::time_point Began = SteadyClock::now();
  int64_t Sent = 0;
};

// The attackers run on a thread and an event loop of their own, so that the
// players' echo times show the server's delays and not the attackers' share
// of our own loop.
class TAttack {
public:
  TAttack(const TAttackInfo& info, int32_t count, const tcp::endpoint& server)
      : Info(info), Server(server), Conns(static_cast<size_t>(count)) {}
  ~TAttack() { Stop(); }

  void Start() {
    asio::post(Ioc, [this] {
      for (size_t i = 0; i < Conns.size(); ++i) Replace(i);
    });
    Thread = std::thread([this] { Ioc.run(); });
  }
  // Drops every attacking connection and waits for the thread; Stats may be
  // read from then on.
  void Stop() {
    if (!Thread.joinable()) return;
    asio::post(Ioc, [this] {
      Stopping = true;
      for (const auto& c : Conns)
        if (c) Stats.OpenAtEnd += c->Open(), c->Stop();
      Conns.clear();
      Ioc.stop();
    });
    Thread.join();
  }
  // The connection in the slot is over: another takes its place.
  void Ended(size_t slot) {
    if (Stopping) return;
    asio::post(Ioc, [this, slot] {
      if (!Stopping) Replace(slot);
    });
  }

  asio::io_context Ioc{1};
  const TAttackInfo& Info;
  const tcp::endpoint Server;
  TAttackStats Stats;

private:
  // Attackers come from 127.0.1.1 on, Info.PerSource to an address.
  asio::ip::address_v4 SourceOf(size_t slot) const {
    const auto host = static_cast<uint32_t>(slot / static_cast<size_t>(Info.PerSource));
    return asio::ip::address_v4((127u << 24) | ((1 + host / 250) << 8) | (1 + host % 250));
  }
  void Replace(size_t slot) {
    ++Stats.Started;
    Conns[slot] = std::make_shared<TAttackConn>(*this, slot, SourceOf(slot));
    Conns[slot]->Start();
  }

  bool Stopping = false;
  std::vector<std::shared_ptr<TAttackConn>> Conns;
  std::thread Thread;
};

TAttackConn::TAttackConn(TAttack& attack, size_t slot, asio::ip::address_v4 source)
    : Attack(attack), Slot(slot), Source(source), Ws(attack.Ioc) {}

void TAttackConn::Start() {
  auto& socket = beast::get_lowest_layer(Ws).socket();
  error_code ec;
  socket.open(tcp::v4(), ec);
  if (!ec) socket.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec && Attack.Info.Kind == akSlowReaders)
    socket.set_option(asio::socket_base::receive_buffer_size(SlowReaderBuffer), ec);
  if (!ec) socket.bind(tcp::endpoint(Source, 0), ec);
  if (ec) {
    ++Attack.Stats.ConnectFailed;
    return End();
  }
  beast::get_lowest_layer(Ws).expires_after(HandshakeTimeout);
  beast::get_lowest_layer(Ws).async_connect(Attack.Server,
                                            [self = shared_from_this()](error_code e) { self->OnConnect(e); });
}

void TAttackConn::OnConnect(error_code ec) {
  if (State == asEnded) return;
  if (ec) {
    ++Attack.Stats.ConnectFailed;
    return End();
  }
  Began = SteadyClock::now();
  if (Attack.Info.Kind == akHalfOpen) return HalfOpen();
  StartHandshake(Ws, [self = shared_from_this()](error_code e) { self->OnHandshake(e); });
}

// The start of an upgrade request, never finished; then waits for the server
// to give up on it.
void TAttackConn::HalfOpen() {
  State = asOpen;
  static const std::string Partial = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n";
  auto& stream = beast::get_lowest_layer(Ws);
  stream.expires_after(HalfOpenPatience);
  asio::async_write(stream, asio::buffer(Partial), [](error_code, size_t) {});
  stream.async_read_some(asio::buffer(Raw), [self = shared_from_this()](error_code ec, size_t) {
    if (self->State == asEnded) return;
    if (ec == beast::error::timeout) return self->End();  // kept longer than we wait: counted as open at the end
    self->Attack.Stats.HalfOpenCutMs.push_back(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - self->Began).count());
    self->End();
  });
}

void TAttackConn::OnHandshake(error_code ec) {
  if (State == asEnded) return;
  if (ec) {
    ++Attack.Stats.CutBeforeUpgrade;
    return End();
  }
  State = asOpen;
  Ws.text(true);
  const std::string hello = "hello " + std::to_string(HelloNumber) + " " + ClientVersion + " Attacker";
  // A slow reader never reads: it only asks for more and more answers.
  if (Attack.Info.Kind == akSlowReaders) return Flood(hello);
  Write(hello);
  ReadNext();
}

void TAttackConn::ReadNext() {
  Ws.async_read(Buffer, [self = shared_from_this()](error_code ec, size_t) { self->OnRead(ec); });
}

void TAttackConn::OnRead(error_code ec) {
  if (State == asEnded) return;
  if (ec) {
    if (ec == websocket::error::closed)
      ++Attack.Stats.CloseCodes[static_cast<int32_t>(Ws.reason().code)];
    else
      ++Attack.Stats.EndedWithoutClose;
    return End();
  }
  OnLine(std::string_view(static_cast<const char*>(Buffer.data().data()), Buffer.size()));
  Buffer.consume(Buffer.size());
  ReadNext();
}

void TAttackConn::OnLine(std::string_view line) {
  if (line != "ok") return;
  ++Attack.Stats.Admitted;
  switch (Attack.Info.Kind) {
    case akOversize: return Write("say " + std::string(OversizeBytes, 'x'));
    case akControl: return Write("say hi\x01there");
    case akChatFlood: return Flood("create");
    case akRequestFlood: return Flood();
    default: return;  // many-conns only holds its connection
  }
}

void TAttackConn::Write(std::string text) {
  auto line = std::make_shared<std::string>(std::move(text));
  ++Attack.Stats.MessagesSent;
  Ws.async_write(asio::buffer(*line), [self = shared_from_this(), line](error_code ec, size_t) {
    // A slow reader learns of its drop only here.
    if (ec && self->State == asOpen && self->Attack.Info.Kind == akSlowReaders) {
      ++self->Attack.Stats.EndedWithoutClose;
      self->End();
    }
  });
}

// One request after another (first, when given, first), each as soon as the
// last is written.
void TAttackConn::Flood(std::string first) {
  if (State != asOpen) return;
  auto text = std::make_shared<std::string>(first.empty() ? FloodLine() : std::move(first));
  ++Attack.Stats.MessagesSent;
  Ws.async_write(asio::buffer(*text), [self = shared_from_this(), text](error_code ec, size_t) {
    if (self->State != asOpen) return;
    if (!ec) return self->Flood();
    if (self->Attack.Info.Kind == akSlowReaders) {
      ++self->Attack.Stats.EndedWithoutClose;
      self->End();
    }
  });
}

std::string TAttackConn::FloodLine() {
  const auto n = static_cast<size_t>(Sent++);
  switch (Attack.Info.Kind) {
    case akChatFlood: return "say spam " + std::to_string(n);
    case akSlowReaders:
      return std::string(n < std::size(SlowReaderRequests) ? SlowReaderRequests[n] : SlowReaderRepeat);
    default: return std::string(FloodRequests[n % std::size(FloodRequests)]);
  }
}

void TAttackConn::End() {
  if (State == asEnded) return;
  State = asEnded;
  error_code ignored;
  beast::get_lowest_layer(Ws).socket().close(ignored);
  Attack.Ended(Slot);
}

void TAttackConn::Stop() {
  if (State == asEnded) return;
  State = asEnded;
  error_code ignored;
  beast::get_lowest_layer(Ws).socket().close(ignored);
}

// ------------------------------------------------------------------ the run

asio::ip::address_v4 SourceFor(int32_t index, int32_t perSource) {
  const int32_t host = FirstSourceHost + index / perSource;
  return asio::ip::address_v4((127u << 24) | static_cast<uint32_t>(host));
}

TLoad::TLoad(const TOptions& options, TServerChild& server, int32_t port, const TAttackInfo* attack)
    : O(options), Server(server), Endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<uint16_t>(port)),
      Rooms(static_cast<size_t>(options.Connections / 4)), Resolved(static_cast<size_t>(options.Connections), 0),
      Log(server.Id() > 0 ? std::optional<asio::posix::stream_descriptor>(std::in_place, Ioc, server.TakeLog())
                          : std::nullopt) {
  if (attack)
    Attack = std::make_unique<TAttack>(*attack, O.Attackers > 0 ? O.Attackers : attack->DefaultAttackers,
                                       Endpoint);
  const int32_t perSource = attack ? ConnsPerSourceUnderAttack : ConnsPerSource;
  for (int32_t i = 0; i < O.Connections; ++i) {
    Clients.push_back(std::make_shared<TClient>(*this, i, SourceFor(i, perSource)));
    Rooms[static_cast<size_t>(i / 4)].Members[static_cast<size_t>(i % 4)] = Clients.back();
  }
}

TLoad::~TLoad() = default;

const TAttackStats* TLoad::AttackStats() const { return Attack ? &Attack->Stats : nullptr; }

void TLoad::Run() {
  Limit.expires_after(std::chrono::seconds(O.Seconds));
  Limit.async_wait([this](error_code ec) {
    if (!ec) Finish("time limit reached");
  });
  Signals.async_wait([this](error_code ec, int) {
    if (!ec) Finish("interrupted");
  });
  ReadLog();
  ProbeLag(SteadyClock::now() + LagProbeEvery);
  if (Attack) Attack->Start();
  ConnectMore();
  Ioc.run();
}

void TLoad::ConnectMore() {
  while (!IsFinishing && Connecting < ConnectWindow && NextToConnect < O.Connections) {
    ++Connecting;
    Clients[static_cast<size_t>(NextToConnect++)]->Connect(Endpoint);
  }
}

TRoom& TLoad::RoomOf(const TClient& c) { return Rooms[static_cast<size_t>(c.Index / 4)]; }

void TLoad::ConnectFailed(TClient& c, const std::string& why) {
  ++S.ConnectFailed;
  Note("connection " + std::to_string(c.Index) + ": " + why);
  Break(RoomOf(c));
  Resolve(c);
}

void TLoad::ConnectionEnded(TClient& c, bool wasOpen, const std::string& why) {
  if (wasOpen) --S.Held;
  if (IsFinishing) {
    if (S.Held == 0) AfterCloses();
    return;
  }
  ++S.Dropped;
  Note("connection " + std::to_string(c.Index) + " lost: " + why);
  Break(RoomOf(c));
  Resolve(c);  // it may have ended before its hello was answered
}

void TLoad::HelloDone(TClient& c) {
  if (Resolved[static_cast<size_t>(c.Index)]) return;
  ++RoomOf(c).Hellos;
  Resolve(c);
}

// A connection is in (hello answered) or out for good: the next may start.
// Rooms are made once everybody is in, so that all games run at once.
void TLoad::Resolve(const TClient& c) {
  char& done = Resolved[static_cast<size_t>(c.Index)];
  if (done) return;
  done = 1;
  --Connecting;
  ConnectMore();
  if (++ResolvedCount == O.Connections) CreateRooms();
}

void TLoad::CreateRooms() {
  S.AllHello = SteadyClock::now();
  for (TRoom& room : Rooms)
    if (room.State == rmWaiting && room.Hellos == 4) room.Members[0]->Send("create");
}

void TLoad::RoomMade(TClient& host, const std::string& code) {
  TRoom& room = RoomOf(host);
  if (room.State != rmWaiting || room.StartSent) return;
  host.Send(std::string(RoomConfig));
  for (size_t i = 1; i < 4; ++i) room.Members[i]->Send("join " + code);
}

// "lobby P T O S SECS PUB STATE S0 S1 S2 S3 WATCHERS": the host starts once
// our settings are in and all four seats hold a connected person.
void TLoad::HostSawLobby(TClient& host, const TWords& w) {
  TRoom& room = RoomOf(host);
  if (room.StartSent || room.State != rmWaiting || w.size() != 13 || w[7] != "lobby") return;
  if (!std::equal(LobbySettings.begin(), LobbySettings.end(), w.begin() + 1)) return;
  if (!std::all_of(w.begin() + 8, w.begin() + 12, [](const std::string& s) { return s.starts_with('+'); })) return;
  room.StartSent = true;
  room.State = rmPlaying;
  host.Send("start");
}

void TLoad::GameOver(TClient& host) {
  TRoom& room = RoomOf(host);
  if (room.State != rmPlaying) return;
  ++S.Games;
  if (++room.Games < O.Games) return host.Send("rematch");
  room.State = rmDone;
  ++S.RoomsDone;
  CheckSettled();
}

void TLoad::Mismatch(TClient& c, const std::string& what) {
  ++S.Mismatches;
  Note("connection " + std::to_string(c.Index) + " out of step: " + what);
  Break(RoomOf(c));
}

void TLoad::Rejected(TClient& c) {
  ++S.Rejected;
  Note("connection " + std::to_string(c.Index) + ": move rejected");
  Break(RoomOf(c));
}

void TLoad::Refused(TClient& c, std::string_view line) {
  ++S.Refusals;
  Note("connection " + std::to_string(c.Index) + ": " + std::string(line.substr(0, 120)));
  Break(RoomOf(c));
  Resolve(c);  // a refused hello ends this connection's part
}

void TLoad::NoMove(TClient& c) {
  ++S.NoMove;
  Note("connection " + std::to_string(c.Index) + ": no move to play on its turn");
  Break(RoomOf(c));
}

// A room that can no longer finish no longer holds up the end of the run.
void TLoad::Break(TRoom& room) {
  if (IsFinishing || room.State == rmDone || room.State == rmBroken) return;
  room.State = rmBroken;
  ++S.RoomsBroken;
  CheckSettled();
}

void TLoad::CheckSettled() {
  if (S.RoomsDone + S.RoomsBroken == static_cast<int32_t>(Rooms.size())) Finish("all rooms settled");
}

void TLoad::ProbeLag(SteadyClock::time_point due) {
  LagTimer.expires_at(due);
  LagTimer.async_wait([this, due](error_code ec) {
    if (ec || IsFinishing) return;
    const auto now = SteadyClock::now();
    S.LoopLagUs.push_back(std::chrono::duration_cast<std::chrono::microseconds>(now - due).count());
    ProbeLag(now + LagProbeEvery);
  });
}

// ---- the server's log

void TLoad::ReadLog() {
  if (!Log) return;
  Log->async_read_some(asio::buffer(LogBuffer), [this](error_code ec, size_t n) {
    if (ec) return;
    LogPartial.append(LogBuffer.data(), n);
    for (size_t end; (end = LogPartial.find('\n')) != std::string::npos; LogPartial.erase(0, end + 1))
      LogLine(std::string_view(LogPartial).substr(0, end));
    ReadLog();
  });
}

// Counts the log's lines while the run lasts, and keeps the first few that
// are not the routine of rooms being made and played (the ones worth a look).
void TLoad::LogLine(std::string_view line) {
  if (IsFinishing) return;  // from here on our own closes fill it
  ++S.LogLines;
  constexpr std::string_view Routine[] = {" open from ", " made by conn ", " sits on seat ",
                                          ": game started", ": game over", "listening on "};
  if (std::any_of(std::begin(Routine), std::end(Routine),
                  [line](std::string_view r) { return line.find(r) != std::string_view::npos; }))
    return;
  ++S.LogNotable;
  if (S.LogNotes.size() < NotesKept) S.LogNotes.emplace_back(line.substr(0, 160));
}

// ---- the end

// Takes the figures while everything is still as the run left it, then
// closes our connections cleanly, then stops the server.
void TLoad::Finish(const std::string& why) {
  if (IsFinishing) return;
  S.Ended = SteadyClock::now();
  S.EndReason = why;
  S.HeldAtEnd = S.Held;
  S.ServerPeakKb = PeakMemoryKb(Server.Id());
  S.ServerCpu = CpuSeconds(Server.Id());
  if (Attack) Attack->Stop();
  IsFinishing = true;
  Limit.cancel();
  LagTimer.cancel();
  Signals.cancel();
  for (const auto& c : Clients) c->Close();
  if (S.Held == 0) return AfterCloses();
  EndTimer.expires_after(CloseGrace);
  EndTimer.async_wait([this](error_code ec) {
    if (!ec) AfterCloses();
  });
}

void TLoad::AfterCloses() {
  if (ServerStopped) return;
  ServerStopped = true;
  EndTimer.cancel();
  StopServer();
}

void TLoad::StopServer() {
  Server.Signal(SIGTERM);
  PollExit(SteadyClock::now() + TermGrace);
}

// Waits for the server's exit with the loop still running, so that its log
// keeps draining and it cannot block on a full pipe while it shuts down.
void TLoad::PollExit(SteadyClock::time_point killAt) {
  if (Server.Reap()) return Ioc.stop();
  if (SteadyClock::now() >= killAt) Server.Signal(SIGKILL);
  EndTimer.expires_after(ExitPoll);
  EndTimer.async_wait([this, killAt](error_code ec) {
    if (!ec) PollExit(killAt);
  });
}

// ------------------------------------------------------------------ the report

double Seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

// The nearest-rank percentile p (0..100) of sorted values, in milliseconds.
double PercentileMs(const std::vector<int64_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
  return static_cast<double>(sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1]) / 1000.0;
}

std::string Fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

void PrintLatency(std::string_view what, std::vector<int64_t> us) {
  std::sort(us.begin(), us.end());
  std::cout << what << ": p50 " << Fixed(PercentileMs(us, 50), 3) << " ms, p99 "
            << Fixed(PercentileMs(us, 99), 3) << " ms, max " << Fixed(PercentileMs(us, 100), 3) << " ms ("
            << us.size() << " moves)\n";
}

void PrintReport(const TOptions& o, const TStats& s, bool clean) {
  const int32_t rooms = o.Connections / 4;
  const double play = s.FirstStart ? Seconds(s.Ended - *s.FirstStart) : 0;
  std::cout << "vaskel-load: " << o.Connections << " connections, " << rooms << " rooms, " << o.Games
            << " game(s) each, think " << o.ThinkMs << " ms; ended: " << s.EndReason << " after "
            << Fixed(Seconds(s.Ended - s.Began), 1) << " s\n";
  std::cout << "connections  held at end " << s.HeldAtEnd << ", most held " << s.MostHeld << ", failed to connect "
            << s.ConnectFailed << ", lost " << s.Dropped;
  if (s.AllHello) std::cout << "; all in after " << Fixed(Seconds(*s.AllHello - s.Began), 2) << " s";
  std::cout << "\nrooms        " << s.RoomsDone << " of " << rooms << " finished, " << s.RoomsBroken
            << " broken; games finished " << s.Games << "\n";
  std::cout << "moves        " << s.Moves << " in " << Fixed(play, 2) << " s of play: "
            << Fixed(play > 0 ? static_cast<double>(s.Moves) / play : 0, 0) << " per second\n";
  PrintLatency("latency      own move to its echo", s.LatencyUs);
  if (!s.SettledLatencyUs.empty()) PrintLatency("             from " + std::to_string(SettleTime.count()) + " s after every game started",
                 s.SettledLatencyUs);
  std::cout << "faults       checksum mismatches " << s.Mismatches << ", rejected moves " << s.Rejected
            << ", refusals " << s.Refusals << ", no move on turn " << s.NoMove << "\n";
  std::cout << "server       peak memory "
            << (s.ServerPeakKb < 0 ? "?" : Fixed(static_cast<double>(s.ServerPeakKb) / 1024.0, 1))
            << " MiB (VmHWM), CPU " << (s.ServerCpu < 0 ? "?" : Fixed(s.ServerCpu, 2)) << " s; log "
            << s.LogLines << " lines, " << s.LogNotable << " beyond the routine; on SIGTERM: " << s.ServerEnd
            << "\n";
  std::cout << "load         CPU " << Fixed(OwnCpuSeconds(), 2) << " s (this program)\n";
  PrintLatency("             its own loop's lateness", s.LoopLagUs);
  for (const std::string& n : s.Notes) std::cout << "  fault: " << n << "\n";
  for (const std::string& n : s.LogNotes) std::cout << "  server log: " << n << "\n";
  std::cout << "result       " << (clean ? "OK" : "FAILED") << std::endl;
}

// ------------------------------------------------------------------ main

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

// attack: the server keeps its own limits per address and per connection,
// which the attack is there to meet.
std::vector<std::string> ServerArgs(const TOptions& o, const std::string& db, bool attack) {
  const auto n = [](int64_t v) { return std::to_string(v); };
  std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--db", db, "--pace-ms", "0", "--seed-base", "1",
                                   // Players of finished rooms wait silently for the others: they must
                                   // not be closed as idle before the run ends.
                                   "--idle-ms", n((static_cast<int64_t>(o.Seconds) + 60) * 1000)};
  if (!attack)
    args.insert(args.end(), {"--conns-per-addr", n(o.Connections + 16), "--creates-per-hour", "1000000",
                             "--max-rooms", n(o.Connections)});
  return args;
}

std::string CloseCodes(const std::map<int32_t, int64_t>& codes) {
  std::string text;
  for (const auto& [code, count] : codes) text += (text.empty() ? "" : ", ") + std::to_string(code) + " x" + std::to_string(count);
  return text.empty() ? "none" : text;
}

void PrintAttack(const TAttackInfo& info, int32_t attackers, const TAttackStats& a) {
  std::cout << "attack       " << info.Name << ": " << attackers << " connections at a time; " << a.Started
            << " started, " << a.Admitted << " admitted (hello answered), " << a.MessagesSent << " messages sent\n";
  std::cout << "             server's close codes: " << CloseCodes(a.CloseCodes) << "; dropped without a close "
            << a.EndedWithoutClose << "; cut before the upgrade " << a.CutBeforeUpgrade << "; connect failed "
            << a.ConnectFailed << "; open at the end " << a.OpenAtEnd << "\n";
  if (a.HalfOpenCutMs.empty()) return;
  std::vector<int64_t> cut = a.HalfOpenCutMs;
  std::sort(cut.begin(), cut.end());
  const auto atOnce = std::count_if(cut.begin(), cut.end(), [](int64_t ms) { return ms < CutAtOnceMs; });
  std::cout << "             half-open connections cut by the server: " << cut.size() << ", " << atOnce
            << " of them at once (limit per address), the others after p50 " << cut[cut.size() / 2] << " ms, max "
            << cut.back() << " ms\n";
}

struct TRunResult {
  TStats Stats;
  std::optional<TAttackStats> Attack;
  bool Clean = false;
};

// One run on a fresh server; false (with the reason on stderr) when the
// server could not be started.
bool RunOnce(const TOptions& o, const TAttackInfo* attack, TRunResult& result) {
  // The server keeps every move as it would for real players.
  TRunFolder folder;
  const std::string db = o.Db.empty() ? folder.Path + "/rooms.db" : o.Db;
  TServerChild server;
  std::string error;
  if (o.Port == 0 && !server.Start(o.Server, ServerArgs(o, db, attack != nullptr), error)) {
    std::cerr << "vaskel-load: cannot start the server: " << error << "\n";
    return false;
  }
  const int32_t port = o.Port != 0 ? o.Port : server.WaitListening();
  if (port <= 0) {
    std::cerr << "vaskel-load: " << o.Server << " did not say LISTENING in time\n" << server.LogSoFar();
    return false;
  }
  TLoad load(o, server, port, attack);
  load.Run();
  load.NoteServerEnd();
  result.Stats = load.Stats();
  if (load.AttackStats()) result.Attack = *load.AttackStats();
  result.Clean = load.Clean();
  PrintReport(o, result.Stats, result.Clean);
  if (attack) PrintAttack(*attack, o.Attackers > 0 ? o.Attackers : attack->DefaultAttackers, *result.Attack);
  return true;
}

std::string EchoSummary(std::vector<int64_t> us) {
  std::sort(us.begin(), us.end());
  return Fixed(PercentileMs(us, 50), 3) + " / " + Fixed(PercentileMs(us, 99), 3) + " / " +
         Fixed(PercentileMs(us, 100), 3) + " ms";
}

int RunLoad(const TOptions& o) {
  const TAttackInfo* attack = o.Attack.empty() ? nullptr : FindAttack(o.Attack);
  const int32_t attackers = attack ? (o.Attackers > 0 ? o.Attackers : attack->DefaultAttackers) : 0;
  const rlim_t files = RaiseFileLimit();
  const rlim_t needed = static_cast<rlim_t>(o.Connections + attackers) + SpareDescriptors;
  if (files < needed) {
    std::cerr << "vaskel-load: " << o.Connections + attackers << " connections need an open-file limit of at least "
              << needed << "; the hard limit is " << files << "\n";
    return ExitUsage;
  }
  TRunResult calm, attacked;
  if (!RunOnce(o, nullptr, calm)) return ExitUsage;
  if (!attack) return calm.Clean ? 0 : ExitFailed;
  std::cout << "\n";
  if (!RunOnce(o, attack, attacked)) return ExitUsage;
  std::cout << "\nunder attack (" << attack->Name << ")  players' echo p50 / p99 / max: "
            << EchoSummary(calm.Stats.LatencyUs) << " without, " << EchoSummary(attacked.Stats.LatencyUs)
            << " with; server peak memory " << Fixed(static_cast<double>(calm.Stats.ServerPeakKb) / 1024.0, 1)
            << " MiB without, " << Fixed(static_cast<double>(attacked.Stats.ServerPeakKb) / 1024.0, 1)
            << " MiB with" << std::endl;
  return calm.Clean && attacked.Clean ? 0 : ExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  const TParsed parsed = ParseCommandLine(argc, argv);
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
