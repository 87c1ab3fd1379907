// A move or a discard as it travels between the program and the game server,
// the reading of one from a server line, and its check against the rules
// engine before it is played.
#pragma once

#include <cstddef>
#include <string>

#include "Drav.h"
#include "TextWords.h"

struct TWireMove {
  bool IsDiscard = false;
  int32_t CardIdx = 0;
  int32_t Kind = 0;
  int32_t Marble = 0;
  int32_t Steps = 0;
  int32_t ToPlace = 0;
  int32_t ToIndex = 0;
  int32_t Other = -1;
  friend bool operator==(const TWireMove&, const TWireMove&) = default;
};

TWireMove WireFromMove(const TMove& move);
TWireMove WireDiscard(int32_t slot);
// "d slot" for a discard, "m" and the seven move fields otherwise.
std::string WireText(const TWireMove& w);

// Reads "d slot" or "m" and seven integers starting at words[start], each
// number written in the form given. A discard needs a slot of 0..4; a move
// needs all seven words to be integers. Whether the move is legal is
// FindWireMove's business.
bool ParseWire(const TWords& words, size_t start, TWireMove& w, const TIntForm& form = AnySign);
// The legal move of the seat to move that equals w in all seven fields; false
// for a discard, a finished game or a game that awaits a discard.
bool FindWireMove(const TDravGame& game, const TWireMove& w, TMove& move);
// Plays w on the game when it is legal there: a move found by FindWireMove,
// or a discard of a slot in the hand of a seat that must discard. False, and
// the game untouched, otherwise.
bool ApplyWireMove(TDravGame& game, const TWireMove& w);
