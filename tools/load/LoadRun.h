// One run of vaskel-load: its players and rooms on one event loop, the
// server's log read alongside, an attack beside them when asked for, and
// the figures the report is made of.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DravProtocol.h"
#include "LoadAsio.h"
#include "LoadOptions.h"
#include "LoadReport.h"
#include "ServerChild.h"
#include "SharedCodes.h"

class TLoadPlayer;
class TAttack;
class TBurst;
struct TBurstStats;

enum TLoadRoomState { rmWaiting, rmPlaying, rmDone, rmBroken };

struct TLoadRoom {
  // Members[0] creates and hosts; seats beyond the persons are the computer's.
  std::array<std::shared_ptr<TLoadPlayer>, 4> Members;
  int32_t Hellos = 0;
  int32_t Games = 0;
  bool StartSent = false;
  bool Shared = false;  // its code handed to the attackers
  TLoadRoomState State = rmWaiting;
};

// What the players play against: vaskel-server, or vaskel-floor's groups
// that echo lines in turn (which no game ends: they play until the time is up).
enum TLoadTarget { ltServer, ltFloor };

// The players run on one thread and one io_context, as in the server: the
// figures then show what one event loop on each side can carry.
class TLoad {
public:
  // attack: none, or the attack to run while the players play.
  TLoad(const TLoadOptions& options, TServerChild& server, int32_t port, const TAttackInfo* attack,
        TLoadTarget target = ltServer);
  ~TLoad();
  void Run();
  const TLoadStats& Stats() const { return S; }
  const TAttackStats* AttackStats() const;
  // Once Run has returned; none without a burst.
  const TBurstStats* BurstStats() const;
  bool Clean() const;
  // Once Run has returned.
  void NoteServerEnd() {
    if (O.Port != 0) S.ServerEnd = "not ours to stop";
    else S.ServerEnd = Server.Reap() ? Server.HowEnded() : "still running";
  }

  // What the players report.
  void Connected() { S.MostHeld = std::max(S.MostHeld, ++S.Held); }
  void ConnectFailed(TLoadPlayer& c, const std::string& why);
  void ConnectionEnded(TLoadPlayer& c, bool wasOpen, const std::string& why);
  void HelloDone(TLoadPlayer& c);
  void RoomMade(TLoadPlayer& host, const std::string& code);
  void HostSawLobby(TLoadPlayer& host, const TLobbyLine& l);
  void GameStarted() {
    if (!S.FirstStart) S.FirstStart = SteadyClock::now();
    if (++S.Starts == O.Connections) S.AllStarted = SteadyClock::now();
  }
  void GameOver(TLoadPlayer& host);
  void MoveSeen() { ++S.Moves; }
  void AttackerChatSeen() { ++S.AttackerChat; }
  void Latency(SteadyClock::time_point sent, SteadyClock::duration d) {
    const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    S.LatencyUs.push_back(us);
    S.LatencySent.push_back(sent);
    if (S.AllStarted && sent >= *S.AllStarted + SettleTime) S.SettledLatencyUs.push_back(us);
  }
  void Mismatch(TLoadPlayer& c, const std::string& what);
  void Rejected(TLoadPlayer& c);
  void Refused(TLoadPlayer& c, std::string_view line);
  void NoMove(TLoadPlayer& c);

  bool Finishing() const { return IsFinishing; }
  int32_t ThinkMs() const { return O.ThinkMs; }
  // The connection that makes its room, starts its games and counts them.
  bool Hosts(const TLoadPlayer& c) const;

  asio::io_context Ioc{1};  // first: destroyed last, after all that uses it

private:
  bool MayConnect() const;
  void ConnectMore();
  void Resolve(const TLoadPlayer& c);
  void CreateRooms();
  TLoadRoom& RoomOf(const TLoadPlayer& c);
  void Break(TLoadRoom& room);
  void CheckSettled();
  void Note(const std::string& what);
  void ReadLog();
  void LogLine(std::string_view line);
  void ProbeLag(SteadyClock::time_point due);
  void Finish(const std::string& why);
  void AfterCloses();
  void StopServer();
  void PollExit(SteadyClock::time_point killAt);

  const TLoadOptions O;
  const TLoadTarget Target;
  TServerChild& Server;
  const tcp::endpoint Endpoint;
  TSharedCodes Codes;  // before the attack, whose thread reads it until the attack goes
  std::unique_ptr<TAttack> Attack;
  std::unique_ptr<TBurst> Burst;
  TLoadStats S;
  const int32_t Persons;  // connections to a room
  std::vector<TLoadRoom> Rooms;
  std::vector<std::shared_ptr<TLoadPlayer>> Players;
  std::vector<char> Resolved;  // per connection: in (hello answered) or out for good
  int32_t NextToConnect = 0, Connecting = 0, ResolvedCount = 0;
  bool IsFinishing = false;
  bool ServerStopped = false;
  asio::steady_timer Limit{Ioc}, EndTimer{Ioc}, LagTimer{Ioc}, BurstTimer{Ioc};
  asio::signal_set Signals{Ioc, SIGINT, SIGTERM};
  std::optional<asio::posix::stream_descriptor> Log;  // none: a server we did not start
  std::array<char, 8192> LogBuffer{};
  std::string LogPartial;
};
