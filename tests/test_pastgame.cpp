// Past-game records: written and read back, replayed to any position, refused
// when damaged, and kept on the shelf.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Drav.h"
#include "DravAI.h"
#include "PastGame.h"
#include "PastGames.h"
#include "PastReplay.h"

namespace {

// A whole game of computer seats, recorded move by move; stops after
// maxMoves when that is reached first (an unfinished game).
TPastGame PlayRecorded(int32_t players, bool teams, TOptRules opts, int32_t seed, int32_t maxMoves = 100000) {
  // The seed fixes the game's start, so the same arguments give the same opening position each
  // time.
  auto game = std::make_unique<TDravGame>();
  game->NewGame(players, teams, opts, seed);
  // Taken after NewGame and before the first move, so the record describes the position the moves
  // start from.
  TPastGame record = PastGameBegun(*game, seed);
  record.Started = 1797582440;  // 2026-12-18 08:27:20 UTC
  record.Ended = record.Started + 1500;
  const char* names[] = {"Ann", "Computer 1", "Bob Lee", "Zoë"};
  // Seats that a smaller table leaves out keep what PastGameBegun gave them; with two players only
  // seats 0 and 2 are in use. Seat 0 gets -1 and the others s % 3, so seats 1, 2 and 3 get 1, 2
  // and 0.
  for (int32_t s = 0; s < SeatCount; ++s)
    if (IsActiveSeat(players, s)) record.Seats[static_cast<size_t>(s)] = {names[s], s == 0 ? -1 : s % 3};
  TRng rng;
  // The choices draw on a generator of their own, seeded from the game's seed, so they do not
  // disturb the game's own draws.
  RngSeed(rng, seed + 7);
  // A limit of 0 ends the loop before it begins and leaves a record without moves.
  while (!game->Over() && static_cast<int32_t>(record.Moves.size()) < maxMoves) {
    // Read before the move is applied, because applying it can pass the turn on.
    const int32_t seat = game->Turn();
    TWireMove w;
    // While the game awaits a discard, an ordinary move does not fit, so the two kinds are chosen
    // separately and both brought into the wire form that the record holds.
    if (game->Await()) {
      w = WireDiscard(ChooseDiscard(*game, rng));
    } else {
      w = WireFromMove(ChooseMove(*game, rng, skNormal));
    }
    // An ASSERT would not compile here, since it returns without a value and this function returns
    // a record.
    EXPECT_TRUE(ApplyWireMove(*game, w));
    game->ClearEvents();
    // Must follow ApplyWireMove: the checksum kept with a move is that of the position after it,
    // which the replay test compares position by position.
    AddPastMove(record, seat, w, *game);
  }
  return record;
}

// Played once, on the first call, and shared by the tests from then on. It is const, so a test
// that wants to change the game takes a copy.
const TPastGame& FourTeams() {
  static const TPastGame g = PlayRecorded(4, true, TOptRules::FromMask(AllOptRulesMask), 4711);
  return g;
}

// Each record goes to text and back, and the result must equal the original in full. The shorter
// reading of the summary must agree with it on the same text.
TEST(PastGame, RoundTripsEveryKindOfTable) {
  struct TCase {
    int32_t Players;
    bool Teams;
    uint32_t Rules;
    int32_t MaxMoves;
    TPastWhere Where;
    int32_t Me;
  };
  // The limit of 100000 stands for playing to the end. The limits of 40 and 0 give records that
  // stop early, which must be as readable as finished ones.
  const TCase cases[] = {
      {4, true, AllOptRulesMask, 100000, pwOnline, 2},
      {3, false, 0, 100000, pwOffline, 0},
      {2, false, 5, 100000, pwWatched, -1},
      {4, false, 8, 40, pwOffline, 0},  // left unfinished
      {4, false, 0, 0, pwOnline, 1},    // left before the first move
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Players) + " players, " + std::to_string(c.MaxMoves) + " moves at most");
    TPastGame g = PlayRecorded(c.Players, c.Teams, TOptRules::FromMask(c.Rules), 1000 + c.Players, c.MaxMoves);
    // PlayRecorded leaves these two alone, so they are set before writing. A watched game has no
    // seat of the user's own, hence -1.
    g.Where = c.Where;
    g.Me = c.Me;
    // Also guards the table itself: a full game must really have ended, and one cut at 40 or 0
    // moves must not have.
    EXPECT_EQ(g.Finished, c.MaxMoves == 100000);
    const std::string text = WritePastGame(g);
    TPastGame back;
    std::string error;
    ASSERT_TRUE(ReadPastGame(text, back, error)) << error;
    EXPECT_EQ(back, g);
    // Writing what was read gives the same bytes, so a record has a single written form. The
    // damage test relies on this when it refuses numbers spelled differently.
    EXPECT_EQ(WritePastGame(back), text);
    TPastSummary s;
    ASSERT_TRUE(ReadPastSummary(text, s, error)) << error;
    EXPECT_EQ(s.MoveCount, static_cast<int32_t>(g.Moves.size()));
    EXPECT_EQ(s.Winner, g.Winner);
  }
}

