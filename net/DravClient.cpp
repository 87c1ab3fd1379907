#include "DravClient.h"

#include <algorithm>
#include <utility>

#include "TextIni.h"

// ------------------------------------------------------------ the server's lines
//
// What the client reads, word by word (words are separated by spaces). Words
// in capitals are numbers: each must be a 32-bit decimal integer within the
// domain given, else the whole line is malformed and ignored, as is a line
// with fewer words than shown. Words beyond those shown are ignored.
//
//   ok
//   reload [version]                     version: a word, cleaned and cut
//   err text...                          a sentence for the user
//   room code SEAT HOST token            code, token: room words (ValidRoomWord);
//                                        SEAT -1..3 (-1: watching, the token unused); HOST 0..1
//   lobby P T O S SECS PUB state s0 s1 s2 s3 WATCHERS
//                                        the settings (below), PUB 0..1, WATCHERS >= 0;
//                                        s0..s3 "+name", "~name", "_" or "#"
//   rooms COUNT                          COUNT >= 0; at most MaxRooms entries are kept
//   rl code state SEATS TAKEN SECS WATCHERS name
//                                        code a room word; SEATS 2..4, TAKEN 0..SEATS,
//                                        SECS a turn time, WATCHERS >= 0
//   start SEED P T O S SECS              SEED any; the settings (below)
//   mv SEQ SEAT d SLOT [SUM]             SEQ >= 0, SEAT 0..3, SLOT 0..4, SUM any
//   mv SEQ SEAT m C K M S P I O [SUM]    the seven fields of a move, any
//   live [SUM]
//   over [winner]                        understood; the winner comes from the engine
//   clock SEAT SECONDS                   SEAT 0..3, SECONDS 0..120
//   timeout SEAT                         SEAT 0..3
//   replaced
//   rej
//   chat SEAT name text...               SEAT -1..3 (-1: a watcher); the text keeps its spaces
//
// The settings P T O S SECS: players 2..4, teams 0..1, optional rules 0..31,
// skill 0..1 and seconds per turn, one of TurnTimeChoices. Names, chat texts,
// notices and words that are shown are cleaned (CleanServerText) and cut.

