#include "PastGame.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>

#include "Drav.h"
#include "DravAI.h"
#include "SafeText.h"
#include "TextWords.h"

// The text, line by line:
//   vaskel game record 1
//   started 2026-12-18T08:27:20Z
//   ended 2026-12-18T08:52:11Z
//   where offline|online|watched
//   me SEAT                      (-1: watched)
//   players N / teams 0|1 / rules MASK / seed SEED
//   seat SEAT STRENGTH NAME      (one per seat in play, in seat order)
//   result won SEAT | result unfinished
//   moves COUNT
//   SEAT d SLOT CHECKSUM | SEAT m SEVEN-FIELDS CHECKSUM   (COUNT lines)
//   end CHECKSUM
// Every number is written as a decimal writer gives it and read only so.

namespace {

// ------------------------------------------------------------ wall time

// The years ReadTime takes: 1970 to 9999.
constexpr int64_t LastSecond = 253402300799;

std::string TimeText(int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds t{std::chrono::seconds{std::clamp<int64_t>(seconds, 0, LastSecond)}};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<std::chrono::seconds> hms{t - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

bool Digits(std::string_view s, size_t at, size_t count, int32_t& out) {
  return StrToIntStrict(s.substr(at, count), out, DigitsOnly);
}

// Exactly the form TimeText writes, years 1970..9999.
bool ReadTime(std::string_view s, int64_t& seconds) {
  using namespace std::chrono;
  if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':' || s[19] != 'Z')
    return false;
  int32_t y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  if (!Digits(s, 0, 4, y) || !Digits(s, 5, 2, mo) || !Digits(s, 8, 2, d) || !Digits(s, 11, 2, h) ||
      !Digits(s, 14, 2, mi) || !Digits(s, 17, 2, se))
    return false;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (y < 1970 || !ymd.ok() || h > 23 || mi > 59 || se > 59) return false;
  seconds = sys_days{ymd}.time_since_epoch().count() * int64_t{86400} + h * 3600 + mi * 60 + se;
  return true;
}

// ------------------------------------------------------------ names

// Safe to keep and to draw, and one word per run of spaces: the line that
// holds it splits at single spaces.
std::string SafeName(std::string_view name, int32_t seat) {
  const std::string clean = TrimBlanks(CleanServerText(name, MaxPastNameChars));
  std::string s;
  for (const char c : clean)
    if (c != ' ' || s.back() != ' ') s += c;
  return s.empty() ? SeatWord(seat) : s;
}

// A name as SafeName leaves it: what the writer can have written.
bool NameValid(std::string_view name) {
  return !name.empty() && CleanServerText(name, MaxPastNameChars) == name && TrimBlanks(name) == name;
}

// ------------------------------------------------------------ the reader

// A number exactly as the writer gives it: no "+", no leading zeros, so
// that a record that reads is written back byte for byte.
bool ReadNumber(std::string_view word, int32_t& out) {
  int32_t v = 0;
  if (!StrToIntStrict(word, v, MinusTenDigits) || std::to_string(v) != word) return false;
  out = v;
  return true;
}

// The text as lines, with the line numbers the sentences name.
class TLines {
public:
  explicit TLines(std::string_view text) : FText(text) {}

  bool AtEnd() const { return FPos >= FText.size(); }
  int32_t LineNo() const { return FLine; }
  // The next line, without its line feed.
  std::string_view Next() {
    ++FLine;
    const size_t end = FText.find('\n', FPos);
    const size_t stop = end == std::string_view::npos ? FText.size() : end;
    std::string_view line = FText.substr(FPos, stop - FPos);
    FPos = end == std::string_view::npos ? FText.size() : end + 1;
    return line;
  }

private:
  std::string_view FText;
  size_t FPos = 0;
  int32_t FLine = 0;
};

// Fails with the sentence it was given.
struct TRefusal {
  std::string Sentence;
};

std::string Quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

class THeaderReader {
public:
  explicit THeaderReader(TLines& lines) : FLines(lines) {}

  // The line that must come next, split in words, its first word key.
  TWords Line(std::string_view key) {
    if (FLines.AtEnd()) throw TRefusal{"The record is cut short: it ends in its header."};
    const std::string_view line = FLines.Next();
    TWords words;
    if (!SplitWords(line, words) || WordAt(words, 0) != key)
      throw Damaged(key);
    return words;
  }
  int32_t Int(std::string_view key, int32_t low, int32_t high) {
    const TWords w = Line(key);
    int32_t v = 0;
    if (w.size() != 2 || !ReadNumber(w[1], v) || v < low || v > high) throw Damaged(key);
    return v;
  }
  TRefusal Damaged(std::string_view key) const {
    return TRefusal{"The record's header is damaged at line " + std::to_string(FLines.LineNo()) +
                    " (" + Quoted(key) + " expected)."};
  }

private:
  TLines& FLines;
};

void ReadMagic(TLines& lines) {
  const std::string_view first = lines.Next();
  if (first.substr(0, PastGameMagic.size()) != PastGameMagic || first.size() == PastGameMagic.size() ||
      first[PastGameMagic.size()] != ' ')
    throw TRefusal{"The file is not a game record."};
  int32_t version = 0;
  if (!ReadNumber(first.substr(PastGameMagic.size() + 1), version) || version < 0)
    throw TRefusal{"The file is not a game record."};
  if (version != PastGameVersion)
    throw TRefusal{"The record is of version " + std::to_string(version) +
                   ", which this version of the program cannot read."};
}

int64_t ReadTimeLine(THeaderReader& r, std::string_view key) {
  const TWords w = r.Line(key);
  int64_t t = 0;
  if (w.size() != 2 || !ReadTime(w[1], t)) throw r.Damaged(key);
  return t;
}

TPastWhere ReadWhere(THeaderReader& r) {
  const TWords w = r.Line("where");
  for (size_t i = 0; i < PastWhereWords.size(); ++i)
    if (w.size() == 2 && w[1] == PastWhereWords[i]) return static_cast<TPastWhere>(i);
  throw r.Damaged("where");
}

// The seat line: "seat SEAT STRENGTH NAME", the name being the rest of the
// line (a computer seat online is "Computer 2").
TPastSeat ReadSeat(THeaderReader& r, int32_t seat) {
  const TWords w = r.Line("seat");
  int32_t s = -1, strength = 0;
  if (w.size() < 4 || !ReadNumber(w[1], s) || s != seat ||
      !ReadNumber(w[2], strength) || strength < PersonStrength || strength > skExpert)
    throw r.Damaged("seat");
  std::string name = w[3];
  for (size_t i = 4; i < w.size(); ++i) name += " " + w[i];
  if (!NameValid(name)) throw r.Damaged("seat");
  return TPastSeat{name, strength};
}

void ReadResult(THeaderReader& r, TPastSummary& s) {
  const TWords w = r.Line("result");
  s.Finished = false;
  s.Winner = -1;
  if (w.size() == 2 && w[1] == "unfinished") return;
  int32_t seat = -1;
  if (w.size() != 3 || w[1] != "won" || !ReadNumber(w[2], seat) || seat < 0 ||
      seat >= SeatCount || s.Seats[static_cast<size_t>(seat)].Name.empty())
    throw r.Damaged("result");
  s.Finished = true;
  s.Winner = seat;
}

// Everything up to and including the "moves" line.
TPastSummary ReadHeader(TLines& lines) {
  ReadMagic(lines);
  THeaderReader r(lines);
  TPastSummary s;
  s.Started = ReadTimeLine(r, "started");
  s.Ended = ReadTimeLine(r, "ended");
  s.Where = ReadWhere(r);
  s.Me = r.Int("me", -1, SeatCount - 1);
  s.Players = r.Int("players", 2, SeatCount);
  s.Teams = r.Int("teams", 0, 1) == 1;
  if (s.Teams && s.Players != SeatCount) throw r.Damaged("teams");
  s.Opts = TOptRules::FromMask(static_cast<uint32_t>(r.Int("rules", 0, static_cast<int32_t>(AllOptRulesMask))));
  s.Seed = r.Int("seed", INT32_MIN, INT32_MAX);
  for (int32_t seat = 0; seat < SeatCount; ++seat)
    if (IsActiveSeat(s.Players, seat)) s.Seats[static_cast<size_t>(seat)] = ReadSeat(r, seat);
  if ((s.Where == pwWatched) != (s.Me < 0) ||
      (s.Me >= 0 && s.Seats[static_cast<size_t>(s.Me)].Name.empty()))
    throw TRefusal{"The record's header is damaged: the user's seat does not fit the game."};
  ReadResult(r, s);
  s.MoveCount = r.Int("moves", 0, INT32_MAX);
  return s;
}

std::string MoveLine(const TPastMove& m) {
  return std::to_string(m.Seat) + " " + WireText(m.Move) + " " + std::to_string(m.Checksum);
}

std::string MoveRef(size_t index) { return "Move " + std::to_string(index + 1); }

// One move line, checked against the game and played on it.
TPastMove ReadMove(std::string_view line, int32_t lineNo, size_t index, TDravGame& play) {
  TWords w;
  TPastMove m;
  const bool split = SplitWords(line, w);
  // seat, "d", slot, checksum; or seat, "m", seven fields, checksum
  const size_t expected = WordAt(w, 1) == "d" ? 4 : 10;
  if (!split || w.size() != expected || !ReadNumber(w[0], m.Seat) || !ParseWire(w, 1, m.Move) ||
      !ReadNumber(w.back(), m.Checksum) || MoveLine(m) != line)
    throw TRefusal{MoveRef(index) + " is damaged (line " + std::to_string(lineNo) + ")."};
  if (play.Over())
    throw TRefusal{MoveRef(index) + " comes after the end of the game."};
  if (m.Seat != play.Turn())
    throw TRefusal{MoveRef(index) + " is not legal: it is not that seat's turn."};
  if (!ApplyWireMove(play, m.Move)) throw TRefusal{MoveRef(index) + " is not a legal move."};
  play.ClearEvents();
  if (play.Checksum() != m.Checksum)
    throw TRefusal{MoveRef(index) + " does not match its checksum."};
  return m;
}

void ReadMoves(TLines& lines, int32_t count, TPastGame& game) {
  auto play = std::make_unique<TDravGame>();
  play->SetQuiet(true);
  play->NewGame(game.Players, game.Teams, game.Opts, game.Seed);
  game.Moves.clear();
  for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
    if (lines.AtEnd())
      throw TRefusal{"The record is cut short after move " + std::to_string(i) + " of " +
                     std::to_string(count) + "."};
    const std::string_view line = lines.Next();
    game.Moves.push_back(ReadMove(line, lines.LineNo(), i, *play));
  }
  if (lines.AtEnd()) throw TRefusal{"The record is cut short: its final checksum is missing."};
  TWords w;
  if (!SplitWords(lines.Next(), w) || w.size() != 2 || w[0] != "end" ||
      !ReadNumber(w[1], game.FinalChecksum))
    throw TRefusal{"The record's last line is damaged (line " + std::to_string(lines.LineNo()) +
                   ")."};
  if (!lines.AtEnd()) throw TRefusal{"The record goes on after its last line."};
  if (game.FinalChecksum != play->Checksum())
    throw TRefusal{"The final checksum does not match the moves."};
  if (game.Finished != play->Over() || (game.Finished && game.Winner != play->Winner()))
    throw TRefusal{"The record's result does not match its moves."};
}

// Refusals that need no parsing: the size, and bytes no text holds.
void CheckBytes(std::string_view text) {
  if (text.empty()) throw TRefusal{"The file is empty."};
  if (text.size() > MaxPastGameBytes)
    throw TRefusal{"The file is too large to be a game record."};
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 && b != '\n') throw TRefusal{"The file holds binary data, not a game record."};
  }
}

}  // namespace

