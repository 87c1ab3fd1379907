// The line protocol between the program and the game server, in one place
// for the client, the server and the load tool: the facts both ends must
// agree on, the settings a room can have, and a builder and a reader for
// each line that carries more than a word. Pure functions: no sockets, no
// state. Builders write exactly the bytes the server and the client send;
// readers check everything before anything is kept.
//
// Words are separated by single spaces. Words in capitals are numbers, each
// a 32-bit decimal integer within the domain given; a number word that is
// not one, or is outside its domain, makes the whole line malformed.
//
// The server's lines, as the program reads them (split leniently: a line
// with fewer words than shown is malformed, words beyond them are ignored):
//
//   ok
//   reload [version]                     version: a word, cleaned and cut
//   err text...                          a sentence for the user
//   room code SEAT HOST token            code, token: room words (ValidRoomWord);
//                                        SEAT -1..3 (-1: watching, the token unused); HOST 0..1
//   lobby P T O S SECS PUB state s0 s1 s2 s3 WATCHERS [HOSTSEAT]
//                                        the settings (below), PUB 0..1, WATCHERS >= 0;
//                                        s0..s3 "+name", "~name", "_" or "#";
//                                        HOSTSEAT 0..3, absent when the room has no host
//                                        (a HOSTSEAT that does not read is taken as absent)
//   rooms COUNT                          COUNT >= 0
//   rl code state SEATS TAKEN SECS WATCHERS name
//                                        code a room word; SEATS 2..4, TAKEN 0..SEATS,
//                                        SECS a turn time, WATCHERS >= 0
//   start SEED P T O S SECS              SEED any; the settings (below)
//   mv SEQ SEAT d SLOT [SUM]             SEQ >= 0, SEAT 0..3, SLOT 0..4, SUM any
//   mv SEQ SEAT m C K M S P I O [SUM]    the seven fields of a move, any
//   live [SUM]
//   over [WINNER]                        the winner also comes from the engine
//   clock SEAT SECONDS                   SEAT 0..3, SECONDS 0..the longest turn time
//   timeout SEAT                         SEAT 0..3
//   replaced
//   rej
//   chat SEAT name text...               SEAT -1..3 (-1: a watcher); the text keeps its spaces
//
// The settings P T O S SECS: players 2..4, teams 0..1, optional rules 0 up
// to AllOptRulesMask, skill 0..2 (a TSkill) and seconds per turn, one of
// TurnTimeChoices. Names, chat texts, notices and words that are shown are
// cleaned (CleanServerText) and cut. Numbers may carry a sign and leading
// zeros (AnySign).
//
// The requests, as the server reads them (strictly: an empty word makes a
// line malformed, and numbers are -?[0-9]{1,10}, MinusTenDigits):
//
//   hello 4 version name                 exactly this version; the name is everything
//                                        after the third space
//   create | quick | rooms | start | rematch | leave | ping
//   join code [token] | watch code       the code upper-cased
//   seat N
//   config P T O S SECS PUB              exactly what a room can be (ValidRoomSettings)
//   say text...                          the text keeps its spaces
//   mv SEQ d SLOT | mv SEQ m C K M S P I O
//
// Before the hello only "ping" and the hello itself are taken. The server
// answers a request it does not take with "err" and a sentence, a move it
// does not take with "rej".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "DravAI.h"
#include "DravWire.h"
#include "SafeText.h"
#include "TextWords.h"
#include "VaskelVersion.h"

// ------------------------------------------------------------ what both ends agree on

// A server refuses clients of another version.
inline constexpr const char* GameVersion = VaskelVersion;
inline constexpr int32_t HelloNumber = 4;

