// vaskel-load's command line: its options, the attacks it knows, and the
// limits the two are held to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "DravAI.h"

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

constexpr int ExitFailed = 1;  // the run did not finish cleanly
constexpr int ExitUsage = 2;   // bad options, or the server could not be started

struct TLoadOptions {
  std::string Server;
  std::string Floor;  // vaskel-floor to play against first, for the ratio of the two; empty: none
  std::string Db;  // the server's database; empty: a fresh one in a folder of the run's own
  int32_t Connections = 1000;
  int32_t Games = 1;
  int32_t Seconds = 300;
  int32_t ThinkMs = 0;
  int32_t Port = 0;      // a server already running on 127.0.0.1:PORT; 0: start one
  std::string Attack;    // empty: none
  int32_t Attackers = 0;  // 0: the attack's own default
  int32_t AttackSources = 0;  // addresses the attackers come from; 0: the attack's own way
  int32_t Burst = 0;     // new connections arriving at once while the players play; 0: none
  int32_t BurstAt = 15;  // seconds after the run began
  int32_t Computers = 0;  // seats of each room left to the server's computer
  int32_t Skill = skNormal;  // theirs
  int32_t SearchThreads = 0;  // the server's --search-threads; 0: its own default
};

// The connections that play one room: the persons on its seats.
inline int32_t PersonsPerRoom(const TLoadOptions& o) { return 4 - o.Computers; }

enum TAttackKind {
  akNone,
  akOversize,
  akControl,
  akRequestFlood,
  akChatFlood,
  akManyConns,
  akHalfOpen,
  akSlowReaders,
  akCreateChurn,
  akCodeGuessing,
  akChatChurn,
  akWatchChurn,
  akLingeringRefused,
};

// The kinds from create-churn on reconnect: each of their connections asks
// the server for something, reads the answer and is dropped, so that only
// limits held per address across connections can stop them.
constexpr bool Reconnects(TAttackKind k) { return k >= akCreateChurn; }

struct TAttackInfo {
  std::string_view Name;
  TAttackKind Kind;
  int32_t DefaultAttackers;
  int32_t PerSource;  // attacking connections from each address, unless --attack-sources says otherwise
};

// Attackers say hello with this name and a number after it, so that the
// players can tell the attackers' chat from their own.
constexpr std::string_view AttackerName = "Attacker";
// --attack-sources at most: 127.0.1.1 to 127.0.1.250.
constexpr int32_t MaxAttackSources = 250;

// The attack of that name, or none.
const TAttackInfo* FindAttack(std::string_view name);
// Attacking connections at any time: as the options say, else the attack's own.
int32_t AttackersOf(const TLoadOptions& o, const TAttackInfo& attack);
// The source addresses the attackers come from, and which of them (from 0)
// the attacking connection in the slot comes from: the attack's own number
// to each address in turn, or round the addresses that --attack-sources asks for.
int32_t SourcesOf(const TLoadOptions& o, const TAttackInfo& attack);
int32_t SourceOfSlot(const TLoadOptions& o, const TAttackInfo& attack, int32_t slot);

// Run is false, with a message for the user (the help text, with ExitCode
// 0), when the program should not run.
struct TLoadCommandLine {
  bool Run = false;
  int ExitCode = 0;
  std::string Message;
  TLoadOptions Options;
};
TLoadCommandLine ParseCommandLine(int argc, char** argv);