// ------------------------------------------------------------ public

std::string WritePastGame(const TPastGame& g) {
  std::string t;
  t.reserve(400 + g.Moves.size() * 40);
  const auto line = [&t](std::string_view key, const std::string& value) {
    t.append(key).append(" ").append(value).append("\n");
  };
  t.append(PastGameMagic).append(" " + std::to_string(PastGameVersion) + "\n");
  line("started", TimeText(g.Started));
  line("ended", TimeText(g.Ended));
  line("where", PastWhereWords[static_cast<size_t>(g.Where)]);
  line("me", std::to_string(g.Me));
  line("players", std::to_string(g.Players));
  line("teams", g.Teams ? "1" : "0");
  line("rules", std::to_string(g.Opts.Mask()));
  line("seed", std::to_string(g.Seed));
  for (int32_t seat = 0; seat < SeatCount; ++seat) {
    if (!IsActiveSeat(g.Players, seat)) continue;
    const TPastSeat& s = g.Seats[static_cast<size_t>(seat)];
    line("seat", std::to_string(seat) + " " + std::to_string(s.Strength) + " " + SafeName(s.Name, seat));
  }
  line("result", g.Finished ? "won " + std::to_string(g.Winner) : std::string("unfinished"));
  line("moves", std::to_string(g.Moves.size()));
  for (const TPastMove& m : g.Moves)
    t.append(MoveLine(m)).append("\n");
  line("end", std::to_string(g.FinalChecksum));
  return t;
}

