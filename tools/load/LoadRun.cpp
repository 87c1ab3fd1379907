#include "LoadRun.h"

#include <sys/wait.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "Attackers.h"
#include "FloorPlayer.h"
#include "LoadBurst.h"
#include "LoadPlayer.h"

namespace {

using namespace std::chrono_literals;

// Connections in the TCP and WebSocket handshakes at once: more only fills
// the server's accept queue without getting anyone in sooner.
constexpr int32_t ConnectWindow = 128;
// At the end: clean closes get this long, then the server its SIGTERM, then
// (if it is still there) SIGKILL.
constexpr auto CloseGrace = 3s;
constexpr auto TermGrace = 5s;
constexpr auto ExitPoll = 20ms;
// Settings of every room: 4 players, no teams, all optional rules, the
// stronger computer (it plays no seat here), no clock, not public.
constexpr TRoomSettings RoomSettings{4, 0, static_cast<int32_t>(AllOptRulesMask), 1, 0, false};
// Our own loop's lateness is sampled this often: a late loop reads echoes
// late, and that is no fault of the server's.
constexpr auto LagProbeEvery = 10ms;
// The shares of a run end by themselves at its time limit, and send what
// they saw: this much longer they get before they are given up.
constexpr auto ShareGrace = 30s;
// A lone node killed is started again this much later: its players meet a
// closed port for a while, as they would while a real server restarts.
constexpr auto RestartAfter = 1s;

asio::ip::address_v4 SourceFor(int32_t index, int32_t perSource) {
  const int32_t host = FirstSourceHost + index / perSource;
  return asio::ip::address_v4((127u << 24) | static_cast<uint32_t>(host));
}

}  // namespace

TLoad::TLoad(const TLoadOptions& options, TLoadNodes& nodes, const TAttackInfo* attack, TLoadTarget target,
             const TLoadShare& share, std::vector<std::pair<pid_t, int>> workers)
    : O(options), Target(target), Share(share), Local(share.Rooms * 4), Nodes(nodes),
      Rooms(static_cast<size_t>(share.Rooms)), Resolved(static_cast<size_t>(Local), 0),
      NodeHeld(static_cast<size_t>(nodes.Count()), 0), NodeMostHeld(static_cast<size_t>(nodes.Count()), 0) {
  for (int32_t node = 0; node < Nodes.Count(); ++node) TailLog(node);
  for (const auto& [pid, fd] : workers) Workers.push_back(std::make_unique<TWorker>(Ioc, pid, fd));
  if (attack) {
    std::vector<int32_t> sourceOfSlot;
    for (int32_t i = 0; i < AttackersOf(O, *attack); ++i) sourceOfSlot.push_back(SourceOfSlot(O, *attack, i));
    Attack = std::make_unique<TAttack>(*attack, std::move(sourceOfSlot), EndpointOf(0), Codes);
  }
  const int32_t perSource = attack ? ConnsPerSourceUnderAttack : ConnsPerSource;
  for (int32_t i = 0; i < Local; ++i) {
    const int32_t index = Share.FirstRoom * 4 + i;
    const asio::ip::address_v4 source = SourceFor(index, perSource);
    Players.push_back(Target == ltFloor ? MakeFloorPlayer(*this, index, source) : MakeLoadPlayer(*this, index, source));
    // Every room has its players on as many nodes as there are.
    Players.back()->Node = (index / 4 + index % 4) % Nodes.Count();
    Rooms[static_cast<size_t>(i / 4)].Members[static_cast<size_t>(i % 4)] = Players.back();
  }
  // The burst comes from the addresses after the players'.
  if (O.Burst > 0) {
    std::vector<asio::ip::address_v4> sources;
    for (int32_t i = 0; i < O.Burst; ++i) sources.push_back(SourceFor(O.Connections + i, ConnsPerSource));
    Burst = std::make_unique<TBurst>(std::move(sources), EndpointOf(0));
  }
}

// A share that has not reported by now is given up.
TLoad::~TLoad() {
  for (const auto& w : Workers) {
    if (w->Done) continue;
    kill(w->Pid, SIGKILL);
    waitpid(w->Pid, nullptr, 0);
  }
}

const TAttackStats* TLoad::AttackStats() const { return Attack ? &Attack->Stats : nullptr; }

const TBurstStats* TLoad::BurstStats() const { return Burst ? &Burst->Stats : nullptr; }