// Names come from servers and other people: whatever they hold, the record
// keeps a safe form of them and reads back.
TEST(PastGame, UnsafeNamesAreWrittenSafely) {
  // A table of two uses seats 0 and 2, so those are the names replaced below.
  TPastGame g = PlayRecorded(2, false, {}, 9, 3);
  // Holds a line break, a control byte, a tab, runs of spaces and spaces at both ends. Control
  // characters vanish without leaving a gap, so "evil\nname" becomes "evilname" and "with\ttabs"
  // becomes "withtabs"; runs of spaces shrink to one and the ends are trimmed.
  g.Seats[0].Name = "  evil\nname\x01 with\ttabs   and  gaps ";
  // An empty name does not come back empty: the reader gives seat 2 the name "North".
  g.Seats[2].Name = "";
  TPastGame back;
  std::string error;
  ASSERT_TRUE(ReadPastGame(WritePastGame(g), back, error)) << error;
  EXPECT_EQ(back.Seats[0].Name, "evilname withtabs and gaps");
  EXPECT_EQ(back.Seats[2].Name, "North");
}

TEST(PastGame, SummaryTexts) {
  // A copy, because the end of the test turns the game into an unfinished one and the shared game
  // must stay as it is.
  TPastGame g = FourTeams();
  ASSERT_TRUE(g.Finished);
  // In a team game both partners win, the winning seat named first and its partner second.
  const std::string winners = g.Seats[static_cast<size_t>(g.Winner)].Name + " and " +
                              g.Seats[static_cast<size_t>(PartnerOf(g.Winner))].Name;
  EXPECT_EQ(PastResultText(SummaryOf(g)), winners + " won");
  EXPECT_EQ(PastGameLine(g), "4 players, " + std::to_string(g.Moves.size()) + " moves, won by " + winners);
  // The seconds are dropped: 08:27:20 is shown as 08:27, in UTC.
  EXPECT_EQ(PastDateText(g.Started), "2026-12-18 08:27");
  // Both fields change together, since an unfinished game has no winning seat.
  g.Finished = false;
  g.Winner = -1;
  EXPECT_EQ(PastResultText(SummaryOf(g)), "Unfinished");
}

// ------------------------------------------------------------ damaged records

size_t LineStart(const std::string& text, size_t lineNo) {
  size_t start = 0;
  for (size_t i = 1; i < lineNo; ++i) start = text.find('\n', start) + 1;
  return start;
}

// Returns the line without its newline, so callers can append to it or hand it back to
// ReplaceLine.
std::string LineAt(const std::string& text, size_t lineNo) {
  const size_t start = LineStart(text, lineNo);
  return text.substr(start, text.find('\n', start) - start);
}

// The old newline stays in place, so the new text comes without one. The line must end in a
// newline, or substr would be given npos and throw.
std::string ReplaceLine(const std::string& text, size_t lineNo, const std::string& with) {
  const size_t start = LineStart(text, lineNo);
  return text.substr(0, start) + with + text.substr(text.find('\n', start));
}

