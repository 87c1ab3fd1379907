// The game server's settings: where it listens, its timings and its limits,
// each with the default it runs with and a command-line option.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <string_view>

#include "DravProtocol.h"

// The program's name: in its messages, and in the HTTP answers it gives.
inline constexpr const char* ServerProgram = "vaskel-server";

// The database "path" that keeps nothing (SQLite's name for a database in
// memory).
inline constexpr std::string_view KeepNowhere = ":memory:";

// A --db of postgresql:// or postgres:// names a PostgreSQL database (a
// libpq URI); anything else is an SQLite file.
inline bool NamesPostgres(std::string_view db) {
  return db.starts_with("postgresql://") || db.starts_with("postgres://");
}

// The cores the machine has (at least one).
inline int32_t CoreCount() { return std::max(1, static_cast<int32_t>(std::thread::hardware_concurrency())); }

struct TServerSettings {
  std::string ListenHost = "127.0.0.1";
  int32_t ListenPort = 8765;  // 0: a free port of the system's choice

  int64_t PaceMs = 1500;                    // the computer acts this long after the previous action
  int64_t AwayGraceMs = ServerAwayGraceMs;  // an away person's turn waits this long
  int64_t IdleMs = ServerIdleMs;            // a connection that sends no message for this long is closed
  int64_t HandshakeMs = 10000;              // TLS handshake, HTTP request and WebSocket upgrade together
  // New connections' handshakes and first requests are done once per turn
  // of the event loop, while the turn (the running games' work included)
  // has taken less than this; at least one piece a turn (Admission.h).
  int64_t AdmitTurnUs = 300;
  int64_t PingIntervalMs = ServerPingMs;    // WebSocket pings to every connection
  int64_t ClockSecondMs = 1000;             // one second of the turn clock
  // Threads that run the expert's searches for computer seats, off the
  // event loop: at most the cores; by default half of them, so that the
  // loop and the store keep a core however many rooms search.
  int32_t SearchThreads = std::max(1, CoreCount() / 2);
  int64_t RoomIdleMs = 24LL * 3600 * 1000;  // a room nobody is connected to goes after this
  std::optional<uint64_t> SeedBase;  // reproducible codes, tokens, seeds and computers
  std::string DbPath;  // where rooms are kept; empty: the default place, KeepNowhere: nowhere; NamesPostgres: there
  // PEM files for serving TLS directly; both empty: plain TCP (behind a
  // proxy that terminates TLS, or on a trusted network).
  std::string TlsCertPath;  // the certificate, with its chain after it
  std::string TlsKeyPath;
  // Proxies whose connections carry their client's address in a header
  // (canonical addresses); none: every peer is the client itself.
  std::vector<std::string> TrustedProxies;
  // One node of several: the Redis they share (redis://HOST:PORT) and this
  // node's name among them; both empty: the only node.
  std::string ClusterUrl;
  std::string NodeName;

  // Limits per address hold across all of its connections (an IPv6 /64 is
  // one address: AddressKey).
  int32_t CreatesPerHour = 10;    // rooms made, per address
  int32_t ChatLines = 5;          // per address and name within ChatWindowMs
  int32_t ChatLinesPerAddr = 20;  // per address, whatever the names, within ChatWindowMs
  int64_t ChatWindowMs = 10000;
  int32_t ConnsPerAddr = 32;      // open WebSocket connections, and as many again in their handshakes or closing
  int32_t MaxRooms = 10000;
  int32_t MaxWatchers = 64;                  // per room
  int32_t CodeFailures = 5;       // wrong room codes or seat tokens per address within CodeWindowMs;
  int64_t CodeWindowMs = 60000;   // the last of them starts a lock-out from joining and watching by code
  int64_t LockoutMs = 600000;
  int32_t EntriesPerMinute = 60;  // rooms entered and left, per address
  int32_t ConnectsPerMinute = 300;  // connections opened, per address (a reconnecting flood)
  int32_t MaxAddresses = 50000;   // addresses remembered without a connection
  // Per connection: each request costs a unit or more (what it makes the
  // server do), at most RequestBudget within RequestWindowMs.
  int32_t RequestBudget = 200;
  int64_t RequestWindowMs = 10000;
  size_t MaxMessageBytes = MaxRequestBytes;  // a longer message closes the connection (1009)
  size_t MaxUnsentBytes = 1 << 20;           // a connection with more output pending is dropped
};

// Where the cluster's Redis password may be given instead of in --cluster.
inline constexpr const char* RedisPasswordVariable = "VASKEL_REDIS_PASSWORD";

// A node's name: letters, digits, '-', '_' and '.', at most 64 of them.
bool IsNodeName(std::string_view name);

// Reads the command line into settings. Run is false, with a message for the
// user (or the help or version text, with ExitCode 0), when the program
// should not run.
struct TParsedCommandLine {
  bool Run = false;
  int ExitCode = 0;
  std::string Message;  // for stdout when ExitCode is 0, else stderr
  TServerSettings Settings;
};
TParsedCommandLine ParseCommandLine(int argc, const char* const* argv);

// "HOST:PORT" with a port of 0..65535; false when it is not one.
bool ParseListenAddress(const std::string& text, std::string& host, int32_t& port);