bool ReadPastGame(std::string_view text, TPastGame& game, std::string& error) {
  try {
    CheckBytes(text);
    // Every line of a record ends with a line feed: a file that does not
    // was cut in the middle of one, and its last number cannot be trusted.
    if (text.back() != '\n') throw TRefusal{"The record is cut short in the middle of a line."};
    TLines lines(text);
    const TPastSummary s = ReadHeader(lines);
    TPastGame read;
    static_cast<TPastHeader&>(read) = s;
    ReadMoves(lines, s.MoveCount, read);
    game = std::move(read);
    error.clear();
    return true;
  } catch (const TRefusal& r) {
    error = r.Sentence;
    return false;
  }
}

bool ReadPastSummary(std::string_view text, TPastSummary& summary, std::string& error) {
  try {
    CheckBytes(text);
    TLines lines(text);
    summary = ReadHeader(lines);
    error.clear();
    return true;
  } catch (const TRefusal& r) {
    error = r.Sentence;
    return false;
  }
}

TPastGame PastGameBegun(const TDravGame& game, int32_t seed) {
  TPastGame g;
  g.Players = game.Setup().ActiveCount();
  g.Teams = game.Setup().Teams();
  g.Opts = game.Setup().Opts();
  g.Seed = seed;
  g.FinalChecksum = game.Checksum();
  return g;
}

