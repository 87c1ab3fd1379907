#include "LoadReport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string_view>

#include "LoadBurst.h"
#include "ServerChild.h"

namespace {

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

void PrintLatency(std::string_view what, std::vector<int64_t> us, std::string_view counted = "moves") {
  std::sort(us.begin(), us.end());
  std::cout << what << ": p50 " << Fixed(PercentileMs(us, 50), 3) << " ms, p99 "
            << Fixed(PercentileMs(us, 99), 3) << " ms, max " << Fixed(PercentileMs(us, 100), 3) << " ms ("
            << us.size() << " " << counted << ")\n";
}

std::string CloseCodes(const std::map<int32_t, int64_t>& codes) {
  std::string text;
  for (const auto& [code, count] : codes) text += (text.empty() ? "" : ", ") + std::to_string(code) + " x" + std::to_string(count);
  return text.empty() ? "none" : text;
}

constexpr std::array<std::string_view, rkCount> RefusalNames = {
    "wrong code", "locked out", "too many rooms made", "too many room entries", "chat too fast",
    "too many requests", "too many connections", "other"};

std::string Refusals(const std::array<int64_t, rkCount>& counts) {
  std::string text;
  for (size_t k = 0; k < counts.size(); ++k)
    if (counts[k] > 0) text += (text.empty() ? "" : ", ") + std::string(RefusalNames[k]) + " " + std::to_string(counts[k]);
  return text.empty() ? "none" : text;
}

// The counts of the attack's own kind.
void PrintReconnecting(const TAttackInfo& info, const TAttackStats& a) {
  std::cout << "             refusals (err): " << Refusals(a.Refusals) << "\n             ";
  switch (info.Kind) {
    case akCreateChurn: std::cout << "creates sent " << a.Creates << ", rooms made " << a.RoomsMade; break;
    case akCodeGuessing: std::cout << "codes guessed " << a.Guesses << ", rooms found " << a.Hits; break;
    case akChatChurn:
      std::cout << "watches " << a.Watches << " (" << a.WatchesAccepted << " accepted, " << a.WatchesRefused
                << " refused); chat lines said " << a.ChatSent << ", passed on by the server " << a.ChatPassed;
      break;
    case akWatchChurn:
      std::cout << "watch and leave cycles " << a.Watches << ": " << a.WatchesAccepted << " accepted, "
                << a.WatchesRefused << " refused";
      break;
    case akLingeringRefused: {
      std::vector<int64_t> ms = a.RefusedCloseMs;
      std::sort(ms.begin(), ms.end());
      std::cout << "refused connections closed by the server: " << ms.size();
      if (!ms.empty()) std::cout << ", after p50 " << ms[ms.size() / 2] << " ms, max " << ms.back() << " ms";
      std::cout << "; left open after the refusal " << a.KeptAfterRefusal;
      break;
    }
    default: break;
  }
  std::cout << "; over " << Fixed(a.Seconds, 1) << " s\n";
}

std::string EchoSummary(std::vector<int64_t> us) {
  std::sort(us.begin(), us.end());
  return Fixed(PercentileMs(us, 50), 3) + " / " + Fixed(PercentileMs(us, 99), 3) + " / " +
         Fixed(PercentileMs(us, 100), 3) + " ms";
}

// What the program under load cost: its CPU in all and per move, and its
// memory at its peak.
std::string Cost(const TLoadStats& s) {
  const double run = Seconds(s.Ended - s.Began);
  std::string text = "peak memory " + (s.ServerPeakKb < 0 ? "?" : Fixed(static_cast<double>(s.ServerPeakKb) / 1024.0, 1)) +
                     " MiB (VmHWM), CPU " + (s.ServerCpu < 0 ? "?" : Fixed(s.ServerCpu, 2)) + " s";
  if (s.ServerCpu >= 0 && run > 0) text += " (" + Fixed(s.ServerCpu / run, 2) + " cores)";
  const double perMove = CpuUsPerMove(s);
  return perMove < 0 ? text : text + " (" + Fixed(perMove, 1) + " \u00b5s a move)";
}

void PrintConnections(const TLoadStats& s) {
  std::cout << "connections  held at end " << s.HeldAtEnd << ", most held " << s.MostHeld << ", failed to connect "
            << s.ConnectFailed << ", lost " << s.Dropped;
  if (s.AllHello) std::cout << "; all in after " << Fixed(Seconds(*s.AllHello - s.Began), 2) << " s";
  std::cout << "\n";
}

void PrintMoves(const TLoadStats& s) {
  const double play = PlaySeconds(s);
  std::cout << "moves        " << s.Moves << " in " << Fixed(play, 2) << " s of play: "
            << Fixed(MovesPerSecond(s), 0) << " per second\n";
  PrintLatency("latency      own move to its echo", s.LatencyUs);
  if (!s.SettledLatencyUs.empty()) PrintLatency("             from " + std::to_string(SettleTime.count()) + " s after every game started",
                 s.SettledLatencyUs);
}

void PrintBurst(const TLoadStats& s, const TBurstStats& b) {
  if (!b.Began) {
    std::cout << "burst        " << b.Connections << " connections: the run ended before it came" << std::endl;
    return;
  }
  const SteadyClock::time_point from = *b.Began, to = b.AllIn.value_or(s.Ended);
  std::cout << "burst        " << b.Connections << " connections at " << Fixed(Seconds(from - s.Began), 1)
            << " s: " << b.In << " in a room, " << b.Failed << " failed, " << b.LostAfter << " lost after; ";
  if (!b.AllIn)
    std::cout << "not all in or out when the run ended\n";
  else
    std::cout << (b.In == b.Connections ? "all in" : "all in or out") << " after " << Fixed(Seconds(to - from), 2)
              << " s\n";
  PrintLatency("             each one's time to its room", b.InUs, "connections");
  // During: moves sent from the burst's first connect until the last of it
  // is in. Outside: the moves of the players in their stride (as above), the
  // burst's moves left out.
  std::vector<int64_t> during, outside;
  for (size_t i = 0; i < s.LatencyUs.size(); ++i) {
    const SteadyClock::time_point sent = s.LatencySent[i];
    if (sent >= from && sent <= to)
      during.push_back(s.LatencyUs[i]);
    else if (s.AllStarted && sent >= *s.AllStarted + SettleTime)
      outside.push_back(s.LatencyUs[i]);
  }
  PrintLatency("             players' echo during the burst", during);
  PrintLatency("             players' echo outside it", outside);
  for (const std::string& n : b.Notes) std::cout << "  burst: " << n << "\n";
}

std::string MiB(int64_t kb) { return kb < 0 ? "?" : Fixed(static_cast<double>(kb) / 1024.0, 1); }

// Each node, the players' ways back to them, and what their replays showed.
void PrintNodes(const TLoadStats& s) {
  std::cout << "nodes        " << s.Nodes.size()
            << ": memory VmRSS / VmHWM at the end (a killed node's just before), CPU, the players' connections"
            << (s.Shares > 1 ? " (most: each of the " + std::to_string(s.Shares) + " player processes' most, added up)" : "")
            << "\n";
  for (const TNodeStats& n : s.Nodes) {
    std::cout << "  " << n.Name << std::string(n.Name.size() < 11 ? 11 - n.Name.size() : 1, ' ') << MiB(n.Figures.RssKb)
              << " / " << MiB(n.Figures.PeakKb) << " MiB, CPU " << (n.Figures.Cpu < 0 ? "?" : Fixed(n.Figures.Cpu, 2))
              << " s, connections " << n.HeldAtEnd << " at the end (most " << n.MostHeld << ")";
    if (n.Killed && s.KilledAt) std::cout << "; killed at " << Fixed(Seconds(*s.KilledAt - s.Began), 1) << " s";
    if (n.Restarted) std::cout << ", started again (its figures are the new process's)";
    std::cout << "; at the end: " << n.End << "\n";
  }
  std::vector<int64_t> back = s.BackUs;
  std::sort(back.begin(), back.end());
  std::cout << "comeback     drops " << s.Dropped << ", back in the game " << s.Reconnects << ", refused on the way "
            << s.GaveUp << ", still away at the end " << s.Away << "\n";
  if (!back.empty()) PrintLatency("             time to be back", back, "returns");
  std::cout << "moves lost   " << s.MovesLost << " (of the moves a player was shown, missing or different in its replay"
            << " or after it); left unchecked by players not back " << s.MovesUnchecked << "\n";
  if (s.KilledAt) {
    std::vector<int64_t> after;
    for (size_t i = 0; i < s.LatencyUs.size(); ++i)
      if (s.LatencySent[i] >= *s.KilledAt && s.LatencySent[i] < *s.KilledAt + AfterKillTime) after.push_back(s.LatencyUs[i]);
    PrintLatency("latency      in the " + std::to_string(AfterKillTime.count()) + " s after the kill", after);
  }
  std::cout << "load average before " << s.LoadBefore << ", after " << LoadAverage() << "\n";
}

// Ourselves, the burst if there was one, and what the run noted on the way.
void PrintTail(const TLoadStats& s, const TBurstStats* burst, bool clean) {
  std::cout << "load         CPU " << Fixed(OwnCpuSeconds() + s.SharesCpu, 2) << " s (this program)\n";
  PrintLatency("             its own loop's lateness", s.LoopLagUs, "samples");
  if (burst) PrintBurst(s, *burst);
  for (const std::string& n : s.Notes) std::cout << "  fault: " << n << "\n";
  for (const std::string& n : s.LogNotes) std::cout << "  server log: " << n << "\n";
  std::cout << "result       " << (clean ? "OK" : "FAILED") << std::endl;
}

}  // namespace

