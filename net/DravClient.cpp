#include "DravClient.h"

#include <algorithm>
#include <utility>

#include "TextIni.h"

namespace {

// A number word from the server, or the default when it is not one.
int32_t IntOr(std::string_view word, int32_t def) {
  int32_t v = def;
  return StrToIntStrict(word, v) ? v : def;
}

// Player counts other than 2 and 3 give four active seats in the engine, so a
// nonsense count from the server reads as the four it would play as anyway.
int32_t PlayersOr4(std::string_view word) {
  const int32_t n = IntOr(word, 4);
  return n >= 2 && n <= 4 ? n : 4;
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

const std::string RejoinSection = "rejoin";

}  // namespace

bool ValidRoomWord(std::string_view s) {
  if (s.empty() || s.size() > MaxRoomWord) return false;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string StripControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 32 || c == 127) continue;
    // U+0080..U+009F are controls too; in UTF-8 they are C2 80 .. C2 9F.
    if (c == 0xC2 && i + 1 < s.size()) {
      const auto d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9F) {
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

std::string TrimBlanks(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= 32) ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= 32) --b;
  return std::string(s.substr(a, b - a));
}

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
  Public = false;
  Watchers = 0;
  RoomsGot = 0;
  RoomsTotal = 0;
  FClockFresh = false;
  FTimeoutFresh = false;
  EmptyChat();
  RoomState = "lobby";
  EmptyMoveQueue();
  FStartFresh = false;
  FLiveFresh = false;
  Live = false;
  Rejoin = false;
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

void TDravClient::Configure(int32_t players, bool teams, int32_t opts, int32_t skill,
                            int32_t turnTime, bool isPublic) {
  std::string s = "config";
  for (int32_t v : {players, teams ? 1 : 0, opts, skill, turnTime, isPublic ? 1 : 0})
    s += " " + std::to_string(v);
  Send(s);
}