void AddPastMove(TPastGame& record, int32_t seat, const TWireMove& move, const TDravGame& game) {
  record.Moves.push_back(TPastMove{seat, move, game.Checksum()});
  record.FinalChecksum = game.Checksum();
  record.Finished = game.Over();
  record.Winner = game.Over() ? game.Winner() : -1;
}

TPastSummary SummaryOf(const TPastGame& g) {
  TPastSummary s;
  static_cast<TPastHeader&>(s) = g;
  s.MoveCount = static_cast<int32_t>(g.Moves.size());
  return s;
}

namespace {

std::string WinnerNames(const TPastSummary& s) {
  const std::string& first = s.Seats[static_cast<size_t>(s.Winner)].Name;
  if (!s.Teams) return first;
  return first + " and " + s.Seats[static_cast<size_t>(PartnerOf(s.Winner))].Name;
}

}  // namespace

std::string PastResultText(const TPastSummary& s) {
  return s.Finished && s.Winner >= 0 ? WinnerNames(s) + " won" : "Unfinished";
}

std::string PastGameLine(const TPastGame& g) {
  const TPastSummary s = SummaryOf(g);
  return std::to_string(g.Players) + " players, " + std::to_string(g.Moves.size()) + " moves, " +
         (s.Finished && s.Winner >= 0 ? "won by " + WinnerNames(s) : std::string("unfinished"));
}

int64_t WallSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string PastDateText(int64_t seconds) {
  // "2026-12-18T08:27:20Z" without the seconds.
  std::string t = TimeText(seconds).substr(0, 16);
  t[10] = ' ';
  return t;
}