// Texts from the server are cut to these many characters: names, chat
// texts, notices and short words such as a room's state or a version.
inline constexpr size_t MaxNameChars = 20;
inline constexpr size_t MaxChatChars = 200;
inline constexpr size_t MaxNoticeChars = 200;
inline constexpr size_t MaxWordChars = 16;
// Room codes and seat tokens: 1 to this many letters, digits, "-" and "_".
inline constexpr size_t MaxRoomWord = 64;
// Bytes of one chat line the program sends.
inline constexpr size_t SayLimit = 200;
// The longest message the server takes; a longer one ends the connection.
inline constexpr size_t MaxRequestBytes = 1024;

// Seconds per turn a room can have; 0 is no clock.
inline constexpr std::array<int32_t, 5> TurnTimeChoices = {0, 30, 60, 90, 120};

// A room's state as its lines name it.
inline constexpr std::string_view StateLobby = "lobby";
inline constexpr std::string_view StatePlaying = "playing";
inline constexpr std::string_view StateOver = "over";

// The first character of a seat entry in a "lobby" line.
inline constexpr char SeatConnected = '+';  // then the person's name
inline constexpr char SeatAway = '~';       // then the person's name
inline constexpr char SeatOpen = '_';       // a computer plays it in a game
inline constexpr char SeatUnused = '#';     // not used with fewer players

// The client's "ping" line keeps its connection alive at the server, which
// closes one that sent no message for ServerIdleMs; the server's WebSocket
// pings keep it alive at the client, which gives up on a link that brought
// nothing for ClientSilenceMs.
inline constexpr std::string_view PingLine = "ping";
inline constexpr int64_t ClientKeepAliveMs = 25000;
inline constexpr int64_t ClientSilenceMs = 75000;
inline constexpr int64_t ServerIdleMs = 75000;
inline constexpr int64_t ServerPingMs = 30000;
// How long the server waits on the turn of a person whose connection dropped.
inline constexpr int64_t ServerAwayGraceMs = 60000;

// A room's dropped connection is tried again after these waits, the last
// one repeated, until RejoinGiveUpMs have been waited in all: the first
// tries come quickly enough to beat the server's grace, the later ones
// outlast a server's restart or a network that takes minutes to return.
inline constexpr std::array<int32_t, 6> RejoinBackOffMs = {1000, 2000, 4000, 8000, 15000, 30000};
inline constexpr int64_t RejoinGiveUpMs = 600000;

// The wait before try n + 1 (n from 0).
constexpr int32_t RejoinDelayMs(int32_t n) {
  const int32_t last = static_cast<int32_t>(RejoinBackOffMs.size()) - 1;
  return RejoinBackOffMs[static_cast<size_t>(n < 0 ? 0 : n > last ? last : n)];
}

// How many tries fit in RejoinGiveUpMs.
inline constexpr int32_t RejoinTries = [] {
  int64_t waited = 0;
  int32_t n = 0;
  while (waited + RejoinDelayMs(n) <= RejoinGiveUpMs) waited += RejoinDelayMs(n++);
  return n;
}();

// A quiet but healthy connection is never dropped: each side hears from
// the other more than twice within its limit, so one late keep-alive or
// ping, a whole interval late, still arrives in time.
static_assert(2 * ClientKeepAliveMs < ServerIdleMs);
static_assert(2 * ServerPingMs < ClientSilenceMs);
// What one end sends, the other keeps whole.
static_assert(MaxNameLength <= MaxNameChars);
static_assert(SayLimit <= MaxChatChars);
static_assert(std::string_view("say ").size() + SayLimit <= MaxRequestBytes);
static_assert(std::string_view(GameVersion).size() <= MaxWordChars);
static_assert(StatePlaying.size() <= MaxWordChars && StateLobby.size() <= MaxWordChars &&
              StateOver.size() <= MaxWordChars);
// Several tries before the computer takes over the turn of someone away.
static_assert(RejoinDelayMs(0) + RejoinDelayMs(1) + RejoinDelayMs(2) + RejoinDelayMs(3) < ServerAwayGraceMs);
static_assert(TurnTimeChoices.front() == 0);
static_assert([] {
  for (size_t i = 1; i < TurnTimeChoices.size(); ++i)
    if (TurnTimeChoices[i] <= TurnTimeChoices[i - 1]) return false;
  return true;
}());