tcp::endpoint TLoad::EndpointOf(int32_t node) const {
  return {asio::ip::make_address_v4("127.0.0.1"), static_cast<uint16_t>(Nodes.Port(node))};
}

// With --nodes the run measures how the nodes hold up at a pace and for
// seconds of its choosing: games still going at the end are no fault, a
// broken room, a lost move or a player left outside is.
bool TLoad::Clean() const {
  const bool burstIn = !Burst || Burst->Stats.In == Burst->Stats.Connections;
  const bool allDone = S.RoomsDone == static_cast<int32_t>(Rooms.size());
  const bool played = Target == ltFloor ? S.RoomsBroken == 0 && S.Moves > 0
                      : Rejoins()       ? S.RoomsBroken == 0 && S.MovesLost == 0 && S.Away == 0 && S.GaveUp == 0
                                        : allDone;
  return played && S.Mismatches == 0 && S.Rejected == 0 && burstIn;
}

void TLoad::NoteServerEnd() {
  for (size_t node = 0; node < S.Nodes.size(); ++node) S.Nodes[node].End = Nodes.HowEnded(static_cast<int32_t>(node));
  S.ServerEnd = S.Nodes.size() > 1 ? "each node's below" : Nodes.HowEnded(0);
}

void TLoad::Run() {
  S.LoadBefore = LoadAverage();
  for (const auto& w : Workers) ReadShare(*w);
  // The first process of a run in shares takes the nodes' figures as the
  // shares end, and gives them a while longer to report.
  Limit.expires_after(std::chrono::seconds(O.Seconds));
  Limit.async_wait([this](error_code ec) {
    if (ec) return;
    if (Workers.empty()) return Finish("time limit reached");
    Nodes.TakeFigures();
    NodeFiguresTaken = true;
    Limit.expires_after(ShareGrace);
    Limit.async_wait([this](error_code e) {
      if (!e) Finish("the shares did not all report");
    });
  });
  Signals.async_wait([this](error_code ec, int sig) {
    if (ec) return;
    if (Workers.empty()) return Finish("interrupted");
    TellWorkers(sig);
  });
  for (const auto& tail : Logs) ReadLog(*tail);
  ProbeLag(SteadyClock::now() + LagProbeEvery);
  if (Attack) Attack->Start();
  if (Share.Worker && O.KillNodeAt > 0) {
    KillTold.add(SIGUSR1);
    KillTold.async_wait([this](error_code ec, int) {
      if (ec) return;
      S.KilledAt = SteadyClock::now();
      CheckSettled();
    });
  } else if (O.KillNodeAt > 0) {
    KillTimer.expires_after(std::chrono::seconds(O.KillNodeAt));
    KillTimer.async_wait([this](error_code ec) {
      if (!ec && !IsFinishing) KillNode();
    });
  }
  if (Burst) {
    BurstTimer.expires_after(std::chrono::seconds(O.BurstAt));
    BurstTimer.async_wait([this](error_code ec) {
      if (!ec && !IsFinishing) Burst->Start();
    });
  }
  ConnectMore();
  Ioc.run();
}

// The floor groups connections in the order it accepts them: there a room's
// four connect together, once the room before is in, so that each of its
// groups is one of our rooms.
bool TLoad::MayConnect() const {
  if (IsFinishing || NextToConnect == Local) return false;
  if (Target == ltFloor) return Connecting == 0 || NextToConnect % 4 != 0;
  return Connecting < ConnectWindow;
}

void TLoad::ConnectMore() {
  while (MayConnect()) {
    ++Connecting;
    TLoadPlayer& player = *Players[static_cast<size_t>(NextToConnect++)];
    player.Connect(EndpointOf(player.Node));
  }
}

size_t TLoad::LocalOf(const TLoadPlayer& c) const { return static_cast<size_t>(c.Index - Share.FirstRoom * 4); }

TLoadRoom& TLoad::RoomOf(const TLoadPlayer& c) { return Rooms[LocalOf(c) / 4]; }

void TLoad::Connected(const TLoadPlayer& c) {
  S.MostHeld = std::max(S.MostHeld, ++S.Held);
  const auto node = static_cast<size_t>(c.Node);
  NodeMostHeld[node] = std::max(NodeMostHeld[node], ++NodeHeld[node]);
}

void TLoad::ConnectFailed(TLoadPlayer& c, const std::string& why) {
  ++S.ConnectFailed;
  Note("connection " + std::to_string(c.Index) + ": " + why);
  Break(RoomOf(c));
  Resolve(c);
}