// The new line takes the number lineNo, and the old line and those after it move down by one.
std::string InsertLine(const std::string& text, size_t lineNo, const std::string& line) {
  return std::string(text).insert(LineStart(text, lineNo), line + "\n");
}

// Each case damages a good record in one way and expects one exact sentence. The damage is aimed
// at a known line, so a change to the header's layout moves the numbers used here.
TEST(PastGame, DamagedRecordsAreRefusedWithASentence) {
  const std::string good = WritePastGame(FourTeams());
  const size_t n = FourTeams().Moves.size();
  // The header has 15 lines with four seats, the result on line 14 and the
  // count of moves on line 15; move k (from 1) is on line 15 + k.
  const auto moveLine = [](size_t k) { return 15 + k; };
  const std::string move57 = LineAt(good, moveLine(57));
  // Keeps the text up to and including the last space, so only the checksum at the end of the line
  // changes.
  const std::string sum57 = move57.substr(0, move57.rfind(' ') + 1) + "12345";
  // A move of another card: a discard where a move was played, or the other way.
  const std::string other57 = move57.substr(0, 2) + (move57[2] == 'd' ? "m 0 0 0 0 0 0 -1" : "d 4") +
                              move57.substr(move57.rfind(' '));
  // The next seat round the table, so seat 3 becomes 0; the move and its checksum stay the same.
  const std::string seat57 = std::to_string((move57[0] - '0' + 1) % 4) + move57.substr(1);
  struct TCase {
    const char* What;
    std::string Text;
    std::string Error;
  };
  const TCase cases[] = {
      {"empty", "", "The file is empty."},
      {"huge", good + std::string(MaxPastGameBytes, 'x'), "The file is too large to be a game record."},
      {"binary", good.substr(0, 100) + std::string("\0\x7f\x01", 3) + good.substr(100),
       "The file holds binary data, not a game record."},
      {"something else", "[game]\nversion=1\n", "The file is not a game record."},
      {"newer version", "vaskel game record 2\n", "The record is of version 2, which this version of the program cannot read."},
      {"cut in the header", good.substr(0, good.find("seat 2")), "The record is cut short: it ends in its header."},
      {"cut in the moves", good.substr(0, LineStart(good, moveLine(30))),
       "The record is cut short after move 29 of " + std::to_string(n) + "."},
      {"cut in a line", good.substr(0, LineStart(good, moveLine(30)) + 5),
       "The record is cut short in the middle of a line."},
      {"without its end", good.substr(0, good.find("end ")), "The record is cut short: its final checksum is missing."},
      {"a bad date", ReplaceLine(good, 2, "started 2026-02-30T08:27:20Z"),
       "The record's header is damaged at line 2 (\"started\" expected)."},
      {"a number written otherwise", ReplaceLine(good, 9, "seed 04711"),
       "The record's header is damaged at line 9 (\"seed\" expected)."},
      {"a move's number written otherwise", ReplaceLine(good, moveLine(57), "+" + move57),
       "Move 57 is damaged (line 72)."},
      {"a seat out of order", ReplaceLine(good, 11, "seat 3 -1 Bob"),
       "The record's header is damaged at line 11 (\"seat\" expected)."},
      {"the user on no seat", ReplaceLine(good, 5, "me -1"),
       "The record's header is damaged: the user's seat does not fit the game."},
      {"teams of three", ReplaceLine(good, 6, "players 3"),
       "The record's header is damaged at line 7 (\"teams\" expected)."},
      {"a move changed", ReplaceLine(good, moveLine(57), other57), "Move 57 is not a legal move."},
      {"a move by the wrong seat", ReplaceLine(good, moveLine(57), seat57),
       "Move 57 is not legal: it is not that seat's turn."},
      {"a checksum changed", ReplaceLine(good, moveLine(57), sum57), "Move 57 does not match its checksum."},
      {"a move line garbled", ReplaceLine(good, moveLine(57), move57 + " 9"), "Move 57 is damaged (line 72)."},
      {"the final checksum changed", ReplaceLine(good, moveLine(n + 1), "end 1"),
       "The final checksum does not match the moves."},
      {"another winner", ReplaceLine(good, 14, "result won " + std::to_string((FourTeams().Winner + 1) % 4)),
       "The record's result does not match its moves."},
      {"more after the end", good + "0 d 1 5\n", "The record goes on after its last line."},
      {"a move after the win",
       InsertLine(ReplaceLine(good, 15, "moves " + std::to_string(n + 1)), moveLine(n + 1), LineAt(good, moveLine(n))),
       "Move " + std::to_string(n + 1) + " comes after the end of the game."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Starts as a good game rather than an empty one, so that a reader filling it in before
    // finding the damage would be noticed below.
    TPastGame g = FourTeams();
    std::string error;
    EXPECT_FALSE(ReadPastGame(c.Text, g, error));
    EXPECT_EQ(error, c.Error);
    EXPECT_EQ(g, FourTeams());  // untouched
  }
}

// ------------------------------------------------------------ the replay

TEST(PastReplay, EveryPositionMatchesItsChecksumForwardAndBack) {
  const TPastReplay replay(FourTeams());
  const int32_t n = replay.Moves();
  ASSERT_EQ(n, static_cast<int32_t>(FourTeams().Moves.size()));
  // One game object serves all the positions, so PositionAfter has to replace its whole state and
  // not build on what an earlier call left.
  auto game = std::make_unique<TDravGame>();
  // Backwards, so that every position is reached from a later one.
  for (int32_t k = n; k >= 1; --k) {
    replay.PositionAfter(k, *game);
    // Moves count from 0 and positions from 1 here: the position after move k carries the checksum
    // stored in Moves[k - 1].
    ASSERT_EQ(game->Checksum(), FourTeams().Moves[static_cast<size_t>(k - 1)].Checksum) << "after " << k;
    ASSERT_EQ(game->EventCount(), 0);
  }
  // A number past the end means the final position, here n + 5 is taken as n.
  replay.PositionAfter(n + 5, *game);
  EXPECT_TRUE(game->Over());
  EXPECT_EQ(game->Winner(), FourTeams().Winner);
  EXPECT_EQ(game->Checksum(), FourTeams().FinalChecksum);
  // One move earlier the game is still open, so the last recorded move is the one that wins it.
  replay.PositionAfter(n - 1, *game);
  EXPECT_FALSE(game->Over());
  // A negative number means the start, which must equal a new game with the same players, rules
  // and seed.
  replay.PositionAfter(-3, *game);
  auto fresh = std::make_unique<TDravGame>();
  fresh->NewGame(4, true, FourTeams().Opts, FourTeams().Seed);
  EXPECT_EQ(game->Checksum(), fresh->Checksum());
}

TEST(PastReplay, StepsCarryTheCardAndTheEventsOfEachMove) {
  const TPastReplay replay(FourTeams());
  ASSERT_FALSE(replay.StartEvents().empty());
  EXPECT_EQ(replay.StartEvents()[0].Kind, evDeal);
  auto game = std::make_unique<TDravGame>();
  int32_t discards = 0;
  for (int32_t i = 0; i < replay.Moves(); ++i) {
    const TPastStep& s = replay.Step(i);
    // The position after i moves is the one step i is made from, so its seat is on turn and the
    // card it uses is still in its hand.
    replay.PositionAfter(i, *game);
    EXPECT_EQ(s.Seat, game->Turn());
    if (s.Move.IsDiscard) {
      ++discards;
      // A discard reports no card of its own in the step; the card is the value of its first
      // event.
      EXPECT_EQ(s.Card, -1);
      EXPECT_EQ(s.Events.front().Kind, evDiscard);
      EXPECT_EQ(s.Events.front().Value, game->HandCard(s.Seat, s.Move.CardIdx));
    } else {
      EXPECT_EQ(s.Card, game->HandCard(s.Seat, s.Move.CardIdx));
    }
  }
  // Without a discard in the game the branch above would never run, and its checks would pass
  // unseen.
  EXPECT_GT(discards, 0);
  EXPECT_EQ(replay.Step(replay.Moves() - 1).Events.back().Kind, evWin);
}

// ------------------------------------------------------------ the shelf

class PastShelf : public ::testing::Test {
protected:
  void SetUp() override {
    // The process number and the test's name keep runs side by side out of each other's folders.
    FDir = std::filesystem::temp_directory_path() /
           ("vaskel-past-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a broken-off run may have left; a missing folder is no error. The folder is not
    // created here, so the shelf has to make it.
    std::filesystem::remove_all(FDir);
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }
  std::filesystem::path FDir;
};

TEST_F(PastShelf, KeepsTheNewestPrivatelyAndListsThemNewestFirst) {
  TPastGames shelf((FDir / "games").string());
  TPastGame g = PlayRecorded(2, false, {}, 5, 6);
  // Saving hands the writing to this object, so the files can be relied on only after Flush.
  TFileWriter files;
  for (int32_t i = 0; i < static_cast<int32_t>(MaxKeptGames) + 3; ++i) {
    // Starts jump back and forth: i = 0, 1, 49 and 50 give 0, 60, 2940 and 1 seconds past the
    // base. The order of saving therefore cannot pass for the order of the dates.
    g.Started = 1797582440 + (i % 50) * 60 + i / 50;  // not in order of saving
    shelf.Save(g, files);
    files.Flush();  // two records of one second need each other's name
  }
  // One of the same second as another: both are kept.
  const std::string again = shelf.Save(g, files);
  files.Flush();
  // The start is still that of the last record, so its name is taken and this one gets the suffix
  // "-2".
  EXPECT_NE(again.find("-2.game"), std::string::npos) << again;

  struct stat st;
  ASSERT_EQ(stat(shelf.Dir().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the folder and its files are
  // open to their owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(again.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A stranger's file and a damaged header are left alone and not listed.
  std::filesystem::create_directories(shelf.Dir());
  { std::FILE* f = std::fopen((shelf.Dir() + "notes.txt").c_str(), "w"); std::fclose(f); }
  { std::FILE* f = std::fopen((shelf.Dir() + "0000-bad.game").c_str(), "w"); std::fputs("junk\n", f); std::fclose(f); }

  const std::vector<TPastEntry> list = shelf.List();
  ASSERT_EQ(list.size(), MaxKeptGames);
  // Not strictly greater, because two records share the same second.
  for (size_t i = 1; i < list.size(); ++i) EXPECT_GE(list[i - 1].Summary.Started, list[i].Summary.Started);
  // The oldest beyond the limit went: those of the first seconds.
  EXPECT_EQ(list.back().Summary.Started, 1797582440 + 4);
  // Making room removes old records only; another file in the folder stays.
  EXPECT_TRUE(std::filesystem::exists(shelf.Dir() + "notes.txt"));

  TPastGame back;
  std::string error;
  ASSERT_TRUE(ReadPastGameFile(again, back, error)) << error;
  // The game has not changed since its last save, so that file must give it back exactly.
  EXPECT_EQ(back, g);
  EXPECT_FALSE(ReadPastGameFile(shelf.Dir() + "missing.game", back, error));
  EXPECT_EQ(error, "The file " + shelf.Dir() + "missing.game cannot be opened.");
}

TEST_F(PastShelf, FolderFollowsTheDataDirectory) {
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied before setenv, which may invalidate the string getenv returned. Afterwards the pointer
  // only tells whether the variable was set at all.
  const std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", FDir.c_str(), 1);
  EXPECT_EQ(PastGamesDir(), FDir.string() + "/vaskel/games/");
  // A relative path is not accepted as a data directory, so the folder falls back to the one under
  // the home directory.
  setenv("XDG_DATA_HOME", "relative/dir", 1);
  EXPECT_NE(PastGamesDir().find("/.local/share/vaskel/games/"), std::string::npos);
  // The environment belongs to the whole process, so later tests must find it as it was. An unset
  // variable is unset again and not left empty.
  if (old)
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
