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
#include "LoadNodes.h"
#include "LoadOptions.h"
#include "LoadReport.h"
#include "LoadShare.h"
#include "SharedCodes.h"

class TLoadPlayer;
class TAttack;
class TBurst;
struct TBurstStats;

enum TLoadRoomState { rmWaiting, rmPlaying, rmDone, rmBroken };

struct TLoadRoom {
  std::array<std::shared_ptr<TLoadPlayer>, 4> Members;  // Members[0] creates and hosts
  int32_t Hellos = 0;
  int32_t Games = 0;
  bool StartSent = false;
  std::string Code;  // once made (and handed to the attackers)
  TLoadRoomState State = rmWaiting;
};

// What the players play against: vaskel-server, or vaskel-floor's groups
// that echo lines in turn (which no game ends: they play until the time is up).
enum TLoadTarget { ltServer, ltFloor };

// The players run on one thread and one io_context, as in the server: the
// figures then show what one event loop on each side can carry.
class TLoad {
public:
  // attack: none, or the attack to run while the players play. share: the
  // rooms this process plays (all of them unless the run is in shares).
  // workers: the processes that play the shares, each with the pipe its
  // figures come on, when this one plays none and gathers theirs.
  TLoad(const TLoadOptions& options, TLoadNodes& nodes, const TAttackInfo* attack, TLoadTarget target,
        const TLoadShare& share, std::vector<std::pair<pid_t, int>> workers = {});
  ~TLoad();
  void Run();
  const TLoadStats& Stats() const { return S; }
  const TAttackStats* AttackStats() const;
  // Once Run has returned; none without a burst.
  const TBurstStats* BurstStats() const;
  bool Clean() const;
  // Once Run has returned.
  void NoteServerEnd();

  // What the players report.
  void Connected(const TLoadPlayer& c);
  void ConnectFailed(TLoadPlayer& c, const std::string& why);
  void ConnectionEnded(TLoadPlayer& c, bool wasOpen, const std::string& why);
  void HelloDone(TLoadPlayer& c);
  void RoomMade(TLoadPlayer& host, const std::string& code);
  void HostSawLobby(TLoadPlayer& host, const TLobbyLine& l);
  void GameStarted() {
    if (!S.FirstStart) S.FirstStart = SteadyClock::now();
    if (++S.Starts == Local) S.AllStarted = SteadyClock::now();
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

  // Players that come back after a drop (with --nodes): away from the
  // first drop until back, each drop on the way, the next node to try, back
  // in the game or refused, and what the moves shown came to.
  bool Rejoins() const { return O.Nodes > 0; }
  void WentAway() { ++S.Away; }
  void Dropped(TLoadPlayer& c, bool wasOpen, const std::string& why);
  tcp::endpoint NextNode(TLoadPlayer& c);
  void Back(TLoadPlayer& c, SteadyClock::duration away);
  void GaveUp(TLoadPlayer& c);
  void Reenter(TLoadPlayer& c);
  void Ledger(TLoadPlayer& c, int64_t lost, int64_t unchecked);

  bool Finishing() const { return IsFinishing; }
  int32_t ThinkMs() const { return O.ThinkMs; }

  asio::io_context Ioc{1};  // first: destroyed last, after all that uses it

private:
  // A node's log, read as it comes.
  struct TLogTail {
    TLogTail(asio::io_context& ioc, int fd, int32_t node) : Fd(ioc, fd), Node(node) {}
    asio::posix::stream_descriptor Fd;
    int32_t Node;
    std::array<char, 8192> Buffer{};
    std::string Partial;
  };

  // A share's process: its pid and the pipe its figures come on.
  struct TWorker {
    TWorker(asio::io_context& ioc, pid_t pid, int fd) : Pid(pid), Fd(ioc, fd) {}
    pid_t Pid;
    asio::posix::stream_descriptor Fd;
    std::array<char, 65536> Buffer{};
    std::string Bytes;
    bool Done = false;
  };

  size_t LocalOf(const TLoadPlayer& c) const;  // the player's place among this process's
  tcp::endpoint EndpointOf(int32_t node) const;
  void ReadShare(TWorker& w);
  void TellWorkers(int sig);
  void GatherShares();
  bool MayConnect() const;
  void ConnectMore();
  void Resolve(const TLoadPlayer& c);
  void CreateRooms();
  TLoadRoom& RoomOf(const TLoadPlayer& c);
  void Break(TLoadRoom& room);
  void CheckSettled();
  void Note(const std::string& what);
  void TailLog(int32_t node);
  void ReadLog(TLogTail& tail);
  void LogLine(const TLogTail& tail, std::string_view line);
  void ProbeLag(SteadyClock::time_point due);
  void KillNode();
  void RestartNode();
  void TakeNodeFigures();
  void Finish(const std::string& why);
  void AfterCloses();
  void StopServer();
  void PollExit(SteadyClock::time_point killAt);

  const TLoadOptions O;
  const TLoadTarget Target;
  const TLoadShare Share;
  const int32_t Local;  // the players of this process
  TLoadNodes& Nodes;
  TSharedCodes Codes;  // before the attack, whose thread reads it until the attack goes
  std::unique_ptr<TAttack> Attack;
  std::unique_ptr<TBurst> Burst;
  TLoadStats S;
  std::vector<TLoadRoom> Rooms;
  std::vector<std::shared_ptr<TLoadPlayer>> Players;
  std::vector<char> Resolved;  // per connection: in (hello answered) or out for good
  std::vector<int32_t> NodeHeld, NodeMostHeld;  // the players' connections, by node
  int32_t NextToConnect = 0, Connecting = 0, ResolvedCount = 0;
  bool IsFinishing = false;
  bool ServerStopped = false;
  bool NodeFiguresTaken = false;  // by the first process of a run in shares, as the shares end
  asio::steady_timer Limit{Ioc}, EndTimer{Ioc}, LagTimer{Ioc}, BurstTimer{Ioc}, KillTimer{Ioc};
  asio::signal_set Signals{Ioc, SIGINT, SIGTERM};
  asio::signal_set KillTold{Ioc};  // a share's: the node killed, as the first process tells it
  std::vector<std::unique_ptr<TWorker>> Workers;
  std::vector<TLoadStats> Shares;
  std::vector<std::unique_ptr<TLogTail>> Logs;  // none for a server we did not start
};