double PlaySeconds(const TLoadStats& s) { return s.FirstStart ? Seconds(s.Ended - *s.FirstStart) : 0; }

double MovesPerSecond(const TLoadStats& s) {
  const double play = PlaySeconds(s);
  return play > 0 ? static_cast<double>(s.Moves) / play : 0;
}

double CpuUsPerMove(const TLoadStats& s) {
  return s.ServerCpu < 0 || s.Moves == 0 ? -1 : s.ServerCpu * 1e6 / static_cast<double>(s.Moves);
}

void PrintReport(const TLoadOptions& o, const TLoadStats& s, const TBurstStats* burst, bool clean) {
  const int32_t rooms = o.Connections / 4;
  std::cout << "vaskel-load: " << o.Connections << " connections, " << rooms << " rooms, " << o.Games
            << " game(s) each, think " << o.ThinkMs << " ms; ended: " << s.EndReason << " after "
            << Fixed(Seconds(s.Ended - s.Began), 1) << " s\n";
  PrintConnections(s);
  std::cout << "rooms        " << s.RoomsDone << " of " << rooms << " finished, " << s.RoomsBroken
            << " broken; games finished " << s.Games << "\n";
  PrintMoves(s);
  std::cout << "faults       checksum mismatches " << s.Mismatches << ", rejected moves " << s.Rejected
            << ", refusals " << s.Refusals << ", no move on turn " << s.NoMove << "\n";
  std::cout << "server       " << Cost(s) << ", descriptors "
            << (s.ServerFds < 0 ? "?" : std::to_string(s.ServerFds)) << " at the end; log "
            << s.LogLines << " lines, " << s.LogNotable << " beyond the routine; on SIGTERM: " << s.ServerEnd
            << "\n";
  if (!s.Nodes.empty()) PrintNodes(s);
  PrintTail(s, burst, clean);
}

