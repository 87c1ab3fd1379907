// What a vaskel-load run measures, and the report it prints of it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "LoadNodes.h"
#include "LoadOptions.h"

using SteadyClock = std::chrono::steady_clock;

// Every game starts within the same second or so, after a burst of thousands
// of hellos, joins and lobby lines; the echo times from this long after the
// last first game started show the server in its stride.
constexpr auto SettleTime = std::chrono::seconds(5);
// Server log lines and faults quoted in the report, at most.
constexpr size_t NotesKept = 8;
// Connections the server cut this soon were refused, not timed out.
constexpr int64_t CutAtOnceMs = 1000;
// The echo times this long after a node was killed are told apart: the
// players coming back, and the rooms taken over, all fall in it.
constexpr auto AfterKillTime = std::chrono::seconds(10);

// One server node as the run ended (a killed one as it was just before).
struct TNodeStats {
  std::string Name;
  TNodeFigures Figures;
  int32_t HeldAtEnd = 0, MostHeld = 0;  // the players' connections to it
  std::string End;  // how it ended when we stopped it
  bool Killed = false, Restarted = false;
};

// What the report is made of.
struct TLoadStats {
  int32_t Held = 0, MostHeld = 0, HeldAtEnd = 0;
  int32_t ConnectFailed = 0, Dropped = 0;
  // Players that come back after a drop: how many times, how long each
  // took from the drop to its game again, and how many were still away at
  // the end (or refused on the way); what their replays showed of the
  // moves they had seen.
  int32_t Reconnects = 0, Away = 0, GaveUp = 0;
  std::vector<int64_t> BackUs;
  int64_t MovesLost = 0, MovesUnchecked = 0;
  std::optional<SteadyClock::time_point> KilledAt;
  std::vector<TNodeStats> Nodes;  // with --nodes
  std::string LoadBefore;         // the machine's load average as the run began
  double SharesCpu = 0;           // the CPU of the processes that played shares of the run
  int32_t Shares = 0;             // those processes; 0: the players were this process's own
  int32_t RoomsDone = 0, RoomsBroken = 0, Games = 0;
  int64_t Moves = 0;
  int64_t Mismatches = 0, Rejected = 0, Refusals = 0, NoMove = 0;
  std::vector<int64_t> LatencyUs;
  std::vector<SteadyClock::time_point> LatencySent;  // when each of LatencyUs's moves was sent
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
  int64_t ServerFds = -1;      // descriptors the server held as the run ended; -1: unknown
  int64_t AttackerChat = 0;    // chat lines from attackers that reached the players' rooms
  std::string EndReason;
  std::string ServerEnd;  // how the server ended when we stopped it
};

// The server's refusals ("err" lines) that the reconnecting attacks meet,
// by kind.
enum TRefusalKind { rkWrongCode, rkLockedOut, rkCreates, rkEntries, rkChat, rkRequests, rkConnections, rkOther, rkCount };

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
  double Seconds = 0;  // how long the attack ran

  // The reconnecting attacks'.
  std::array<int64_t, rkCount> Refusals{};
  int64_t Creates = 0, RoomsMade = 0;        // create-churn: creates sent, rooms the server made
  int64_t Guesses = 0, Hits = 0;             // code-guessing: codes tried, rooms found with them
  int64_t Watches = 0, WatchesAccepted = 0, WatchesRefused = 0;  // chat-churn and watch-churn
  int64_t ChatSent = 0, ChatPassed = 0;      // chat-churn: lines said, lines the server passed on
  std::vector<int64_t> RefusedCloseMs;       // lingering-refused: from its refusal to the server's close
  // Refused connections the server had not closed when we stopped looking
  // (at the end of the attack, or after waiting long), a second or more after the refusal.
  int64_t KeptAfterRefusal = 0;
};

struct TBurstStats;

// Moves a second from the first game's start to the end of the run, and the
// CPU the program under load spent a move in all (-1 when unknown).
double PlaySeconds(const TLoadStats& s);
double MovesPerSecond(const TLoadStats& s);
double CpuUsPerMove(const TLoadStats& s);

// burst: none, or what the burst saw (how long it took to be all in, and
// the players' echo times while it came in and outside it).
void PrintReport(const TLoadOptions& o, const TLoadStats& s, const TBurstStats* burst, bool clean);
// A run against vaskel-floor, and the two runs of --floor side by side with
// the load average around them.
void PrintFloorReport(const TLoadOptions& o, const TLoadStats& s, bool clean);
void PrintFloorComparison(const TLoadOptions& o, const TLoadStats& floor, const TLoadStats& server,
                          const std::string& loadBefore, const std::string& loadAfter);
void PrintAttack(const TAttackInfo& info, int32_t attackers, int32_t sources, const TAttackStats& a);
// The players' echo times and the server's memory and CPU without and with the attack.
void PrintAttackSummary(const TAttackInfo& info, const TLoadStats& calm, const TLoadStats& attacked);
// What the attack expected, and whether it held.
void PrintVerdict(const std::string& expected, const std::vector<std::string>& breaches);
