// The online client: speaks the game server's line protocol over a TNetLink
// and turns the server's lines into state the controller reads (phase, room,
// seats, room list, queued moves, chat, turn clock). It reconnects and rejoins
// its room by itself after a drop, counting time only from the milliseconds
// passed to TickRetry: nothing here waits or sleeps.
//
// Everything the server sends is checked before it is kept: a line with a
// malformed number or a value outside what a room can be is ignored as a
// whole, texts are cleaned and cut before anyone draws them, and every queue
// has a fixed limit. The lines themselves, and their grammar, are
// DravProtocol's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DravNet.h"
#include "DravProtocol.h"
#include "DravWire.h"

enum TClientPhase : int32_t { cpOffline, cpConnecting, cpHandshake, cpIdle, cpInRoom };

using TNotifyProc = std::function<void()>;

// A move received from the server, waiting for the controller.
struct TNetMove : TMoveLine {
  bool Replay = false;  // part of the catch-up replay (before "live")
};

inline constexpr int32_t ChatQueueSize = 32;
inline constexpr int32_t MaxRooms = 256;
// Moves held at once; far more than the catch-up replay of any real game.
inline constexpr int32_t MaxQueuedMoves = 65536;
inline constexpr int32_t InitialMoveQueue = 64;
// A rejoin forced by a game out of step waits only this long; a dropped
// connection waits on the back-off of DravProtocol.h.
inline constexpr int32_t ForcedRetryDelay = 200;

inline const std::string NoticeLost = "The connection to the server was lost.";
inline const std::string NoticeUnreachable = "The server cannot be reached.";
inline const std::string NoticeCantConnect = "Could not connect to the server: ";
inline const std::string NoticeReplaced =
    "This game was opened in another window, which has taken over your seat.";

// The server's lines arrive through its private TServerLineSink.
class TDravClient : private TServerLineSink {
public:
  // Takes the link and becomes its only listener.
  explicit TDravClient(std::unique_ptr<TNetLink> link);
  // Silences the link, closes it and frees it.
  ~TDravClient();
  TDravClient(const TDravClient&) = delete;
  TDravClient& operator=(const TDravClient&) = delete;

  // Connects afresh and sends firstCommand once the server accepts the hello.
  void Connect(const std::string& host, int32_t port, const std::string& path, bool secure,
               const std::string& name, const std::string& firstCommand);
  void Disconnect();
  void LeaveRoom();
  void TakeSeat(int32_t seat);
  void Configure(const TRoomSettings& settings);
  void Say(const std::string& text);
  void StartGame();
  void Rematch();
  void SendMove(int32_t seq, const TWireMove& w);

  // The link's Poll: every line and state change is handled inside it.
  void Poll();
  // Counts down a pending reconnect by ms milliseconds and starts it when due.
  void TickRetry(int32_t ms);
  // Reconnects to the room soon, to have the server replay the game (after
  // the position went out of step). Stale moves and start/live marks go.
  void ForceRejoin();
  // After the tries ran out: rejoins the room at once with its token and,
  // should that fail too, goes through the whole back-off again. False when
  // there is no room to go back to.
  bool TryAgain();
  // Whole seconds until the next try of a rejoin, 0 while one is under way
  // or none is planned.
  int32_t RetrySecs() const;

  bool PopChat(TChatMsg& msg);
  bool HasMove() const { return FMoveRead < FMoveWrite; }
  bool NextIsReplay() const;
  bool TakeMove(TNetMove& move);
  bool TakeStart(int32_t& seed);
  bool TakeLive(int32_t& checksum);
  bool TakeClock(int32_t& seat, int32_t& seconds);
  bool TakeTimeout(int32_t& seat);
  bool HasWork() const { return FStartFresh || FLiveFresh || HasMove(); }

  TRoomInfo RoomAt(int32_t i) const;  // an empty entry outside the list
  // The seat's mark ("+", "~", "_" or "x") and the name of a person there.
  std::string SeatMark(int32_t i) const;
  std::string SeatName(int32_t i) const;

