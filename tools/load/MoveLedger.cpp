#include "MoveLedger.h"

#include <functional>

// Lines are kept as hashes: tens of thousands of players each remember a
// whole game, and a 64-bit hash tells two move lines apart as well as their
// text does.
uint64_t TMoveLedger::Key(std::string_view line) { return std::hash<std::string_view>{}(line); }

bool TMoveLedger::Start(std::string_view line) {
  const uint64_t key = Key(line);
  if (HaveGame && key == StartKey) {
    AwaitingReplay = false;
    Confirmed = 0;
    return false;
  }
  // A finished game may give way to the next; an unfinished one loses what
  // was not shown again since the drop.
  if (!GameOver) LostMoves += static_cast<int64_t>(Lines.size() - Confirmed);
  AwaitingReplay = false;
  HaveGame = true;
  GameOver = false;
  StartKey = key;
  Lines.clear();
  Confirmed = 0;
  return true;
}

bool TMoveLedger::Move(int32_t seq, std::string_view line) {
  const uint64_t key = Key(line);
  const auto at = static_cast<size_t>(seq);
  if (seq < 0 || at > Lines.size()) return false;  // out of order: the player's own copy says so
  if (at == Lines.size()) {
    Lines.push_back(key);
    Confirmed = Lines.size();
    return true;
  }
  if (Lines[at] != key) {
    // From here on the game is another than the one shown.
    LostMoves += static_cast<int64_t>(Lines.size() - at);
    Lines.resize(at);
    Lines.push_back(key);
  }
  Confirmed = at + 1;
  return false;
}

bool TMoveLedger::Over() {
  if (GameOver) return false;
  GameOver = true;
  return true;
}

void TMoveLedger::Dropped() {
  AwaitingReplay = true;
  Confirmed = 0;
}

void TMoveLedger::Settle() {
  const auto open = static_cast<int64_t>(Lines.size() - Confirmed);
  (AwaitingReplay ? UncheckedMoves : LostMoves) += open;
  Confirmed = Lines.size();
}