namespace {

// The number word, if it is a 32-bit integer within lo..hi.
bool IntIn(std::string_view word, int32_t lo, int32_t hi, int32_t& out) {
  int32_t v = 0;
  if (!StrToIntStrict(word, v) || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool AnyInt(std::string_view word, int32_t& out) { return IntIn(word, INT32_MIN, INT32_MAX, out); }

bool TurnTimeIn(std::string_view word, int32_t& out) {
  int32_t v = 0;
  if (!AnyInt(word, v) || std::find(TurnTimeChoices.begin(), TurnTimeChoices.end(), v) == TurnTimeChoices.end())
    return false;
  out = v;
  return true;
}

// The five room settings that "lobby" and "start" both carry.
struct TRoomSettings {
  int32_t Players = 4;
  int32_t Teams = 0;
  int32_t Opts = 0;
  int32_t Skill = 1;
  int32_t TurnTime = 0;
};

bool ReadSettings(const std::vector<std::string>& w, size_t at, TRoomSettings& s) {
  return IntIn(w[at], 2, 4, s.Players) && IntIn(w[at + 1], 0, 1, s.Teams) &&
         IntIn(w[at + 2], 0, 31, s.Opts) && IntIn(w[at + 3], 0, 1, s.Skill) &&
         TurnTimeIn(w[at + 4], s.TurnTime);
}

// A seat entry of a "lobby" line: its mark, and a cleaned name after "+" or "~".
std::string CleanSeatEntry(const std::string& entry) {
  if (entry.empty() || (entry[0] != '+' && entry[0] != '~')) return entry.substr(0, 1);
  return entry[0] + CleanServerText(std::string_view(entry).substr(1), MaxNameChars);
}

// Why the connection could not be made, as a sentence even when the link had
// no reason to give (the server just ended the stream).
std::string ConnectFailureText(const std::string& linkError) {
  const std::string reason = TrimBlanks(CleanServerText(linkError, linkError.size()));
  return reason.empty() ? "The server closed the connection." : reason;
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

  // Chat texts keep their spaces, so a chat line is cut by hand, not split.
  if (line.starts_with("chat ")) {
    ReadChat(std::string_view(line).substr(5));
    Update();
    return;
  }

  using THandler = void (TDravClient::*)(const TWords&, std::string_view);
  struct TRule {
    std::string_view Word;
    size_t Words;      // at least this many, the first included
    THandler Handle;   // none: understood, nothing kept
  };
  static constexpr TRule Rules[] = {
      {"ok", 1, &TDravClient::ReadOk},
      {"reload", 1, &TDravClient::ReadReload},
      {"err", 1, &TDravClient::ReadErr},
      {"room", 5, &TDravClient::ReadRoom},
      {"lobby", 13, &TDravClient::ReadLobby},
      {"rooms", 2, &TDravClient::ReadRooms},
      {"rl", 8, &TDravClient::ReadRoomLine},
      {"start", 7, &TDravClient::ReadStart},
      {"mv", 5, &TDravClient::ReadMove},
      {"live", 1, &TDravClient::ReadLive},
      {"over", 1, nullptr},
      {"clock", 3, &TDravClient::ReadClock},
      {"timeout", 2, &TDravClient::ReadTimeout},
      {"replaced", 1, &TDravClient::ReadReplaced},
      {"rej", 1, &TDravClient::ReadRej},
  };

  const TWords w = SplitWords(line);
  if (w.empty()) return;
  for (const TRule& rule : Rules) {
    if (w[0] != rule.Word) continue;
    if (w.size() >= rule.Words && rule.Handle) (this->*rule.Handle)(w, line);
    break;
  }
  // Unknown words and malformed lines change nothing but are still reported.
  Update();
}

void TDravClient::ReadChat(std::string_view rest) {
  const size_t a = rest.find(' ');
  if (a == std::string_view::npos) return;
  const size_t b = rest.find(' ', a + 1);
  if (b == std::string_view::npos) return;
  TChatMsg msg;
  if (!IntIn(rest.substr(0, a), -1, 3, msg.Seat)) return;
  msg.Name = CleanServerText(rest.substr(a + 1, b - a - 1), MaxNameChars);
  msg.Text = CleanServerText(rest.substr(b + 1), MaxChatChars);
  if (msg.Text.empty()) return;
  if (FChatCount == ChatQueueSize) {
    std::move(FChat.begin() + 1, FChat.end(), FChat.begin());
    --FChatCount;
  }
  FChat[static_cast<size_t>(FChatCount++)] = std::move(msg);
}

void TDravClient::ReadOk(const TWords&, std::string_view) {
  Phase = cpIdle;
  if (PendingCommand.empty()) return;
  Send(PendingCommand);
  PendingCommand.clear();
  Busy = true;
}

void TDravClient::ReadReload(const TWords& w, std::string_view) {
  Busy = false;
  VersionMismatch = true;
  Rejoin = false;
  if (w.size() >= 2)
    Notice = "The server runs version " + CleanServerText(w[1], MaxWordChars) + " of the game, this is " +
             ClientVersion + ". Please update (reload the page).";
  else
    Notice = "The server runs a different version of the game. Please update.";
}

void TDravClient::ReadErr(const TWords&, std::string_view line) {
  Busy = false;
  const size_t at = line.find_first_not_of(' ') + 3;  // just after "err"
  Notice = TrimBlanks(CleanServerText(TrimBlanks(line.substr(at)), MaxNoticeChars));
  if (Rejoin && Phase != cpInRoom) {
    // The room of a rejoin is gone or refused us: stop trying.
    Rejoin = false;
    RoomCode.clear();
    Token.clear();
  }
}

void TDravClient::ReadRoom(const TWords& w, std::string_view) {
  int32_t seat = 0, host = 0;
  if (!IntIn(w[2], -1, 3, seat) || !IntIn(w[3], 0, 1, host)) return;
  const bool watching = seat < 0;
  // The code and token go into the rejoin file and back to the server.
  if (!ValidRoomWord(w[1]) || (!watching && !ValidRoomWord(w[4]))) return;
  Busy = false;
  RoomCode = w[1];
  Watching = watching;
  MySeat = watching ? 0 : seat;
  Token = watching ? std::string() : w[4];
  IsHost = host == 1;
  Phase = cpInRoom;
  Rejoin = true;
  RetryIndex = 0;
  Notice.clear();
}

void TDravClient::ReadLobby(const TWords& w, std::string_view) {
  TRoomSettings s;
  int32_t isPublic = 0, watchers = 0;
  if (!ReadSettings(w, 1, s) || !IntIn(w[6], 0, 1, isPublic) || !IntIn(w[12], 0, INT32_MAX, watchers))
    return;
  Players = s.Players;
  Teams = s.Teams;
  Opts = s.Opts;
  Skill = s.Skill;
  TurnTime = s.TurnTime;
  Public = isPublic == 1;
  RoomState = CleanServerText(w[7], MaxWordChars);
  for (size_t i = 0; i < 4; ++i) SeatEntries[i] = CleanSeatEntry(w[8 + i]);
  Watchers = watchers;
}

void TDravClient::ReadRooms(const TWords& w, std::string_view) {
  int32_t count = 0;
  if (!IntIn(w[1], 0, INT32_MAX, count)) return;
  count = std::min(count, MaxRooms);
  Busy = false;
  RoomsGot = 0;
  RoomsTotal = count;
  Rooms.resize(static_cast<size_t>(count));
  RoomsDone = count == 0;
}

void TDravClient::ReadRoomLine(const TWords& w, std::string_view) {
  if (RoomsGot >= RoomsTotal || RoomsGot >= static_cast<int32_t>(Rooms.size())) return;
  TRoomInfo r;
  // The code is sent back in a "join" line when the user picks the room.
  if (!ValidRoomWord(w[1]) || !IntIn(w[3], 2, 4, r.Seats) || !IntIn(w[4], 0, r.Seats, r.Taken) ||
      !TurnTimeIn(w[5], r.TurnTime) || !IntIn(w[6], 0, INT32_MAX, r.Extra))
    return;
  r.Code = w[1];
  r.State = CleanServerText(w[2], MaxWordChars);
  r.Name = CleanServerText(w[7], MaxNameChars);
  Rooms[static_cast<size_t>(RoomsGot++)] = std::move(r);
  RoomsDone = RoomsGot >= RoomsTotal;
}

void TDravClient::ReadStart(const TWords& w, std::string_view) {
  TRoomSettings s;
  int32_t seed = 0;
  if (!AnyInt(w[1], seed) || !ReadSettings(w, 2, s)) return;
  FSeed = seed;
  Players = s.Players;
  Teams = s.Teams;
  Opts = s.Opts;
  Skill = s.Skill;
  TurnTime = s.TurnTime;
  EmptyMoveQueue();
  Live = false;
  FStartFresh = true;
  RoomState = "playing";
}

void TDravClient::ReadMove(const TWords& w, std::string_view) {
  TNetMove m;
  if (!IntIn(w[1], 0, INT32_MAX, m.Seq) || !IntIn(w[2], 0, 3, m.Seat) || !ParseWire(w, 3, m.Move)) return;
  const size_t sumAt = m.Move.IsDiscard ? 5 : 11;
  if (sumAt < w.size()) {
    if (!AnyInt(w[sumAt], m.Checksum)) return;
    m.HasChecksum = true;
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

void TDravClient::ReadLive(const TWords& w, std::string_view) {
  // A bare "live" is the end of a replay without a checksum to compare: 0.
  int32_t sum = 0;
  if (w.size() >= 2 && !AnyInt(w[1], sum)) return;
  Live = true;
  FLiveFresh = true;
  FLiveChecksum = sum;
}

void TDravClient::ReadClock(const TWords& w, std::string_view) {
  int32_t seat = 0, seconds = 0;
  if (!IntIn(w[1], 0, 3, seat) || !IntIn(w[2], 0, TurnTimeChoices.back(), seconds)) return;
  FClockSeat = seat;
  FClockSeconds = seconds;
  FClockFresh = true;
}

void TDravClient::ReadTimeout(const TWords& w, std::string_view) {
  int32_t seat = 0;
  if (!IntIn(w[1], 0, 3, seat)) return;
  FTimeoutSeat = seat;
  FTimeoutFresh = true;
}

void TDravClient::ReadReplaced(const TWords&, std::string_view) {
  Rejoin = false;
  Notice = NoticeReplaced;
}

void TDravClient::ReadRej(const TWords&, std::string_view) {
  Rejects = Rejects == INT32_MAX ? 0 : Rejects + 1;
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
