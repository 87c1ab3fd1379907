#include "DravClient.h"

#include <algorithm>
#include <utility>

#include "TextIni.h"

namespace {

// Why the connection could not be made, as a sentence even when the link had
// no reason to give (the server just ended the stream).
std::string ConnectFailureText(const std::string& linkError) {
  const std::string reason = TrimBlanks(CleanServerText(linkError, linkError.size()));
  return reason.empty() ? "The server closed the connection." : reason;
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

const std::string RejoinSection = "rejoin";

}  // namespace

// ------------------------------------------------------------ lifecycle

TDravClient::TDravClient(std::unique_ptr<TNetLink> link)
    : FLink(std::move(link)), FMoves(InitialMoveQueue) {
  FLink->OnLine = [this](const std::string& line) { HandleLine(line); };
  FLink->OnState = [this] { HandleState(); };
}

TDravClient::~TDravClient() {
  FLink->OnLine = nullptr;
  FLink->OnState = nullptr;
  FLink->Close();
  FLink.reset();
}

void TDravClient::Update() {
  // A copy, so that a handler that replaces OnUpdate does not pull the
  // function out from under its own call.
  if (OnUpdate) {
    const TNotifyProc f = OnUpdate;
    f();
  }
}

void TDravClient::Send(const std::string& line) { FLink->Send(line); }

void TDravClient::Reconnect() {
  Phase = cpConnecting;
  FLink->Connect(FHost, FPort, FPath, FSecure);
}

void TDravClient::ClearRoomState() {
  Busy = false;
  RoomCode.clear();
  Token.clear();
  MySeat = 0;
  IsHost = false;
  Watching = false;
  Settings.Public = false;
  Watchers = 0;
  HostSeat = -1;
  RoomsGot = 0;
  RoomsTotal = 0;
  FClockFresh = false;
  FTimeoutFresh = false;
  EmptyChat();
  RoomState = StateLobby;
  EmptyMoveQueue();
  FStartFresh = false;
  FLiveFresh = false;
  Live = false;
  Rejoin = false;
  Dropped = false;
  Refused = false;
  RetryIndex = 0;
}

void TDravClient::EmptyMoveQueue() {
  FMoveRead = 0;
  FMoveWrite = 0;
}

// ------------------------------------------------------------ requests

void TDravClient::Connect(const std::string& host, int32_t port, const std::string& path,
                          bool secure, const std::string& name, const std::string& firstCommand) {
  FHost = host;
  FPort = port;
  FPath = path;
  FSecure = secure;
  FName = name;
  PendingCommand = firstCommand;
  Notice.clear();
  VersionMismatch = false;
  ClearRoomState();
  Reconnect();
  Update();
}

void TDravClient::Disconnect() {
  Rejoin = false;
  FLink->Close();
  Phase = cpOffline;
  ClearRoomState();
  Update();
}

void TDravClient::LeaveRoom() {
  Rejoin = false;
  Dropped = false;
  if (FLink->State == lsOpen) Send("leave");
  EmptyChat();
  RoomCode.clear();
  Token.clear();
  Live = false;
  EmptyMoveQueue();
  // Marks of the room just left must not start or resume a game later.
  FStartFresh = false;
  FLiveFresh = false;
  FClockFresh = false;
  FTimeoutFresh = false;
  if (Phase == cpInRoom) Phase = cpIdle;
  Update();
}

void TDravClient::TakeSeat(int32_t seat) { Send("seat " + std::to_string(seat)); }

void TDravClient::Configure(const TRoomSettings& settings) { Send(ConfigLine(settings)); }

void TDravClient::Say(const std::string& text) {
  // Control characters would reach every other player's screen.
  std::string t = TrimBlanks(CleanServerText(text, text.size()));
  if (t.empty() || Phase != cpInRoom) return;
  if (t.size() > SayLimit) {
    // Never cut a multi-byte character in half.
    size_t n = SayLimit;
    while (n > 0 && IsContinuationByte(t[n])) --n;
    t.resize(n);
  }
  Send("say " + t);
}

void TDravClient::StartGame() { Send("start"); }

void TDravClient::Rematch() { Send("rematch"); }

void TDravClient::SendMove(int32_t seq, const TWireMove& w) { Send(MoveRequest(seq, w)); }

// ------------------------------------------------------------ timing

void TDravClient::Poll() { FLink->Poll(); }

void TDravClient::ScheduleRetry() {
  if (RetryIndex >= 0 && RetryIndex < RejoinTries) {
    RetryWait = RejoinDelayMs(RetryIndex);
    ++RetryIndex;
    return;
  }
  // Out of tries. The room's code and token stay for TryAgain; nothing of
  // the game received so far is of use any more.
  Notice = NoticeUnreachable;
  Phase = cpOffline;
  Rejoin = false;
  RetryIndex = 0;
  RetryWait = 0;
  Busy = false;
  EmptyMoveQueue();
  FStartFresh = false;
  FLiveFresh = false;
}

void TDravClient::Retry() {
  RetryWait = 0;
  PendingCommand = Watching ? "watch " + RoomCode : "join " + RoomCode + " " + Token;
  Reconnect();
  Update();
}

void TDravClient::TickRetry(int32_t ms) {
  if (!Rejoin || Phase != cpOffline || RetryWait < 1) return;
  RetryWait -= std::max(ms, 0);
  if (RetryWait > 0) return;
  Retry();
}

bool TDravClient::TryAgain() {
  if (RoomCode.empty() || Rejoin || (Token.empty() && !Watching)) return false;
  Notice.clear();
  Refused = false;
  Rejoin = true;
  Dropped = true;
  // This try counts as the first of a fresh back-off.
  RetryIndex = 1;
  Retry();
  return true;
}

int32_t TDravClient::RetrySecs() const {
  if (!Rejoin || Phase != cpOffline || RetryWait < 1) return 0;
  return (RetryWait + 999) / 1000;
}

void TDravClient::ForceRejoin() {
  if (RoomCode.empty()) return;
  Rejoin = true;
  RetryIndex = 0;
  FLink->Close();
  Live = false;
  // The server replays the whole game after the rejoin; anything still queued
  // from before would only set off another resynchronisation.
  EmptyMoveQueue();
  FStartFresh = false;
  FLiveFresh = false;
  Phase = cpOffline;
  RetryWait = ForcedRetryDelay;
  Update();
}

// ------------------------------------------------------------ queues

bool TDravClient::PopChat(TChatMsg& msg) {
  if (FChatCount == 0) return false;
  msg = std::move(FChat[0]);
  std::move(FChat.begin() + 1, FChat.begin() + FChatCount, FChat.begin());
  --FChatCount;
  return true;
}

bool TDravClient::NextIsReplay() const {
  return HasMove() && FMoves[static_cast<size_t>(FMoveRead)].Replay;
}

bool TDravClient::TakeMove(TNetMove& move) {
  if (!HasMove()) return false;
  move = FMoves[static_cast<size_t>(FMoveRead)];
  ++FMoveRead;
  if (FMoveRead == FMoveWrite) EmptyMoveQueue();
  return true;
}

bool TDravClient::TakeStart(int32_t& seed) {
  if (!FStartFresh) return false;
  FStartFresh = false;
  seed = FSeed;
  return true;
}

bool TDravClient::TakeLive(int32_t& checksum) {
  if (!FLiveFresh) return false;
  FLiveFresh = false;
  checksum = FLiveChecksum;
  return true;
}

bool TDravClient::TakeClock(int32_t& seat, int32_t& seconds) {
  if (!FClockFresh) return false;
  FClockFresh = false;
  seat = FClockSeat;
  seconds = FClockSeconds;
  return true;
}

bool TDravClient::TakeTimeout(int32_t& seat) {
  if (!FTimeoutFresh) return false;
  FTimeoutFresh = false;
  seat = FTimeoutSeat;
  return true;
}

TRoomInfo TDravClient::RoomAt(int32_t i) const {
  if (i < 0 || i >= static_cast<int32_t>(Rooms.size())) return {};
  return Rooms[static_cast<size_t>(i)];
}

std::string TDravClient::SeatMark(int32_t i) const {
  if (i < 0 || i > 3) return "x";
  const std::string& e = SeatEntries[static_cast<size_t>(i)];
  if (e.empty()) return "x";
  switch (e[0]) {
    case '+': return "+";
    case '~': return "~";
    case '_': return "_";
    case '#': return "x";
    default: return "+";
  }
}

std::string TDravClient::SeatName(int32_t i) const {
  if (i < 0 || i > 3) return "";
  const std::string& e = SeatEntries[static_cast<size_t>(i)];
  if (e.empty() || (e[0] != '+' && e[0] != '~')) return "";
  return e.substr(1);
}

// ------------------------------------------------------------ link events

void TDravClient::HandleState() {
  switch (FLink->State) {
    case lsOpen:
      Phase = cpHandshake;
      Send(HelloLine(FName));
      break;
    case lsConnecting:
      break;
    case lsClosed:
      if (Phase == cpOffline) break;
      if (VersionMismatch) {
        Phase = cpOffline;  // the version notice stays
      } else if (Rejoin && !RoomCode.empty()) {
        Phase = cpOffline;
        Live = false;
        Dropped = true;
        ScheduleRetry();
      } else {
        const bool connecting = Phase == cpConnecting || Phase == cpHandshake;
        if (Notice.empty())
          Notice = connecting ? NoticeCantConnect + ConnectFailureText(FLink->LastError) : NoticeLost;
        Phase = cpOffline;
        ClearRoomState();
      }
      break;
  }
  Update();
}

void TDravClient::HandleLine(const std::string& line) {
  // Lines belong to an open connection. One handed over after the close was
  // reported would, for instance, put the client in a room on a dead link
  // that is never retried.
  if (Phase == cpOffline || Phase == cpConnecting) return;

  // Unknown words and malformed lines change nothing but are still reported.
  if (ReadServerLine(line, *this)) Update();
}

void TDravClient::OnChat(const TChatMsg& msg) {
  if (FChatCount == ChatQueueSize) {
    std::move(FChat.begin() + 1, FChat.end(), FChat.begin());
    --FChatCount;
  }
  FChat[static_cast<size_t>(FChatCount++)] = msg;
}

void TDravClient::OnOk() {
  Phase = cpIdle;
  if (PendingCommand.empty()) return;
  Send(PendingCommand);
  PendingCommand.clear();
  Busy = true;
}

void TDravClient::OnReload(const std::optional<std::string>& version) {
  Busy = false;
  VersionMismatch = true;
  Rejoin = false;
  if (version)
    Notice = "The server runs version " + *version + " of the game, this is " + GameVersion +
             ". Please update (reload the page).";
  else
    Notice = "The server runs a different version of the game. Please update.";
}

void TDravClient::OnErr(const std::string& notice) {
  Busy = false;
  Notice = notice;
  if (Rejoin && Phase != cpInRoom) {
    // The room of a rejoin is gone or refused us: stop trying.
    Rejoin = false;
    Refused = true;
    RoomCode.clear();
    Token.clear();
  }
}

void TDravClient::OnRoom(const TRoomLine& r) {
  Busy = false;
  RoomCode = r.Code;
  Watching = r.Seat < 0;
  MySeat = Watching ? 0 : r.Seat;
  Token = r.Token;
  IsHost = r.Host;
  Phase = cpInRoom;
  Rejoin = true;
  RetryIndex = 0;
  Notice.clear();
}

void TDravClient::OnLobby(const TLobbyLine& l) {
  // A room between games has nothing to replay: being in it is enough.
  if (l.State == StateLobby) Dropped = false;
  Settings = l.Settings;
  RoomState = l.State;
  SeatEntries = l.Seats;
  Watchers = l.Watchers;
  HostSeat = l.Host;
}

void TDravClient::OnRooms(int32_t count) {
  count = std::min(count, MaxRooms);
  Busy = false;
  RoomsGot = 0;
  RoomsTotal = count;
  Rooms.resize(static_cast<size_t>(count));
  RoomsDone = count == 0;
}

void TDravClient::OnRoomListed(const TRoomInfo& r) {
  if (RoomsGot >= RoomsTotal || RoomsGot >= static_cast<int32_t>(Rooms.size())) return;
  Rooms[static_cast<size_t>(RoomsGot++)] = r;
  RoomsDone = RoomsGot >= RoomsTotal;
}

void TDravClient::OnStart(const TStartLine& s) {
  FSeed = s.Seed;
  // The line does not say whether the room is listed.
  const bool listed = Settings.Public;
  Settings = s.Settings;
  Settings.Public = listed;
  EmptyMoveQueue();
  Live = false;
  FStartFresh = true;
  RoomState = StatePlaying;
}

void TDravClient::OnMove(const TMoveLine& line) {
  const TNetMove m{line, !Live};
  if (static_cast<size_t>(FMoveWrite) == FMoves.size()) {
    if (FMoveRead > 0) {
      // Reuse the space of the moves already taken before growing.
      std::move(FMoves.begin() + FMoveRead, FMoves.begin() + FMoveWrite, FMoves.begin());
      FMoveWrite -= FMoveRead;
      FMoveRead = 0;
    } else if (FMoveWrite >= MaxQueuedMoves) {
      return;  // a server flooding us; the gap in numbers forces a resync
    } else {
      FMoves.resize(std::min(FMoves.size() * 2, static_cast<size_t>(MaxQueuedMoves)));
    }
  }
  FMoves[static_cast<size_t>(FMoveWrite++)] = m;
}

// A bare "live" is the end of a replay without a checksum to compare: 0.
void TDravClient::OnLive(int32_t checksum) {
  Live = true;
  Dropped = false;
  FLiveFresh = true;
  FLiveChecksum = checksum;
}

void TDravClient::OnClock(int32_t seat, int32_t seconds) {
  FClockSeat = seat;
  FClockSeconds = seconds;
  FClockFresh = true;
}

void TDravClient::OnTimeout(int32_t seat) {
  FTimeoutSeat = seat;
  FTimeoutFresh = true;
}

void TDravClient::OnReplaced() {
  Rejoin = false;
  Notice = NoticeReplaced;
}

void TDravClient::OnRejected() { Rejects = Rejects == INT32_MAX ? 0 : Rejects + 1; }

// ------------------------------------------------------------ rejoin file

std::string RejoinFilePath() { return ConfigPath("online.ini"); }

bool SaveRejoinFile(const std::string& code, const std::string& token) {
  if (!ValidRoomWord(code) || !ValidRoomWord(token)) return false;
  TTextIni ini;
  ini.WriteString(RejoinSection, "code", code);
  ini.WriteString(RejoinSection, "token", token);
  return WriteFileText(RejoinFilePath(), ini.SaveToText());
}

void ClearRejoinFile() { DeleteFileAndTmp(RejoinFilePath()); }

TRejoinData LoadRejoinFile() {
  std::string text;
  if (!ReadFileText(RejoinFilePath(), text)) return {};
  TTextIni ini;
  ini.LoadFromText(text);
  TRejoinData d{ini.ReadString(RejoinSection, "code", ""),
                ini.ReadString(RejoinSection, "token", "")};
  if (!ValidRoomWord(d.Code) || !ValidRoomWord(d.Token)) return {};
  return d;
}