  // How full the bounded queues are, for checks of their bounds.
  int32_t ChatCount() const { return FChatCount; }
  int32_t QueuedMoves() const { return FMoveWrite - FMoveRead; }
  int32_t MoveQueueCapacity() const { return static_cast<int32_t>(FMoves.size()); }

  // State read by the controller. Only Notice is written from outside (it
  // clears it once shown); everything else changes through the operations.
  TClientPhase Phase = cpOffline;
  std::string Notice;
  bool VersionMismatch = false;
  std::string RoomCode;
  std::string Token;
  int32_t MySeat = 0;
  bool IsHost = false;
  TRoomSettings Settings;
  int32_t Watchers = 0;
  // The host's seat from the lobby line; -1 for none or not told.
  int32_t HostSeat = -1;
  bool Watching = false;
  std::vector<TRoomInfo> Rooms;
  int32_t RoomsGot = 0;
  int32_t RoomsTotal = 0;
  bool RoomsDone = false;
  std::string RoomState{StateLobby};
  std::array<std::string, 4> SeatEntries;
  bool Live = false;
  std::string PendingCommand;
  bool Rejoin = false;
  // The room's connection dropped, and the game has not been replayed since
  // ("live"). The room's code and token outlast the last try for TryAgain.
  bool Dropped = false;
  // The server refused a rejoin of the room (the room or the seat is gone).
  bool Refused = false;
  // Tries of the current rejoin so far (the one under way included).
  int32_t RetryIndex = 0;
  int32_t RetryWait = 0;
  int32_t Rejects = 0;
  bool Busy = false;
  TNotifyProc OnUpdate;

private:
  void HandleLine(const std::string& line);
  void HandleState();
  void OnOk() override;
  void OnReload(const std::optional<std::string>& version) override;
  void OnErr(const std::string& notice) override;
  void OnRoom(const TRoomLine& r) override;
  void OnLobby(const TLobbyLine& l) override;
  void OnRooms(int32_t count) override;
  void OnRoomListed(const TRoomInfo& r) override;
  void OnStart(const TStartLine& s) override;
  void OnMove(const TMoveLine& m) override;
  void OnLive(int32_t checksum) override;
  void OnClock(int32_t seat, int32_t seconds) override;
  void OnTimeout(int32_t seat) override;
  void OnReplaced() override;
  void OnRejected() override;
  void OnChat(const TChatMsg& msg) override;
  void Reconnect();
  void ScheduleRetry();
  void Retry();
  void ClearRoomState();
  void EmptyMoveQueue();
  void EmptyChat() { FChatCount = 0; }
  void Send(const std::string& line);
  void Update();

  std::unique_ptr<TNetLink> FLink;
  std::string FName;
  std::string FHost;
  std::string FPath;
  int32_t FPort = 0;
  bool FSecure = false;

  int32_t FClockSeat = 0;
  int32_t FClockSeconds = 0;
  int32_t FTimeoutSeat = 0;
  bool FClockFresh = false;
  bool FTimeoutFresh = false;

  std::array<TChatMsg, ChatQueueSize> FChat;
  int32_t FChatCount = 0;

  std::vector<TNetMove> FMoves;
  int32_t FMoveRead = 0;
  int32_t FMoveWrite = 0;

  bool FStartFresh = false;
  int32_t FSeed = 0;
  bool FLiveFresh = false;
  int32_t FLiveChecksum = 0;
};

// ---------------------------------------------------------- rejoin file

// online.ini in the configuration directory: section "rejoin" with the room
// code and the seat token, so that a restarted program returns to its seat.
struct TRejoinData {
  std::string Code;
  std::string Token;
};

std::string RejoinFilePath();
// Replaces the file by one holding only this code and token (owner-only
// permissions). Refuses, writing nothing, unless both are valid room words:
// a spectator has no token and never gets a file.
bool SaveRejoinFile(const std::string& code, const std::string& token);
void ClearRejoinFile();
// Both empty when the file is missing or either value is not a valid room
// word (a damaged file must not put arbitrary text into a "join" line).
TRejoinData LoadRejoinFile();