// A room code or seat token as the server may hand it out. These are written
// to the rejoin file and sent back in later lines, so nothing else is
// accepted.
bool ValidRoomWord(std::string_view s);

// ------------------------------------------------------------ room settings

struct TRoomSettings {
  int32_t Players = 4;
  int32_t Teams = 0;    // 1: two teams of partners
  int32_t Opts = 0;     // the optional rules as a mask
  int32_t Skill = skNormal;  // the computer seats' TSkill: 0 easy, 1 normal, 2 expert
  int32_t Secs = 0;     // seconds per turn, 0: no clock
  bool Public = false;  // listed in the room list
  friend bool operator==(const TRoomSettings&, const TRoomSettings&) = default;
};

// Each setting within its own domain: what a line from the server may carry.
bool SettingsInRange(const TRoomSettings& s);
// And together what a room can be: teams only with four players. What a
// host may ask for, and what a kept room must have.
bool ValidRoomSettings(const TRoomSettings& s);

// ------------------------------------------------------------ the lines

// "hello 4 VERSION NAME", and what every hello the server takes starts with.
std::string HelloLine(std::string_view name);
std::string HelloPrefix();
// "reload VERSION": the server's answer to a hello it does not take.
std::string ReloadLine();

// "room CODE SEAT HOST TOKEN"; a watcher's is "room CODE -1 0 -".
struct TRoomLine {
  std::string Code;
  int32_t Seat = -1;  // -1: watching
  bool Host = false;
  std::string Token;  // empty for a watcher
  friend bool operator==(const TRoomLine&, const TRoomLine&) = default;
};
std::string RoomLine(const TRoomLine& r);
bool ReadRoomLine(const TWords& w, TRoomLine& r);

// "lobby P T O S SECS PUB STATE S0 S1 S2 S3 WATCHERS [HOSTSEAT]"
struct TLobbyLine {
  TRoomSettings Settings;
  std::string State;
  std::array<std::string, 4> Seats;  // a mark, and a name after "+" or "~"
  int32_t Watchers = 0;
  // The host's seat, as a last word the older clients do not read; -1 for
  // none, and from an older server, which does not send it.
  int32_t Host = -1;
  friend bool operator==(const TLobbyLine&, const TLobbyLine&) = default;
};
std::string SeatEntry(char mark, std::string_view name = {});
std::string LobbyLine(const TLobbyLine& l);
bool ReadLobbyLine(const TWords& w, TLobbyLine& l);

// "rooms COUNT", followed by COUNT lines "rl ...".
std::string RoomsLine(int32_t count);
bool ReadRoomsLine(const TWords& w, int32_t& count);

// "rl CODE STATE SEATS TAKEN SECS WATCHERS NAME": one public room.
struct TRoomInfo {
  std::string Code;
  std::string State;  // StateLobby while waiting for players
  std::string Name;   // the host's
  int32_t Seats = 4;
  int32_t Taken = 0;
  int32_t Secs = 0;
  int32_t Watchers = 0;
  friend bool operator==(const TRoomInfo&, const TRoomInfo&) = default;
};
std::string RoomListLine(const TRoomInfo& r);
bool ReadRoomListLine(const TWords& w, TRoomInfo& r);

// "start SEED P T O S SECS": a game begins. Whether the room is public is
// not on the line; the reader leaves it false.
struct TStartLine {
  int32_t Seed = 0;
  TRoomSettings Settings;
  friend bool operator==(const TStartLine&, const TStartLine&) = default;
};
std::string StartLine(const TStartLine& s);
bool ReadStartLine(const TWords& w, TStartLine& s);

