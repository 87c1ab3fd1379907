/*
 * Turns moves and discards into text lines and back, and plays the received ones. Incoming words
 * pass through ParseWire, which checks their form only; ApplyWireMove then checks them against the
 * game's current state, using FindWireMove for moves, before changing anything. No state is kept
 * between calls.
 */
#include "DravWire.h"

#include <iterator>

TWireMove WireFromMove(const TMove& move) {
  return TWireMove{false,        move.CardIdx, move.Kind,    move.Marble,
                   move.Steps,   move.ToPlace, move.ToIndex, move.Other};
}

TWireMove WireDiscard(int32_t slot) {
  // The other fields keep their defaults, so discards of the same slot compare equal.
  TWireMove w;
  w.IsDiscard = true;
  w.CardIdx = slot;
  return w;
}

std::string WireText(const TWireMove& w) {
  if (w.IsDiscard) return "d " + std::to_string(w.CardIdx);
  std::string s = "m";
  s.reserve(64);  // seven numbers: one allocation
  for (int32_t v : {w.CardIdx, w.Kind, w.Marble, w.Steps, w.ToPlace, w.ToIndex, w.Other})
    s += " " + std::to_string(v);
  return s;
}

bool ParseWire(const TWords& words, size_t start, TWireMove& w, const TIntForm& form) {
  const std::string_view tag = WordAt(words, start);
  if (tag == "d") {
    int32_t slot = -1;
    if (!StrToIntStrict(WordAt(words, start + 1), slot, form) || slot < 0 || slot > 4) return false;
    w = WireDiscard(slot);
    return true;
  }
  if (tag != "m") return false;
  TWireMove m;
  // Must keep the order WireText writes, or values would land in the wrong fields.
  int32_t* const fields[] = {&m.CardIdx, &m.Kind,    &m.Marble, &m.Steps,
                             &m.ToPlace, &m.ToIndex, &m.Other};
  for (size_t k = 0; k < std::size(fields); ++k)
    if (!StrToIntStrict(WordAt(words, start + 1 + k), *fields[k], form)) return false;
  m.IsDiscard = false;
  // Assigned only now, so a bad number leaves the caller's w unchanged.
  w = m;
  return true;
}

bool FindWireMove(const TDravGame& game, const TWireMove& w, TMove& move) {
  if (w.IsDiscard || game.Over() || game.Await()) return false;
  TMoveList list;
  game.LegalMoves(game.Turn(), list);
  for (const TMove& m : list) {
    if (m.CardIdx == w.CardIdx && m.Kind == w.Kind && m.Marble == w.Marble &&
        m.Steps == w.Steps && m.ToPlace == w.ToPlace && m.ToIndex == w.ToIndex &&
        m.Other == w.Other) {
      // Hands back the engine's own move, not one built from received numbers.
      move = m;
      return true;
    }
  }
  return false;
}

bool ApplyWireMove(TDravGame& game, const TWireMove& w) {
  if (game.Over()) return false;
  if (!w.IsDiscard) {
    TMove move;
    if (!FindWireMove(game, w, move)) return false;
    game.PlayMove(move);
    return true;
  }
  if (!game.Await() || game.Turn() < 0 || game.Turn() >= SeatCount) return false;
  // ParseWire's limit is fixed, the hand's is not: with three cards left, slot 3 parses but is
  // refused here.
  if (w.CardIdx < 0 || w.CardIdx >= game.HandCount(game.Turn())) return false;
  game.Discard(w.CardIdx);
  return true;
}