void TLoad::ConnectionEnded(TLoadPlayer& c, bool wasOpen, const std::string& why) {
  if (wasOpen) --S.Held, --NodeHeld[static_cast<size_t>(c.Node)];
  if (IsFinishing) {
    if (S.Held == 0) AfterCloses();
    return;
  }
  ++S.Dropped;
  Note("connection " + std::to_string(c.Index) + " lost: " + why);
  Break(RoomOf(c));
  Resolve(c);  // it may have ended before its hello was answered
}

void TLoad::Dropped(TLoadPlayer& c, bool wasOpen, const std::string& why) {
  if (wasOpen) --S.Held, --NodeHeld[static_cast<size_t>(c.Node)];
  ++S.Dropped;
  // A node killed drops thousands at once, its own players and those the
  // others close as their rooms move: only a drop before it is worth a
  // note. A share may see the drops before it is told of the kill.
  const bool killed = S.KilledAt || (O.KillNodeAt > 0 && SteadyClock::now() >= S.Began + std::chrono::seconds(O.KillNodeAt));
  if (!killed)
    Note("connection " + std::to_string(c.Index) + " lost on " + Nodes.Name(c.Node) + ": " + why);
}

tcp::endpoint TLoad::NextNode(TLoadPlayer& c) {
  c.Node = (c.Node + 1) % Nodes.Count();
  return EndpointOf(c.Node);
}

void TLoad::Back(TLoadPlayer&, SteadyClock::duration away) {
  ++S.Reconnects;
  --S.Away;
  S.BackUs.push_back(std::chrono::duration_cast<std::chrono::microseconds>(away).count());
  CheckSettled();
}

void TLoad::GaveUp(TLoadPlayer&) {
  --S.Away;
  ++S.GaveUp;
  CheckSettled();
}

void TLoad::Ledger(TLoadPlayer& c, int64_t lost, int64_t unchecked) {
  S.MovesLost += lost;
  S.MovesUnchecked += unchecked;
  if (lost > 0) Note("connection " + std::to_string(c.Index) + ": " + std::to_string(lost) + " moves lost");
}

void TLoad::HelloDone(TLoadPlayer& c) {
  if (Resolved[LocalOf(c)]) return;
  ++RoomOf(c).Hellos;
  Resolve(c);
}

// A connection is in (hello answered) or out for good: the next may start.
// Rooms are made once everybody is in, so that all games run at once.
void TLoad::Resolve(const TLoadPlayer& c) {
  char& done = Resolved[LocalOf(c)];
  if (done) return;
  done = 1;
  --Connecting;
  ConnectMore();
  if (++ResolvedCount == Local) CreateRooms();
}

void TLoad::CreateRooms() {
  S.AllHello = SteadyClock::now();
  for (TLoadRoom& room : Rooms) {
    if (room.State != rmWaiting || room.Hellos != 4) continue;
    if (Target == ltServer) {
      room.Members[0]->Send("create");
      continue;
    }
    room.State = rmPlaying;
    for (const auto& member : room.Members) {
      GameStarted();
      member->Play();
    }
  }
}

// The room's first host makes it and the others join; a host anew (back
// after a drop, or handed the role while the first was away) sets the room
// up again, since what the one before sent may not have arrived.
void TLoad::RoomMade(TLoadPlayer& host, const std::string& code) {
  TLoadRoom& room = RoomOf(host);
  if (room.State != rmWaiting || room.StartSent) return;
  host.Send(ConfigLine(RoomSettings));
  if (!room.Code.empty()) return;
  room.Code = code;
  Codes.Add(code);
  for (size_t i = 1; i < 4; ++i) room.Members[i]->Send("join " + code);
}

// Back without a seat: the room is made, or joined, as at the start; a
// player whose room is not made yet is sent its join once it is.
void TLoad::Reenter(TLoadPlayer& c) {
  if (!Resolved[LocalOf(c)]) return HelloDone(c);
  const TLoadRoom& room = RoomOf(c);
  if (room.State != rmWaiting) return;
  if (!room.Code.empty()) return c.Send("join " + room.Code);
  if (c.Index % 4 == 0 && room.Hellos == 4 && S.AllHello) c.Send("create");
}

// The host starts once our settings are in and all four seats hold a
// connected person.
void TLoad::HostSawLobby(TLoadPlayer& host, const TLobbyLine& l) {
  TLoadRoom& room = RoomOf(host);
  if (room.StartSent || room.State != rmWaiting || l.State != StateLobby || !(l.Settings == RoomSettings)) return;
  if (!std::all_of(l.Seats.begin(), l.Seats.end(), [](const std::string& s) { return s.starts_with(SeatConnected); }))
    return;
  room.StartSent = true;
  room.State = rmPlaying;
  host.Send("start");
}

