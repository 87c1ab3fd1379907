// vaskel-load's check of a player's moves across a dropped connection:
// whatever the replay and the lines after it leave out or change of what the
// player was shown is lost, and nothing else is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MoveLedger.h"
#include "TextWords.h"

namespace {

// A player's story, one event a word: "sN" a start line of game N, "mSEQ:X"
// move SEQ with text X, "o" over, "d" the connection dropped.
struct TLedgerCase {
  const char* Name;
  const char* Story;
  int64_t Lost, Unchecked;
};

constexpr TLedgerCase LedgerCases[] = {
    {"no drop", "s1 m0:a m1:b m2:c o", 0, 0},
    {"replay repeats all", "s1 m0:a m1:b m2:c d s1 m0:a m1:b m2:c m3:d", 0, 0},
    {"replay short, nothing after", "s1 m0:a m1:b m2:c d s1 m0:a", 2, 0},
    {"replay short, the rest after it", "s1 m0:a m1:b m2:c d s1 m0:a m1:b m2:c", 0, 0},
    {"replay short, other moves after it", "s1 m0:a m1:b m2:c d s1 m0:a m1:x m2:y", 2, 0},
    {"a move changed", "s1 m0:a m1:b m2:c d s1 m0:a m1:b m2:z", 1, 0},
    {"never back", "s1 m0:a m1:b d", 0, 2},
    {"dropped twice, back once", "s1 m0:a m1:b d d s1 m0:a m1:b", 0, 0},
    {"back to another game", "s1 m0:a m1:b d s2 m0:a", 2, 0},
    {"back after the game ended and the next began", "s1 m0:a m1:b o d s2 m0:e", 0, 0},
    {"finished game replayed", "s1 m0:a m1:b o d s1 m0:a m1:b o", 0, 0},
    {"finished game replayed short", "s1 m0:a m1:b o d s1 m0:a o", 1, 0},
    {"the second drop's replay short", "s1 m0:a d s1 m0:a m1:b d s1 m0:a", 1, 0},
};

TEST(MoveLedger, CountsWhatAReplayLeavesOutOrChanges) {
  for (const TLedgerCase& c : LedgerCases) {
    TMoveLedger ledger;
    for (const std::string& event : SplitWords(c.Story)) {
      if (event[0] == 's') ledger.Start("start " + event.substr(1));
      if (event[0] == 'o') ledger.Over();
      if (event[0] == 'd') ledger.Dropped();
      if (event[0] != 'm') continue;
      const size_t colon = event.find(':');
      ledger.Move(std::stoi(event.substr(1, colon - 1)), "mv " + event.substr(colon + 1));
    }
    ledger.Settle();
    EXPECT_EQ(ledger.Lost(), c.Lost) << c.Name;
    EXPECT_EQ(ledger.Unchecked(), c.Unchecked) << c.Name;
  }
}

// The run counts each game once, and each room's moves once, a replay's
// left out.
TEST(MoveLedger, TellsNewGamesAndMovesFromAReplays) {
  TMoveLedger ledger;
  EXPECT_TRUE(ledger.Start("start 1"));
  EXPECT_TRUE(ledger.Move(0, "mv a"));
  EXPECT_TRUE(ledger.Move(1, "mv b"));
  ledger.Dropped();
  EXPECT_FALSE(ledger.Start("start 1"));
  EXPECT_FALSE(ledger.Move(0, "mv a"));
  EXPECT_FALSE(ledger.Move(1, "mv b"));
  EXPECT_TRUE(ledger.Move(2, "mv c"));
  EXPECT_TRUE(ledger.Over());
  ledger.Dropped();
  EXPECT_FALSE(ledger.Start("start 1"));
  EXPECT_FALSE(ledger.Over()) << "the replay's over ends no game";
  EXPECT_TRUE(ledger.Start("start 2")) << "the rematch";
}

}  // namespace
