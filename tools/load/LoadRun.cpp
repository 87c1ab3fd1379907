#include "LoadRun.h"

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
// computers' skill (they play no seat unless asked to), no clock, not public.
TRoomSettings RoomSettingsOf(const TLoadOptions& o) {
  return {4, 0, static_cast<int32_t>(AllOptRulesMask), o.Skill, 0, false};
}
constexpr size_t NotesKept = 8;  // server log lines and refusals quoted in the report
// Our own loop's lateness is sampled this often: a late loop reads echoes
// late, and that is no fault of the server's.
constexpr auto LagProbeEvery = 10ms;

asio::ip::address_v4 SourceFor(int32_t index, int32_t perSource) {
  const int32_t host = FirstSourceHost + index / perSource;
  return asio::ip::address_v4((127u << 24) | static_cast<uint32_t>(host));
}

}  // namespace

TLoad::TLoad(const TLoadOptions& options, TServerChild& server, int32_t port, const TAttackInfo* attack,
             TLoadTarget target)
    : O(options), Target(target), Server(server), Endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<uint16_t>(port)),
      Persons(PersonsPerRoom(options)), Rooms(static_cast<size_t>(options.Connections / Persons)), Resolved(static_cast<size_t>(options.Connections), 0),
      Log(server.Id() > 0 ? std::optional<asio::posix::stream_descriptor>(std::in_place, Ioc, server.TakeLog())
                          : std::nullopt) {
  if (attack) {
    std::vector<int32_t> sourceOfSlot;
    for (int32_t i = 0; i < AttackersOf(O, *attack); ++i) sourceOfSlot.push_back(SourceOfSlot(O, *attack, i));
    Attack = std::make_unique<TAttack>(*attack, std::move(sourceOfSlot), Endpoint, Codes);
  }
  const int32_t perSource = attack ? ConnsPerSourceUnderAttack : ConnsPerSource;
  for (int32_t i = 0; i < O.Connections; ++i) {
    const asio::ip::address_v4 source = SourceFor(i, perSource);
    Players.push_back(Target == ltFloor ? MakeFloorPlayer(*this, i, source) : MakeLoadPlayer(*this, i, source));
    Rooms[static_cast<size_t>(i / Persons)].Members[static_cast<size_t>(i % Persons)] = Players.back();
  }
  // The burst comes from the addresses after the players'.
  if (O.Burst > 0) {
    std::vector<asio::ip::address_v4> sources;
    for (int32_t i = 0; i < O.Burst; ++i) sources.push_back(SourceFor(O.Connections + i, ConnsPerSource));
    Burst = std::make_unique<TBurst>(std::move(sources), Endpoint);
  }
}

TLoad::~TLoad() = default;

const TAttackStats* TLoad::AttackStats() const { return Attack ? &Attack->Stats : nullptr; }

const TBurstStats* TLoad::BurstStats() const { return Burst ? &Burst->Stats : nullptr; }

bool TLoad::Clean() const {
  const bool burstIn = !Burst || Burst->Stats.In == Burst->Stats.Connections;
  const bool played = Target == ltFloor ? S.RoomsBroken == 0 && S.Moves > 0
                                        : S.RoomsDone == static_cast<int32_t>(Rooms.size());
  return played && S.Mismatches == 0 && S.Rejected == 0 && burstIn;
}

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
  if (IsFinishing || NextToConnect == O.Connections) return false;
  if (Target == ltFloor) return Connecting == 0 || NextToConnect % 4 != 0;
  return Connecting < ConnectWindow;
}

void TLoad::ConnectMore() {
  while (MayConnect()) {
    ++Connecting;
    Players[static_cast<size_t>(NextToConnect++)]->Connect(Endpoint);
  }
}

bool TLoad::Hosts(const TLoadPlayer& c) const { return c.Index % Persons == 0; }

TLoadRoom& TLoad::RoomOf(const TLoadPlayer& c) { return Rooms[static_cast<size_t>(c.Index / Persons)]; }

void TLoad::ConnectFailed(TLoadPlayer& c, const std::string& why) {
  ++S.ConnectFailed;
  Note("connection " + std::to_string(c.Index) + ": " + why);
  Break(RoomOf(c));
  Resolve(c);
}

void TLoad::ConnectionEnded(TLoadPlayer& c, bool wasOpen, const std::string& why) {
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

void TLoad::HelloDone(TLoadPlayer& c) {
  if (Resolved[static_cast<size_t>(c.Index)]) return;
  ++RoomOf(c).Hellos;
  Resolve(c);
}

// A connection is in (hello answered) or out for good: the next may start.
// Rooms are made once everybody is in, so that all games run at once.
void TLoad::Resolve(const TLoadPlayer& c) {
  char& done = Resolved[static_cast<size_t>(c.Index)];
  if (done) return;
  done = 1;
  --Connecting;
  ConnectMore();
  if (++ResolvedCount == O.Connections) CreateRooms();
}

void TLoad::CreateRooms() {
  S.AllHello = SteadyClock::now();
  for (TLoadRoom& room : Rooms) {
    if (room.State != rmWaiting || room.Hellos != Persons) continue;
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

void TLoad::RoomMade(TLoadPlayer& host, const std::string& code) {
  TLoadRoom& room = RoomOf(host);
  if (room.State != rmWaiting || room.StartSent) return;
  if (!std::exchange(room.Shared, true)) Codes.Add(code);
  host.Send(ConfigLine(RoomSettingsOf(O)));
  for (size_t i = 1; i < static_cast<size_t>(Persons); ++i) room.Members[i]->Send("join " + code);
}

// The host starts once our settings are in and every person of the room is
// in its seat (the first ones: the others are the computer's).
void TLoad::HostSawLobby(TLoadPlayer& host, const TLobbyLine& l) {
  TLoadRoom& room = RoomOf(host);
  if (room.StartSent || room.State != rmWaiting || l.State != StateLobby || !(l.Settings == RoomSettingsOf(O))) return;
  if (!std::all_of(l.Seats.begin(), l.Seats.begin() + Persons,
                   [](const std::string& s) { return s.starts_with(SeatConnected); }))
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
  S.ServerFds = OpenDescriptors(Server.Id());
  if (Attack) Attack->Stop();
  if (Burst) Burst->Stop();
  IsFinishing = true;
  Limit.cancel();
  BurstTimer.cancel();
  LagTimer.cancel();
  Signals.cancel();
  for (const auto& c : Players) c->Close();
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