void TLoad::GameOver(TLoadPlayer& host) {
  TLoadRoom& room = RoomOf(host);
  if (room.State != rmPlaying) return;
  ++S.Games;
  if (++room.Games < O.Games) return host.Send("rematch");
  room.State = rmDone;
  ++S.RoomsDone;
  CheckSettled();
}

void TLoad::Mismatch(TLoadPlayer& c, const std::string& what) {
  ++S.Mismatches;
  Note("connection " + std::to_string(c.Index) + " out of step: " + what);
  Break(RoomOf(c));
}

void TLoad::Rejected(TLoadPlayer& c) {
  ++S.Rejected;
  Note("connection " + std::to_string(c.Index) + ": move rejected");
  Break(RoomOf(c));
}

void TLoad::Refused(TLoadPlayer& c, std::string_view line) {
  ++S.Refusals;
  Note("connection " + std::to_string(c.Index) + ": " + std::string(line.substr(0, 120)));
  Break(RoomOf(c));
  Resolve(c);  // a refused hello ends this connection's part
}

void TLoad::NoMove(TLoadPlayer& c) {
  ++S.NoMove;
  Note("connection " + std::to_string(c.Index) + ": no move to play on its turn");
  Break(RoomOf(c));
}

// A room that can no longer finish no longer holds up the end of the run.
void TLoad::Break(TLoadRoom& room) {
  if (IsFinishing || room.State == rmDone || room.State == rmBroken) return;
  room.State = rmBroken;
  ++S.RoomsBroken;
  CheckSettled();
}

void TLoad::Note(const std::string& what) {
  if (S.Notes.size() < NotesKept) S.Notes.push_back(what);
}

