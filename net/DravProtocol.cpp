/*
 * Turns typed values into protocol lines and back, and hands each line from the server to a sink.
 * ReadServerLine is the way in for those lines: it cuts a chat line by hand, splits the others
 * into words, finds the first word in LineKinds and runs the reader named there. A reader that
 * accepts leads to one handler call, and one that refuses leads to OnMalformed. Readers of server
 * lines tolerate extra words, while the two request readers insist on an exact word count. There
 * is no shared state, so calls are independent of each other.
 */
#include "DravProtocol.h"

#include <algorithm>

namespace {

std::string Num(int64_t v) { return std::to_string(v); }

// The number word, if it is a 32-bit integer within lo..hi.
bool IntIn(std::string_view word, int32_t lo, int32_t hi, int32_t& out, const TIntForm& form = AnySign) {
  // Parsed into a local first, so out keeps its old value when the word is refused. Readers rely
  // on this to leave the caller's data untouched by a bad line.
  int32_t v = 0;
  if (!StrToIntStrict(word, v, form) || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool AnyInt(std::string_view word, int32_t& out) { return IntIn(word, INT32_MIN, INT32_MAX, out); }

bool IsTurnTime(int32_t secs) {
  return std::find(TurnTimeChoices.begin(), TurnTimeChoices.end(), secs) != TurnTimeChoices.end();
}

bool TurnTimeIn(std::string_view word, int32_t& out) {
  int32_t v = 0;
  if (!AnyInt(word, v) || !IsTurnTime(v)) return false;
  out = v;
  return true;
}

// Tests for at least this many words, so extra ones from a newer server do no harm. It must come
// first in a reader's condition, because the w[i] that follow are not bounds-checked.
bool IsLine(const TWords& w, std::string_view head, size_t words) { return w.size() >= words && w[0] == head; }

// "P T O S SECS": the settings that "lobby" and "start" both carry.
std::string GameSettingsText(const TRoomSettings& s) {
  return Num(s.Players) + " " + Num(s.Teams) + " " + Num(s.Opts) + " " + Num(s.Skill) + " " + Num(s.Secs);
}

bool ReadGameSettings(const TWords& w, size_t at, TRoomSettings& s) {
  TRoomSettings r;
  // The order has to match GameSettingsText. The caller must already have checked that w holds
  // five words from at on. Public is not among them, so it is false in s after a success, and
  // ReadLobbyLine sets it from a word of its own.
  int32_t* const fields[] = {&r.Players, &r.Teams, &r.Opts, &r.Skill, &r.Secs};
  for (size_t k = 0; k < std::size(fields); ++k)
    if (!AnyInt(w[at + k], *fields[k])) return false;
  if (!SettingsInRange(r)) return false;
  s = r;
  return true;
}

// A seat entry of a "lobby" line: its mark, and a cleaned name after "+" or "~".
std::string CleanSeatEntry(const std::string& entry) {
  // Only "+" and "~" are followed by a name, so "_Bob" is kept as "_", while "+Ann" keeps its mark
  // and has the rest cleaned. The mark stays outside the cleaning and does not count towards
  // MaxNameChars.
  if (entry.empty() || (entry[0] != SeatConnected && entry[0] != SeatAway)) return entry.substr(0, 1);
  return entry[0] + CleanServerText(std::string_view(entry).substr(1), MaxNameChars);
}

}  // namespace

bool ValidRoomWord(std::string_view s) {
  if (s.empty() || s.size() > MaxRoomWord) return false;
  for (char c : s) {
    // Plain ASCII ranges, so the result does not depend on the locale. With no blanks or line
    // breaks let through, the word stays one word in any line it is later written into.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// ------------------------------------------------------------ room settings

bool SettingsInRange(const TRoomSettings& s) {
  // Each field is judged alone: 3 players with teams 1 passes here and is refused only by
  // ValidRoomSettings. Opts is compared as a number from 0 up to the mask.
  return s.Players >= 2 && s.Players <= 4 && (s.Teams == 0 || s.Teams == 1) && s.Opts >= 0 &&
         s.Opts <= static_cast<int32_t>(AllOptRulesMask) && IsSkill(s.Skill) && IsTurnTime(s.Secs);
}

bool ValidRoomSettings(const TRoomSettings& s) { return SettingsInRange(s) && (s.Teams == 0 || s.Players == 4); }

// ------------------------------------------------------------ hello

std::string HelloPrefix() { return "hello " + Num(HelloNumber) + " " + GameVersion + " "; }

std::string HelloLine(std::string_view name) { return HelloPrefix() + std::string(name); }

std::string ReloadLine() { return std::string("reload ") + GameVersion; }

// ------------------------------------------------------------ room

std::string RoomLine(const TRoomLine& r) {
  // Any negative seat is written as -1, with host 0 and "-" for the token, so a watcher's line
  // still has the five words ReadRoomLine asks for.
  const bool watching = r.Seat < 0;
  return "room " + r.Code + " " + Num(watching ? -1 : r.Seat) + " " + (r.Host && !watching ? "1 " : "0 ") +
         (watching ? "-" : r.Token);
}

bool ReadRoomLine(const TWords& w, TRoomLine& r) {
  int32_t seat = 0, host = 0;
  if (!IsLine(w, "room", 5) || !IntIn(w[2], -1, 3, seat) || !IntIn(w[3], 0, 1, host)) return false;
  const bool watching = seat < 0;
  // The code and token go into the rejoin file and back to the server.
  if (!ValidRoomWord(w[1]) || (!watching && !ValidRoomWord(w[4]))) return false;
  r = TRoomLine{w[1], seat, host == 1, watching ? std::string() : w[4]};
  return true;
}

// ------------------------------------------------------------ lobby

std::string SeatEntry(char mark, std::string_view name) { return mark + std::string(name); }

std::string LobbyLine(const TLobbyLine& l) {
  std::string line = "lobby " + GameSettingsText(l.Settings) + (l.Settings.Public ? " 1 " : " 0 ") + l.State;
  for (const std::string& seat : l.Seats) line += " " + seat;
  line += " " + Num(l.Watchers);
  return l.Host >= 0 ? line + " " + Num(l.Host) : line;
}

bool ReadLobbyLine(const TWords& w, TLobbyLine& l) {
  TRoomSettings s;
  int32_t isPublic = 0, watchers = 0, host = -1;
  // Word positions: settings at 1 to 5, public flag at 6, state at 7, seats at 8 to 11 and
  // watchers at 12, which makes 13 words. Nothing is written to l until all of these have passed.
  if (!IsLine(w, "lobby", 13) || !ReadGameSettings(w, 1, s) || !IntIn(w[6], 0, 1, isPublic) ||
      !IntIn(w[12], 0, INT32_MAX, watchers))
    return false;
  // Words after the ones this client knows are a newer server's: a host word
  // that does not read leaves the host untold rather than lose the line.
  if (w.size() > 13 && !IntIn(w[13], -1, 3, host)) host = -1;
  s.Public = isPublic == 1;
  l.Settings = s;
  l.State = CleanServerText(w[7], MaxWordChars);
  for (size_t i = 0; i < l.Seats.size(); ++i) l.Seats[i] = CleanSeatEntry(w[8 + i]);
  l.Watchers = watchers;
  l.Host = host;
  return true;
}

// ------------------------------------------------------------ the room list

std::string RoomsLine(int32_t count) { return "rooms " + Num(count); }

bool ReadRoomsLine(const TWords& w, int32_t& count) {
  return IsLine(w, "rooms", 2) && IntIn(w[1], 0, INT32_MAX, count);
}

std::string RoomListLine(const TRoomInfo& r) {
  // The name goes last and must be a single word, as ReadRoomListLine takes only the eighth word
  // and ignores what follows.
  return "rl " + r.Code + " " + r.State + " " + Num(r.Seats) + " " + Num(r.Taken) + " " + Num(r.Secs) + " " +
         Num(r.Watchers) + " " + r.Name;
}

bool ReadRoomListLine(const TWords& w, TRoomInfo& r) {
  // Seats has to be read before Taken, because it is the upper limit for it: with 3 seats, a taken
  // count of 4 makes the line malformed. The caller's r is replaced only once everything has been
  // read.
  TRoomInfo got;
  // The code is sent back in a "join" line when the user picks the room.
  if (!IsLine(w, "rl", 8) || !ValidRoomWord(w[1]) || !IntIn(w[3], 2, 4, got.Seats) ||
      !IntIn(w[4], 0, got.Seats, got.Taken) || !TurnTimeIn(w[5], got.Secs) ||
      !IntIn(w[6], 0, INT32_MAX, got.Watchers))
    return false;
  got.Code = w[1];
  got.State = CleanServerText(w[2], MaxWordChars);
  got.Name = CleanServerText(w[7], MaxNameChars);
  r = std::move(got);
  return true;
}

// ------------------------------------------------------------ the game

std::string StartLine(const TStartLine& s) { return "start " + Num(s.Seed) + " " + GameSettingsText(s.Settings); }

bool ReadStartLine(const TWords& w, TStartLine& s) {
  TStartLine got;
  if (!IsLine(w, "start", 7) || !AnyInt(w[1], got.Seed) || !ReadGameSettings(w, 2, got.Settings)) return false;
  s = got;
  return true;
}

std::string MoveLine(int32_t seq, int32_t seat, std::string_view wire, int32_t checksum) {
  // Built in place: a game's every move goes out as one of these.
  std::string line;
  // Apart from the wire text the line needs at most 28 bytes when the seat is one digit and seq is
  // not negative: 10 for seq, 1 for the seat, 11 for a checksum with its sign and 6 for "mv " and
  // the spaces. So one allocation is enough.
  line.reserve(32 + wire.size());
  line.append("mv ").append(Num(seq)).append(" ").append(Num(seat)).append(" ").append(wire);
  line.append(" ").append(Num(checksum));
  return line;
}

bool ReadMoveLine(const TWords& w, TMoveLine& m) {
  TMoveLine got;
  // Only the head is required here, since a discard and a move differ in length. The words after
  // it are fetched through WordAt and ParseWire instead of by a fixed count.
  if (!IsLine(w, "mv", 1) || !IntIn(WordAt(w, 1), 0, INT32_MAX, got.Seq) || !IntIn(WordAt(w, 2), 0, 3, got.Seat) ||
      !ParseWire(w, 3, got.Move))
    return false;
  // The checksum follows the wire words, which start at 3. A discard takes two of them ("d" and
  // the slot), giving 5; a move takes eight ("m" and seven fields), giving 11. A missing checksum
  // is fine, but one that is not a number spoils the line.
  const size_t sumAt = got.Move.IsDiscard ? 5 : 11;
  if (sumAt < w.size()) {
    if (!AnyInt(w[sumAt], got.Checksum)) return false;
    got.HasChecksum = true;
  }
  m = got;
  return true;
}

std::string MoveRequest(int32_t seq, const TWireMove& w) { return "mv " + Num(seq) + " " + WireText(w); }

bool ReadMoveRequest(const TWords& w, int32_t& seq, TWireMove& move) {
  // The count must fit the kind exactly: "mv", seq, "d" and slot make 4, and "mv", seq, "m" and
  // seven fields make 10. There is no range check on seq here, so the caller has to compare it
  // with the game. Use seq and move only after true.
  const bool shaped = (w.size() == 4 && w[2] == "d") || (w.size() == 10 && w[2] == "m");
  return shaped && w[0] == "mv" && StrToIntStrict(w[1], seq, MinusTenDigits) &&
         ParseWire(w, 2, move, MinusTenDigits);
}

std::string LiveLine(int32_t checksum) { return "live " + Num(checksum); }

bool ReadLiveLine(const TWords& w, int32_t& checksum) {
  if (!IsLine(w, "live", 1)) return false;
  int32_t sum = 0;
  if (w.size() >= 2 && !AnyInt(w[1], sum)) return false;
  checksum = sum;
  return true;
}

std::string OverLine(int32_t winner) { return "over " + Num(winner); }

bool ReadOverLine(const TWords& w, int32_t& winner) { return IsLine(w, "over", 2) && AnyInt(w[1], winner); }

std::string ClockLine(int32_t seat, int32_t seconds) { return "clock " + Num(seat) + " " + Num(seconds); }

bool ReadClockLine(const TWords& w, int32_t& seat, int32_t& seconds) {
  int32_t s = 0, left = 0;
  // The choices are in ascending order, so the last one, 120, is the longest time a clock can
  // show.
  if (!IsLine(w, "clock", 3) || !IntIn(w[1], 0, 3, s) || !IntIn(w[2], 0, TurnTimeChoices.back(), left)) return false;
  seat = s;
  seconds = left;
  return true;
}

std::string TimeoutLine(int32_t seat) { return "timeout " + Num(seat); }

bool ReadTimeoutLine(const TWords& w, int32_t& seat) { return IsLine(w, "timeout", 2) && IntIn(w[1], 0, 3, seat); }

// ------------------------------------------------------------ chat

std::string ChatLine(int32_t seat, std::string_view name, std::string_view text) {
  // The name must not contain a space: "Ann Lee" saying "hi" would be read back as "Ann" saying
  // "Lee hi".
  return "chat " + Num(seat) + " " + std::string(name) + " " + std::string(text);
}

bool ReadChatLine(std::string_view line, TChatMsg& msg) {
  constexpr std::string_view Head = "chat ";
  if (!line.starts_with(Head)) return false;
  const std::string_view rest = line.substr(Head.size());
  // In "2 Ann hi  there" the first space is at 1 and the second at 5, so the name is the 3
  // characters from 2 and the text is everything from 6, double space included.
  const size_t a = rest.find(' ');
  if (a == std::string_view::npos) return false;
  const size_t b = rest.find(' ', a + 1);
  if (b == std::string_view::npos) return false;
  TChatMsg got;
  if (!IntIn(rest.substr(0, a), -1, 3, got.Seat)) return false;
  got.Name = CleanServerText(rest.substr(a + 1, b - a - 1), MaxNameChars);
  got.Text = CleanServerText(rest.substr(b + 1), MaxChatChars);
  if (got.Text.empty()) return false;
  msg = std::move(got);
  return true;
}

// ------------------------------------------------------------ settings asked for

std::string ConfigLine(const TRoomSettings& s) {
  return "config " + GameSettingsText(s) + (s.Public ? " 1" : " 0");
}

bool ReadConfigLine(const TWords& w, TRoomSettings& s) {
  if (w.size() != 7 || w[0] != "config") return false;
  int32_t v[6];
  for (size_t i = 0; i < 6; ++i)
    if (!StrToIntStrict(w[i + 1], v[i], MinusTenDigits)) return false;
  const TRoomSettings got{v[0], v[1], v[2], v[3], v[4], v[5] == 1};
  // The flag is tested here because the comparison with 1 above turns any other number, such as 2,
  // into false.
  if (!ValidRoomSettings(got) || (v[5] != 0 && v[5] != 1)) return false;
  s = got;
  return true;
}

// ------------------------------------------------------------ reading the server's lines

namespace {

using TReadKind = bool (*)(const TWords& w, std::string_view line, TServerLineSink& sink);

// A line read into a TLine by Read, then handed to the sink's Take.
template <class TLine, auto Read, auto Take>
bool Deliver(const TWords& w, std::string_view, TServerLineSink& sink) {
  // The braces start a plain int32_t at 0. The object lives only for this call, so a handler must
  // copy what it wants to keep. Calling through the member pointer still reaches the sink's
  // override.
  TLine l{};
  if (!Read(w, l)) return false;
  (sink.*Take)(l);
  return true;
}

// A line of one word that the sink only needs to hear of.
template <auto Take>
bool Hear(const TWords&, std::string_view, TServerLineSink& sink) {
  (sink.*Take)();
  return true;
}

bool ReadReload(const TWords& w, std::string_view, TServerLineSink& sink) {
  sink.OnReload(w.size() >= 2 ? std::optional(CleanServerText(w[1], MaxWordChars)) : std::nullopt);
  return true;
}

bool ReadErr(const TWords&, std::string_view line, TServerLineSink& sink) {
  // The first word is known to be "err", so a non-blank is always found. For a bare "err" this is
  // the end of the line, and substr gives an empty notice. The text is trimmed before the cut so
  // that leading blanks use up none of its length, and again afterwards because the cut may leave
  // a blank at the end.
  const size_t at = line.find_first_not_of(' ') + 3;  // just after "err"
  sink.OnErr(TrimBlanks(CleanServerText(TrimBlanks(line.substr(at)), MaxNoticeChars)));
  return true;
}

bool ReadClock(const TWords& w, std::string_view, TServerLineSink& sink) {
  int32_t seat = 0, seconds = 0;
  if (!ReadClockLine(w, seat, seconds)) return false;
  sink.OnClock(seat, seconds);
  return true;
}

struct TLineKind {
  std::string_view Word;
  TReadKind Read;
};

// Each word must equal the head its reader checks for, or the line would always count as
// malformed. A new kind needs an entry here and a handler in TServerLineSink.
constexpr TLineKind LineKinds[] = {
    {"ok", Hear<&TServerLineSink::OnOk>},
    {"reload", ReadReload},
    {"err", ReadErr},
    {"room", Deliver<TRoomLine, ReadRoomLine, &TServerLineSink::OnRoom>},
    {"lobby", Deliver<TLobbyLine, ReadLobbyLine, &TServerLineSink::OnLobby>},
    {"rooms", Deliver<int32_t, ReadRoomsLine, &TServerLineSink::OnRooms>},
    {"rl", Deliver<TRoomInfo, ReadRoomListLine, &TServerLineSink::OnRoomListed>},
    {"start", Deliver<TStartLine, ReadStartLine, &TServerLineSink::OnStart>},
    {"mv", Deliver<TMoveLine, ReadMoveLine, &TServerLineSink::OnMove>},
    {"live", Deliver<int32_t, ReadLiveLine, &TServerLineSink::OnLive>},
    {"over", Deliver<int32_t, ReadOverLine, &TServerLineSink::OnOver>},
    {"clock", ReadClock},
    {"timeout", Deliver<int32_t, ReadTimeoutLine, &TServerLineSink::OnTimeout>},
    {"replaced", Hear<&TServerLineSink::OnReplaced>},
    {"rej", Hear<&TServerLineSink::OnRejected>},
};

}  // namespace

bool ReadServerLine(std::string_view line, TServerLineSink& sink) {
  // Chat texts keep their spaces, so a chat line is cut by hand, not split.
  if (line.starts_with("chat ")) {
    TChatMsg msg;
    if (ReadChatLine(line, msg))
      sink.OnChat(msg);
    else
      sink.OnMalformed(line);
    return true;
  }
  const TWords w = SplitWords(line);
  if (w.empty()) return false;
  // A first word that matches no entry falls through without any call to the sink, so a newer
  // server may send further kinds. The result is true even for a malformed line; only the sink
  // learns of that.
  for (const TLineKind& kind : LineKinds) {
    if (w[0] != kind.Word) continue;
    if (!kind.Read(w, line, sink)) sink.OnMalformed(line);
    break;
  }
  return true;
}