void PrintFloorReport(const TLoadOptions& o, const TLoadStats& s, bool clean) {
  std::cout << "vaskel-floor: " << o.Connections << " connections, " << o.Connections / 4
            << " groups echoing in turn, think " << o.ThinkMs << " ms; ended: " << s.EndReason << " after "
            << Fixed(Seconds(s.Ended - s.Began), 1) << " s\n";
  PrintConnections(s);
  PrintMoves(s);
  std::cout << "faults       groups broken " << s.RoomsBroken << ", lines not the one due " << s.Mismatches << "\n";
  std::cout << "floor        " << Cost(s) << "; on SIGTERM: " << s.ServerEnd << "\n";
  PrintTail(s, nullptr, clean);
}

void PrintFloorComparison(const TLoadOptions& o, const TLoadStats& floor, const TLoadStats& server,
                          const std::string& loadBefore, const std::string& loadAfter) {
  std::cout << "\nfloor and server, " << o.Connections << " connections, think " << o.ThinkMs << " ms, at most "
            << o.Seconds << " s each\n";
  // The columns are counted in bytes, and the micro sign takes two.
  std::printf("  %-14s %9s  %-28s %8s %13s %9s\n", "", "moves/s", "echo p50 / p99 / max", "CPU s",
              "CPU \u00b5s/move", "peak MiB");
  for (const auto& [name, s] : {std::pair<const char*, const TLoadStats&>{"vaskel-floor", floor}, {"vaskel-server", server}})
    std::printf("  %-14s %9.0f  %-28s %8.2f %12.1f %9.1f\n", name, MovesPerSecond(s), EchoSummary(s.LatencyUs).c_str(),
                s.ServerCpu, CpuUsPerMove(s), static_cast<double>(s.ServerPeakKb) / 1024.0);
  const double floorPerMove = CpuUsPerMove(floor), serverPerMove = CpuUsPerMove(server);
  std::cout << "CPU a move   server / floor: "
            << (floorPerMove > 0 && serverPerMove >= 0 ? Fixed(serverPerMove / floorPerMove, 2) : std::string("?"))
            << "\nload average before " << loadBefore << ", after " << loadAfter << std::endl;
}