// A kill still to come, and players still on their way back, hold up the
// end: their replays are what the run is there to check.
void TLoad::CheckSettled() {
  if (!Workers.empty()) return GatherShares();
  if ((O.KillNodeAt > 0 && !S.KilledAt) || S.Away > 0) return;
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

// ---- the servers' logs

void TLoad::TailLog(int32_t node) {
  TServerChild* child = Nodes.Child(node);
  if (!child || child->Id() <= 0) return;
  Logs.push_back(std::make_unique<TLogTail>(Ioc, child->TakeLog(), node));
}

void TLoad::ReadLog(TLogTail& tail) {
  tail.Fd.async_read_some(asio::buffer(tail.Buffer), [this, &tail](error_code ec, size_t n) {
    if (ec) return;
    tail.Partial.append(tail.Buffer.data(), n);
    for (size_t end; (end = tail.Partial.find('\n')) != std::string::npos; tail.Partial.erase(0, end + 1))
      LogLine(tail, std::string_view(tail.Partial).substr(0, end));
    ReadLog(tail);
  });
}

// Counts the log's lines while the run lasts, and keeps the first few that
// are not the routine of rooms being made and played (the ones worth a look).
void TLoad::LogLine(const TLogTail& tail, std::string_view line) {
  if (IsFinishing) return;  // from here on our own closes fill it
  ++S.LogLines;
  constexpr std::string_view Routine[] = {" open from ", " made by conn ", " sits on seat ", " is back on seat ",
                                          ": game started", ": game over", "listening on "};
  if (std::any_of(std::begin(Routine), std::end(Routine),
                  [line](std::string_view r) { return line.find(r) != std::string_view::npos; }))
    return;
  ++S.LogNotable;
  const std::string from = Nodes.Count() > 1 ? Nodes.Name(tail.Node) + ": " : "";
  if (S.LogNotes.size() < NotesKept) S.LogNotes.push_back(from + std::string(line.substr(0, 160)));
}

// ---- a node killed

// Its players' connections drop with it; a lone node is started again on
// its database and port, the nodes of a cluster carry on without it.
void TLoad::KillNode() {
  // Players not yet in their rooms have no seat to come back to: say why
  // their rooms break.
  const auto waiting = std::count_if(Rooms.begin(), Rooms.end(), [](const TLoadRoom& r) { return r.State == rmWaiting; });
  if (waiting > 0) Note("the kill came while " + std::to_string(waiting) + " rooms were still being made");
  Nodes.Kill(0);
  S.KilledAt = SteadyClock::now();
  TellWorkers(SIGUSR1);
  if (Nodes.Count() > 1) return CheckSettled();
  KillTimer.expires_after(RestartAfter);
  KillTimer.async_wait([this](error_code ec) {
    if (!ec && !IsFinishing) RestartNode();
  });
}

void TLoad::RestartNode() {
  std::string error;
  if (!Nodes.Restart(0, error)) {
    Note(error);
    return Finish("the killed server did not start again");
  }
  TailLog(0);
  ReadLog(*Logs.back());
}

// ---- the shares of a run in several processes

void TLoad::ReadShare(TWorker& w) {
  w.Fd.async_read_some(asio::buffer(w.Buffer), [this, &w](error_code ec, size_t n) {
    if (!ec) {
      w.Bytes.append(w.Buffer.data(), n);
      return ReadShare(w);
    }
    // All of it has come once the process has ended.
    w.Done = true;
    waitpid(w.Pid, nullptr, 0);
    TLoadStats share;
    if (UnpackShare(w.Bytes, share))
      Shares.push_back(std::move(share));
    else
      Note("a share's process ended without its figures");
    CheckSettled();
  });
}

void TLoad::TellWorkers(int sig) {
  for (const auto& w : Workers)
    if (!w->Done) kill(w->Pid, sig);
}

void TLoad::GatherShares() {
  if (IsFinishing || !std::all_of(Workers.begin(), Workers.end(), [](const auto& w) { return w->Done; })) return;
  Finish(Shares.empty() ? "no share reported" : Shares.front().EndReason);
}

// ---- the end

// Takes the figures while everything is still as the run left it, then
// closes our connections cleanly, then stops the server.
void TLoad::Finish(const std::string& why) {
  if (IsFinishing) return;
  S.Ended = SteadyClock::now();
  S.EndReason = why;
  S.HeldAtEnd = S.Held;
  TakeNodeFigures();
  for (const TLoadStats& share : Shares) AddShare(S, share);
  S.Shares = static_cast<int32_t>(Workers.size());
  for (const auto& c : Players) c->Settle();
  if (Attack) Attack->Stop();
  if (Burst) Burst->Stop();
  IsFinishing = true;
  Limit.cancel();
  BurstTimer.cancel();
  KillTimer.cancel();
  LagTimer.cancel();
  Signals.cancel();
  for (const auto& c : Players) c->Close();
  if (S.Held == 0) return AfterCloses();
  EndTimer.expires_after(CloseGrace);
  EndTimer.async_wait([this](error_code ec) {
    if (!ec) AfterCloses();
  });
}

// The server's figures are those of all its nodes: the most memory any one
// held, the CPU and descriptors of all together.
void TLoad::TakeNodeFigures() {
  if (!NodeFiguresTaken) Nodes.TakeFigures();
  S.ServerPeakKb = -1, S.ServerCpu = 0, S.ServerFds = 0;
  for (int32_t node = 0; node < Nodes.Count(); ++node) {
    const TNodeFigures& f = Nodes.Figures(node);
    S.ServerPeakKb = std::max(S.ServerPeakKb, f.PeakKb);
    S.ServerCpu = f.Cpu < 0 || S.ServerCpu < 0 ? -1 : S.ServerCpu + f.Cpu;
    S.ServerFds = f.Fds < 0 || S.ServerFds < 0 ? -1 : S.ServerFds + f.Fds;
    if (!Rejoins()) continue;
    const auto at = static_cast<size_t>(node);
    S.Nodes.push_back({Nodes.Name(node), f, NodeHeld[at], NodeMostHeld[at], "", node == 0 && S.KilledAt.has_value(),
                       Nodes.Restarted(node)});
  }
}

void TLoad::AfterCloses() {
  if (ServerStopped) return;
  ServerStopped = true;
  EndTimer.cancel();
  StopServer();
}

void TLoad::StopServer() {
  Nodes.Terminate();
  PollExit(SteadyClock::now() + TermGrace);
}

// Waits for the servers' exit with the loop still running, so that their
// logs keep draining and none can block on a full pipe while it shuts down.
void TLoad::PollExit(SteadyClock::time_point killAt) {
  if (Nodes.Reaped()) return Ioc.stop();
  if (SteadyClock::now() >= killAt) Nodes.KillAll();
  EndTimer.expires_after(ExitPoll);
  EndTimer.async_wait([this, killAt](error_code ec) {
    if (!ec) PollExit(killAt);
  });
}