// "mv SEQ SEAT WIRE SUM": a move as the server tells everybody, WIRE as
// WireText writes it.
struct TMoveLine {
  int32_t Seq = 0;   // number of the move in the game, from 0
  int32_t Seat = 0;  // 0..3
  TWireMove Move;
  bool HasChecksum = false;
  int32_t Checksum = 0;  // position checksum after the move, when sent
  friend bool operator==(const TMoveLine&, const TMoveLine&) = default;
};
std::string MoveLine(int32_t seq, int32_t seat, std::string_view wire, int32_t checksum);
bool ReadMoveLine(const TWords& w, TMoveLine& m);

// "mv SEQ WIRE": a move as a player sends it; SEQ is the number of moves
// the player has applied.
std::string MoveRequest(int32_t seq, const TWireMove& w);
bool ReadMoveRequest(const TWords& w, int32_t& seq, TWireMove& move);

// "live SUM": the replay is over, SUM the checksum of the position now.
std::string LiveLine(int32_t checksum);
// A bare "live" reads as checksum 0.
bool ReadLiveLine(const TWords& w, int32_t& checksum);

// "over WINNER"
std::string OverLine(int32_t winner);
bool ReadOverLine(const TWords& w, int32_t& winner);

// "clock SEAT SECONDS": the seat's turn clock runs, that much left.
std::string ClockLine(int32_t seat, int32_t seconds);
bool ReadClockLine(const TWords& w, int32_t& seat, int32_t& seconds);

// "timeout SEAT": the seat ran out of time.
std::string TimeoutLine(int32_t seat);
bool ReadTimeoutLine(const TWords& w, int32_t& seat);

// "chat SEAT NAME TEXT": read from the whole line, since the text keeps its
// spaces. False for a malformed line and for one whose text is empty once
// cleaned.
struct TChatMsg {
  int32_t Seat = 0;  // negative for a spectator
  std::string Name;
  std::string Text;
  friend bool operator==(const TChatMsg&, const TChatMsg&) = default;
};
std::string ChatLine(int32_t seat, std::string_view name, std::string_view text);
bool ReadChatLine(std::string_view line, TChatMsg& msg);

// "config P T O S SECS PUB": the host asks for new room settings. The
// reader takes exactly what a room can be.
std::string ConfigLine(const TRoomSettings& s);
bool ReadConfigLine(const TWords& w, TRoomSettings& s);

// ------------------------------------------------------------ reading the server's lines

// What a reader of the server's lines does with each kind, once the line
// has been read and checked; every handler does nothing unless overridden.
class TServerLineSink {
public:
  virtual ~TServerLineSink() = default;
  virtual void OnOk() {}
  // The server's version, cleaned and cut; none when the line names none.
  virtual void OnReload(const std::optional<std::string>&) {}
  // The sentence after "err", cleaned, cut and trimmed.
  virtual void OnErr(const std::string&) {}
  virtual void OnRoom(const TRoomLine&) {}
  virtual void OnLobby(const TLobbyLine&) {}
  virtual void OnRooms(int32_t) {}
  virtual void OnRoomListed(const TRoomInfo&) {}
  virtual void OnStart(const TStartLine&) {}
  virtual void OnMove(const TMoveLine&) {}
  virtual void OnLive(int32_t) {}
  virtual void OnOver(int32_t) {}
  virtual void OnClock(int32_t /*seat*/, int32_t /*seconds*/) {}
  virtual void OnTimeout(int32_t) {}
  virtual void OnReplaced() {}
  virtual void OnRejected() {}
  virtual void OnChat(const TChatMsg&) {}
  // A line of a kind named above that does not read (a chat line whose text
  // is empty included): nothing of it is handed on.
  virtual void OnMalformed(std::string_view) {}
};

// Reads one line from the server and hands what it says to the sink; the
// first word decides, and lines of other kinds are passed over. False only
// for a line without words (empty or nothing but spaces).
bool ReadServerLine(std::string_view line, TServerLineSink& sink);