void TDravClient::Say(const std::string& text) {
  // Control characters would reach every other player's screen.
  std::string t = TrimBlanks(StripControls(text));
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

void TDravClient::SendMove(int32_t seq, const TWireMove& w) {
  Send("mv " + std::to_string(seq) + " " + WireText(w));
}

// ------------------------------------------------------------ timing

void TDravClient::Poll() { FLink->Poll(); }

void TDravClient::ScheduleRetry() {
  if (RetryIndex >= 0 && RetryIndex < static_cast<int32_t>(RetryDelays.size())) {
    RetryWait = RetryDelays[static_cast<size_t>(RetryIndex)];
    ++RetryIndex;
    return;
  }
  // Out of attempts: this is the final loss of the room.
  Notice = NoticeLost;
  Phase = cpOffline;
  ClearRoomState();
}

void TDravClient::TickRetry(int32_t ms) {
  if (!Rejoin || Phase != cpOffline || RetryWait < 1) return;
  RetryWait -= std::max(ms, 0);
  if (RetryWait > 0) return;
  RetryWait = 0;
  PendingCommand = Watching ? "watch " + RoomCode : "join " + RoomCode + " " + Token;
  Reconnect();
  Update();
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
      Send("hello " + std::to_string(HelloNumber) + " " + ClientVersion + " " + FName);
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
        ScheduleRetry();
      } else {
        const bool connecting = Phase == cpConnecting || Phase == cpHandshake;
        if (Notice.empty())
          Notice = connecting ? NoticeCantConnect + StripControls(FLink->LastError) : NoticeLost;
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

  // Chat texts keep their spaces, so the line is cut by hand.
  if (line.starts_with("chat ")) {
    HandleChat(std::string_view(line).substr(5));
    Update();
    return;
  }

  const std::vector<std::string> w = SplitWords(line);
  if (w.empty()) return;
  const std::string& cmd = w[0];
  const size_t n = w.size();

  if (cmd == "ok") {
    Phase = cpIdle;
    if (!PendingCommand.empty()) {
      Send(PendingCommand);
      PendingCommand.clear();
      Busy = true;
    }
  } else if (cmd == "reload") {
    Busy = false;
    VersionMismatch = true;
    Rejoin = false;
    if (n >= 2)
      Notice = "The server runs version " + StripControls(w[1]) + " of the game, this is " +
               ClientVersion + ". Please update (reload the page).";
    else
      Notice = "The server runs a different version of the game. Please update.";
  } else if (cmd == "err") {
    Busy = false;
    const size_t at = line.find_first_not_of(' ') + 3;  // just after "err"
    Notice = TrimBlanks(StripControls(std::string_view(line).substr(at)));
    if (Rejoin && Phase != cpInRoom) {
      // The room of a rejoin is gone or refused us: stop trying.
      Rejoin = false;
      RoomCode.clear();
      Token.clear();
    }
  } else if (cmd == "room") {
    if (n >= 5) HandleRoom(w);
  } else if (cmd == "lobby") {
    if (n >= 13) HandleLobby(w);
  } else if (cmd == "rooms") {
    if (n >= 2) HandleRooms(w);
  } else if (cmd == "rl") {
    if (n >= 8) HandleRoomLine(w);
  } else if (cmd == "start") {
    if (n >= 7) HandleStart(w);
  } else if (cmd == "mv") {
    if (n >= 5) HandleMove(w);
  } else if (cmd == "live") {
    Live = true;
    FLiveFresh = true;
    FLiveChecksum = n >= 2 ? IntOr(w[1], 0) : 0;
  } else if (cmd == "clock") {
    const int32_t seat = n >= 3 ? IntOr(w[1], 0) : -1;
    if (seat >= 0 && seat <= 3) {
      FClockSeat = seat;
      FClockSeconds = IntOr(w[2], 0);
      FClockFresh = true;
    }
  } else if (cmd == "timeout") {
    const int32_t seat = n >= 2 ? IntOr(w[1], 0) : -1;
    if (seat >= 0 && seat <= 3) {
      FTimeoutSeat = seat;
      FTimeoutFresh = true;
    }
  } else if (cmd == "replaced") {
    Rejoin = false;
    Notice = NoticeReplaced;
  } else if (cmd == "rej") {
    Rejects = Rejects == INT32_MAX ? 0 : Rejects + 1;
  }
  // "over" and unknown words change nothing but are still reported.
  Update();
}

void TDravClient::HandleChat(std::string_view rest) {
  const size_t a = rest.find(' ');
  if (a == std::string_view::npos) return;
  const size_t b = rest.find(' ', a + 1);
  if (b == std::string_view::npos) return;
  TChatMsg msg;
  msg.Seat = IntOr(rest.substr(0, a), 0);
  msg.Name = StripControls(rest.substr(a + 1, b - a - 1));
  msg.Text = StripControls(rest.substr(b + 1));
  if (msg.Text.empty()) return;
  if (FChatCount == ChatQueueSize) {
    std::move(FChat.begin() + 1, FChat.end(), FChat.begin());
    --FChatCount;
  }
  FChat[static_cast<size_t>(FChatCount++)] = std::move(msg);
}

void TDravClient::HandleRoom(const std::vector<std::string>& w) {
  const std::string& code = w[1];
  const int32_t seat = IntOr(w[2], 0);
  const bool watching = seat < 0;
  // The code and token go into the rejoin file and back to the server.
  if (!ValidRoomWord(code) || seat > 3) return;
  if (!watching && !ValidRoomWord(w[4])) return;
  Busy = false;
  RoomCode = code;
  Watching = watching;
  MySeat = watching ? 0 : seat;
  Token = watching ? std::string() : w[4];
  IsHost = w[3] == "1";
  Phase = cpInRoom;
  Rejoin = true;
  RetryIndex = 0;
  Notice.clear();
}

void TDravClient::HandleLobby(const std::vector<std::string>& w) {
  Players = PlayersOr4(w[1]);
  Teams = IntOr(w[2], 0);
  Opts = IntOr(w[3], 0);
  Skill = IntOr(w[4], 1);
  TurnTime = IntOr(w[5], 0);
  Public = w[6] == "1";
  RoomState = StripControls(w[7]);
  for (size_t s = 0; s < 4; ++s) SeatEntries[s] = StripControls(w[8 + s]);
  Watchers = IntOr(w[12], 0);
}

void TDravClient::HandleRooms(const std::vector<std::string>& w) {
  const int32_t count = std::clamp(IntOr(w[1], 0), 0, MaxRooms);
  Busy = false;
  RoomsGot = 0;
  RoomsTotal = count;
  Rooms.resize(static_cast<size_t>(count));
  RoomsDone = count == 0;
}

void TDravClient::HandleRoomLine(const std::vector<std::string>& w) {
  if (RoomsGot >= RoomsTotal || RoomsGot >= static_cast<int32_t>(Rooms.size())) return;
  TRoomInfo& r = Rooms[static_cast<size_t>(RoomsGot)];
  r.Code = StripControls(w[1]);
  r.State = StripControls(w[2]);
  r.Seats = IntOr(w[3], 4);
  r.Taken = IntOr(w[4], 0);
  r.TurnTime = IntOr(w[5], 0);
  r.Extra = IntOr(w[6], 0);
  r.Name = StripControls(w[7]);
  ++RoomsGot;
  RoomsDone = RoomsGot >= RoomsTotal;
}

void TDravClient::HandleStart(const std::vector<std::string>& w) {
  FSeed = IntOr(w[1], 1);
  Players = PlayersOr4(w[2]);
  Teams = IntOr(w[3], 0);
  Opts = IntOr(w[4], 0);
  Skill = IntOr(w[5], 1);
  TurnTime = IntOr(w[6], 0);
  EmptyMoveQueue();
  Live = false;
  FStartFresh = true;
  RoomState = "playing";
}

void TDravClient::HandleMove(const std::vector<std::string>& w) {
  TNetMove m;
  m.Seq = IntOr(w[1], -1);
  m.Seat = IntOr(w[2], -1);
  if (!ParseWire(w, 3, m.Move) || m.Seq < 0 || m.Seat < 0 || m.Seat > 3) return;
  const size_t sumAt = m.Move.IsDiscard ? 5 : 11;
  if (sumAt < w.size()) {
    m.HasChecksum = true;
    m.Checksum = IntOr(w[sumAt], 0);
  }
  m.Replay = !Live;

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
