// A finished (or abandoned) game as a small text record: who sat where, the
// seed, and every move with the position checksum after it. The seed and the
// moves are the whole game, so a record replays exactly; the checksums let a
// reader tell a damaged or edited record from a real one, move by move.
//
// Not TGameRecord: that is one position (a saved game in progress); this is
// a whole game from its deal to its end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Board.h"
#include "DravWire.h"
#include "OptRules.h"

// The first line of every record; the number after it is the format's version.
inline constexpr std::string_view PastGameMagic = "vaskel game record";
inline constexpr int32_t PastGameVersion = 1;
// A record of a long game is some tens of kilobytes; anything larger was not
// written by the program.
inline constexpr size_t MaxPastGameBytes = size_t{1} << 20;
// A seat's name as kept in a record (characters).
inline constexpr size_t MaxPastNameChars = 32;
// The strength of a seat a person plays.
inline constexpr int32_t PersonStrength = -1;

enum TPastWhere : int32_t { pwOffline, pwOnline, pwWatched };
inline constexpr std::array<const char*, 3> PastWhereWords = {"offline", "online", "watched"};

struct TPastSeat {
  std::string Name;
  int32_t Strength = PersonStrength;  // a TSkill for a computer seat
  friend bool operator==(const TPastSeat&, const TPastSeat&) = default;
};

struct TPastMove {
  int32_t Seat = 0;
  TWireMove Move;        // a move, or the hand slot discarded
  int32_t Checksum = 0;  // of the position after it
  friend bool operator==(const TPastMove&, const TPastMove&) = default;
};

// What a record says before its moves.
struct TPastHeader {
  // Wall time, seconds since 1970 UTC.
  int64_t Started = 0;
  int64_t Ended = 0;
  TPastWhere Where = pwOffline;
  // The user's seat; -1 when the user only watched.
  int32_t Me = 0;
  int32_t Players = 4;
  bool Teams = false;
  TOptRules Opts;
  int32_t Seed = 1;
  // The seats in play have a name; the others stay empty.
  std::array<TPastSeat, SeatCount> Seats;
  // Played to the end; Winner is then the winning seat (a team's lower seat).
  bool Finished = false;
  int32_t Winner = -1;
  friend bool operator==(const TPastHeader&, const TPastHeader&) = default;
};

struct TPastGame : TPastHeader {
  std::vector<TPastMove> Moves;
  // Of the position after the last move (the first deal's when there is none).
  int32_t FinalChecksum = 0;
  friend bool operator==(const TPastGame&, const TPastGame&) = default;
};

class TDravGame;

// A record of the game just begun from seed (players, teams, rules, the
// first deal's checksum); the caller fills in the rest of the header.
TPastGame PastGameBegun(const TDravGame& game, int32_t seed);
// Adds the move the seat just played on game: its checksum, and the game's
// end when it was the last.
void AddPastMove(TPastGame& record, int32_t seat, const TWireMove& move, const TDravGame& game);

// The header alone: what a list of records shows without replaying one.
struct TPastSummary : TPastHeader {
  int32_t MoveCount = 0;
};

// The record's text. Names are made safe to keep (control characters and
// invalid UTF-8 go, at most MaxPastNameChars characters), so that whatever a
// server called a seat, the text reads back.
std::string WritePastGame(const TPastGame& game);

// Reads a record and checks it by replaying it: every move must be legal
// for the seat to move and give the checksum written after it, the result
// must be the game's, and nothing may follow the final checksum. On failure
// game is left as it was and error holds one sentence for the user naming
// what is wrong and where ("Move 57 does not match its checksum.").
bool ReadPastGame(std::string_view text, TPastGame& game, std::string& error);

// The header only, checked as ReadPastGame checks it; the moves are neither
// read nor replayed, so a list of many records stays quick. A record whose
// moves are damaged is refused when it is opened.
bool ReadPastSummary(std::string_view text, TPastSummary& summary, std::string& error);

// What a list shows of a record: "You won", "West won", "Ann and Bob won",
// "Unfinished".
std::string PastResultText(const TPastSummary& summary);
// "4 players, 312 moves, won by Ann": one line for the command line.
std::string PastGameLine(const TPastGame& game);

TPastSummary SummaryOf(const TPastGame& game);
// Now, as the records keep it.
int64_t WallSeconds();
// "2026-12-18 08:27" in UTC.
std::string PastDateText(int64_t seconds);