void PrintAttack(const TAttackInfo& info, int32_t attackers, int32_t sources, const TAttackStats& a) {
  std::cout << "attack       " << info.Name << ": " << attackers << " connections at a time from " << sources
            << (sources == 1 ? " address; " : " addresses; ") << a.Started
            << " started, " << a.Admitted << " admitted (hello answered), " << a.MessagesSent << " messages sent\n";
  std::cout << "             server's close codes: " << CloseCodes(a.CloseCodes) << "; dropped without a close "
            << a.EndedWithoutClose << "; cut before the upgrade " << a.CutBeforeUpgrade << "; connect failed "
            << a.ConnectFailed << "; open at the end " << a.OpenAtEnd << "\n";
  if (Reconnects(info.Kind)) PrintReconnecting(info, a);
  if (a.HalfOpenCutMs.empty()) return;
  std::vector<int64_t> cut = a.HalfOpenCutMs;
  std::sort(cut.begin(), cut.end());
  const auto atOnce = std::count_if(cut.begin(), cut.end(), [](int64_t ms) { return ms < CutAtOnceMs; });
  std::cout << "             half-open connections cut by the server: " << cut.size() << ", " << atOnce
            << " of them at once (limit per address), the others after p50 " << cut[cut.size() / 2] << " ms, max "
            << cut.back() << " ms\n";
}

void PrintAttackSummary(const TAttackInfo& info, const TLoadStats& calm, const TLoadStats& attacked) {
  std::cout << "\nunder attack (" << info.Name << ")  players' echo p50 / p99 / max: "
            << EchoSummary(calm.LatencyUs) << " without, " << EchoSummary(attacked.LatencyUs)
            << " with; server peak memory " << Fixed(static_cast<double>(calm.ServerPeakKb) / 1024.0, 1)
            << " MiB without, " << Fixed(static_cast<double>(attacked.ServerPeakKb) / 1024.0, 1)
            << " MiB with; server CPU " << Fixed(calm.ServerCpu, 2) << " s without, " << Fixed(attacked.ServerCpu, 2)
            << " s with" << std::endl;
}

void PrintVerdict(const std::string& expected, const std::vector<std::string>& breaches) {
  if (expected.empty()) return;
  std::cout << "expected     " << expected << "\n";
  for (const std::string& b : breaches) std::cout << "  breach: " << b << "\n";
  std::cout << "attack       " << (breaches.empty() ? "held" : "NOT HELD") << std::endl;
}
