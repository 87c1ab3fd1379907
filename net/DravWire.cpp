#include "DravWire.h"

TWireMove WireFromMove(const TMove& move) {
  return TWireMove{false,        move.CardIdx, move.Kind,    move.Marble,
                   move.Steps,   move.ToPlace, move.ToIndex, move.Other};
}

TWireMove WireDiscard(int32_t slot) {
  TWireMove w;
  w.IsDiscard = true;
  w.CardIdx = slot;
  return w;
}

std::string WireText(const TWireMove& w) {
  if (w.IsDiscard) return "d " + std::to_string(w.CardIdx);
  std::string s = "m";
  for (int32_t v : {w.CardIdx, w.Kind, w.Marble, w.Steps, w.ToPlace, w.ToIndex, w.Other})
    s += " " + std::to_string(v);
  return s;
}
