// The saved-game text: positions from real games survive a save and a load,
// and every kind of damaged text is refused without touching the game.
#include "TextIni.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Plays real games in a small driving loop, saves positions as text, loads them into other games
// and compares full dumps. For damaged texts, a table pairs a cached base position with an edit;
// the edit is written into the saved text, and the load must accept or refuse it as the row says.
// Helpers for marbles and cards keep the rest of the position consistent, so that a refusal points
// at the broken rule.
std::unique_ptr<TDravGame> MakeGame() { return std::make_unique<TDravGame>(); }

// One step of the usual driving loop; pick chooses among the legal moves.
void Step(TDravGame& g, TMoveList& list, int32_t pick) {
  // A due discard gives up slot 0 and ignores pick. Otherwise pick is reduced modulo the number of
  // moves: pick 21 with 4 legal moves plays list[1].
  if (g.Await()) {
    g.Discard(0);
  } else {
    g.LegalMoves(g.Turn(), list);
    // A failed ASSERT leaves Step but not the test that called it. It stands before the modulo,
    // which would divide by zero on an empty list.
    ASSERT_GT(list.Count, 0) << "the seat to move has no move and no discard";
    g.PlayMove(list[pick % list.Count]);
  }
}

// Every field, the derived occupancy and the pending events: two dumps are
// equal only when nothing at all differs.
std::string Dump(const TDravGame& g) {
  std::ostringstream o;
  o << "sum " << g.Checksum() << "\n" << SaveGameText(g);
  o << "over " << g.Over() << " winner " << g.Winner() << " quiet " << g.Quiet() << " heaven "
    << g.InHeaven() << "\nring";
  // Occupancy is read through its own accessors, so a table left stale by a load shows here even
  // when the saved texts agree.
  for (int32_t h = 0; h < RingHoles; ++h) o << ' ' << g.RingAt(h);
  o << "\nlane";
  for (int32_t s = 0; s < SeatCount; ++s)
    for (int32_t k = 0; k < LaneHoles; ++k) o << ' ' << g.LaneAt(s, k);
  // Pending events count as a difference, so a game has to clear its own before it is compared
  // with a loaded one.
  o << "\nevents " << g.EventCount();
  for (int32_t i = 0; i < g.EventCount(); ++i) {
    const TEvent& e = g.Events()[i];
    o << " (" << e.Kind << ' ' << e.Seat << ' ' << e.Marble << ' ' << e.FromPlace << ' '
      << e.FromIndex << ' ' << e.ToPlace << ' ' << e.ToIndex << ' ' << e.Value << ')';
  }
  return o.str();
}

struct GameSetup {
  const char* name;
  int32_t players;
  bool teams;
  TOptRules opts;
  int32_t seed;
};

// Base picks entries 0, 1 and 2 by position, so their order matters.
const GameSetup Setups[] = {
    {"two players", 2, false, {}, 11},
    {"three players, all rules", 3, false, {orBack4, orFive, orSeven, orTen, orKingSweeps}, 7},
    {"four in teams, all rules", 4, true, {orBack4, orFive, orSeven, orTen, orKingSweeps}, 42},
    {"four, split sevens", 4, false, {orSeven}, 2024},
};

// ------------------------------------------------------------ round trip

TEST(GameText, EveryPositionOfRealGamesSurvivesSaveAndLoad) {
  // Counts of the special states met. Without them a change in the games could leave those states
  // untested while the test still passed.
  int positions = 0, awaiting = 0, splitting = 0, penalised = 0;
  TMoveList list;
  for (const GameSetup& s : Setups) {
    // The plain driving loop (first legal move; its games can go on for
    // ever) and a livelier one that plays the game to its end.
    for (int32_t spread : {0, 7}) {
      SCOPED_TRACE(std::string(s.name) + (spread ? ", varied moves" : ", first moves"));
      auto g = MakeGame();
      g->NewGame(s.players, s.teams, s.opts, s.seed);
      // With spread 0 each pick is 0 and the game may never end, so 300 plies bound it. With
      // spread 7 the picks run 0, 7, 14 and so on, and 5000 is just a ceiling.
      const int32_t plies = spread ? 5000 : 300;
      for (int32_t ply = 0; ply < plies && !g->Over(); ++ply) {
        g->ClearEvents();
        const std::string text = SaveGameText(*g);
        auto loaded = MakeGame();
        ASSERT_TRUE(LoadGameText(*loaded, text)) << "ply " << ply << "\n" << text;
        ASSERT_EQ(loaded->Checksum(), g->Checksum()) << "ply " << ply;
        ASSERT_EQ(SaveGameText(*loaded), text) << "ply " << ply;
        ASSERT_EQ(Dump(*loaded), Dump(*g)) << "ply " << ply;
        ++positions;
        awaiting += g->Await();
        splitting += g->SevenLeft() > 0;
        penalised += g->Penalty() >= 0;
        Step(*g, list, spread * ply);
        // A fatal failure in Step has returned from Step alone; without this line the loop would
        // go on with a game that did not advance.
        if (HasFatalFailure()) return;
      }
    }
  }
  EXPECT_GT(positions, 200);
  // The round trip above must have met the positions that carry extra state.
  EXPECT_GT(awaiting, 0);
  EXPECT_GT(splitting, 0);
  EXPECT_GT(penalised, 0);
}

// A load has to replace the old state completely. The target differs in seats, rules, winner and
// Quiet, so a field that the load left alone would show in the final dump.
TEST(GameText, LoadInstallsAFreshPositionIntoAUsedGame) {
  auto src = MakeGame();
  src->NewGame(4, false, {orSeven}, 5);
  TMoveList list;
  for (int i = 0; i < 30; ++i) Step(*src, list, 0);
  src->ClearEvents();
  const std::string text = SaveGameText(*src);

  // The target has finished a game, records nothing and holds events.
  auto target = MakeGame();
  target->NewGame(2, false, {}, 99);
  for (int32_t ply = 0; ply < 5000 && !target->Over(); ++ply) Step(*target, list, 7 * ply);
  target->SetQuiet(true);
  ASSERT_TRUE(target->Over());

  ASSERT_TRUE(LoadGameText(*target, text));
  EXPECT_FALSE(target->Over());
  EXPECT_EQ(target->Winner(), -1);
  EXPECT_FALSE(target->Quiet());
  EXPECT_EQ(target->EventCount(), 0);
  EXPECT_EQ(Dump(*target), Dump(*src));
}

TEST(GameText, ReaderToleratesHandEditedLayout) {
  auto src = MakeGame();
  src->NewGame(3, false, {orTen}, 77);
  TMoveList list;
  for (int i = 0; i < 20; ++i) Step(*src, list, 0);
  src->ClearEvents();
  const std::string text = SaveGameText(*src);

  // Upper-case names, blanks, comments, CRLF, reversed key order, and the
  // controller's own section after the game.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.front(), "[game]");
  std::string edited = "; saved by hand\r\n[ GAME ]\r\n\r\n";
  // Counting down reverses the keys, and stopping at 1 leaves out the old header. With an unsigned
  // i, a bound of i >= 0 would hold for ever.
  for (size_t i = lines.size() - 1; i >= 1; --i) {
    std::string line = lines[i];
    const size_t eq = line.find('=');
    // Only the key is raised to upper case. The cast to unsigned char is needed because toupper is
    // undefined for most negative values.
    for (size_t k = 0; k < eq; ++k) line[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[k])));
    // For example, turn=2 becomes TURN = 2 with blanks around key and value and a CRLF, followed
    // by a comment line.
    edited += "  " + line.substr(0, eq) + " = " + line.substr(eq + 1) + " \r\n# note\r\n";
  }
  edited += "[config]\r\nskill=1";

  auto loaded = MakeGame();
  ASSERT_TRUE(LoadGameText(*loaded, edited)) << edited;
  EXPECT_EQ(Dump(*loaded), Dump(*src));
  ASSERT_TRUE(LoadGameText(*loaded, text + "[config]\nskill=0\n"));
  EXPECT_EQ(Dump(*loaded), Dump(*src));
}

// ------------------------------------------------------------ damaged texts

// Base positions: real games stopped in the plain moving state.
enum TBase { bFour, bThree, bTwo };

// Returns one shared game per base, built when first asked for and kept for the whole run. It is
// const because many cases read it; they edit a copy of its text instead.
const TDravGame& Base(TBase b) {
  static std::unique_ptr<TDravGame> games[3];
  auto& g = games[b];
  if (!g) {
    g = MakeGame();
    const GameSetup& s = b == bFour ? Setups[2] : b == bThree ? Setups[1] : Setups[0];
    g->NewGame(s.players, s.teams, s.opts, s.seed);
    TMoveList list;
    int32_t ply = 0;
    // Plays at least 25 steps, then goes on until no discard is due, no seven is partly played and
    // no penalty is set.
    while (ply < 25 || g->Await() || g->SevenLeft() > 0 || g->Penalty() >= 0) {
      Step(*g, list, 3 * ply++);
      // A finished game has no next step, so the loop must stop. The failure is recorded without
      // ASSERT because ASSERT cannot be used in a function that returns a value.
      if (g->Over()) {
        ADD_FAILURE() << "base game ended too early";
        break;
      }
    }
    g->ClearEvents();
  }
  return *g;
}

using TEdit = std::pair<std::string, std::optional<std::string>>;  // nullopt removes the key
using TEdits = std::vector<TEdit>;

// Works in two passes: new values are written over the saved ones in order, then the entries are
// copied to a second ini without the removed keys. When a key is given twice, the later value
// wins, which TCards::Edits relies on.
std::string EditedText(const TDravGame& g, const TEdits& edits) {
  TTextIni ini;
  ini.LoadFromText(SaveGameText(g));
  for (const auto& [key, value] : edits)
    if (value) ini.WriteString("game", key, *value);
  TTextIni out;
  for (int32_t i = 0; i < ini.Count; ++i) {
    const bool removed = std::any_of(edits.begin(), edits.end(), [&](const TEdit& e) {
      return !e.second && e.first == ini.Keys[static_cast<size_t>(i)];
    });
    if (!removed)
      out.WriteString(ini.Sections[static_cast<size_t>(i)], ini.Keys[static_cast<size_t>(i)],
                      ini.Values[static_cast<size_t>(i)]);
  }
  return out.SaveToText();
}

std::string List(const std::vector<int32_t>& v) { return IntListToText(v); }

// The marbles key with some marbles put elsewhere: {marble, place, index}.
TEdit Marbles(const TDravGame& g, std::vector<std::vector<int32_t>> changes) {
  std::vector<int32_t> v;
  for (int32_t i = 0; i < MarbleCount; ++i) {
    const TMarble& m = g.Marble(i);
    v.push_back(m.Place);
    v.push_back(m.Index);
  }
  // The list is flat, with the place of marble m at 2 * m and its index at 2 * m + 1. The change
  // {5, 4, 0} sets v[10] to 4 and v[11] to 0. A later change to the same marble overrides an
  // earlier one.
  for (const auto& c : changes) {
    v[static_cast<size_t>(2 * c[0])] = c[1];
    v[static_cast<size_t>(2 * c[0] + 1)] = c[2];
  }
  return {"marbles", List(v)};
}

// Searches from hole 3 upwards and wraps at RingHoles. It ends because there are fewer marbles
// than holes. It looks at the unedited game, so a second call returns the same hole.
int32_t FreeHole(const TDravGame& g) {
  for (int32_t h = 3;; h = (h + 1) % RingHoles) {
    bool used = false;
    for (int32_t m = 0; m < MarbleCount; ++m)
      used |= g.Marble(m).Place == plRing && g.Marble(m).Index == h;
    if (!used) return h;
  }
}

// All cards of a position, to be moved around and written back together.
struct TCards {
  // Moving cards between these lists keeps the pack complete, each of the 52 cards once; the cases
  // about wrong cards break just that.
  std::vector<int32_t> Hand[4], Deck, Discards;

  explicit TCards(const TDravGame& g) {
    for (int32_t s = 0; s < 4; ++s) Hand[s].assign(g.Hand(s).begin(), g.Hand(s).end());
    Deck.assign(g.Deck().begin(), g.Deck().end());
    Discards.assign(g.Discards().begin(), g.Discards().end());
  }
  // The deck can be empty, and then the discards stand in for it. Callers need a card in one of
  // the two and may change the pile through the reference.
  std::vector<int32_t>& Pile() { return Deck.empty() ? Discards : Deck; }
  // Moves one card from the deck (or the discards) to the end of a hand.
  void Draw(int32_t seat) {
    Hand[seat].push_back(Pile().back());
    Pile().pop_back();
  }
  // Exchanges hand slot `slot` of `seat` with the first card elsewhere that
  // satisfies want.
  void SwapIn(int32_t seat, size_t slot, const std::function<bool(int32_t)>& want) {
    // A slot that already fits stays as it is. Otherwise two cards trade places, which keeps the
    // size of each list and the pack complete; when no card fits, nothing changes.
    if (want(Hand[seat][slot])) return;
    for (auto* v : {&Hand[0], &Hand[1], &Hand[2], &Hand[3], &Deck, &Discards})
      for (int32_t& c : *v)
        if (want(c) && &c != &Hand[seat][slot]) {
          std::swap(c, Hand[seat][slot]);
          return;
        }
  }
  TEdits Edits(TEdits more = {}) const {
    TEdits e;
    for (int32_t s = 0; s < 4; ++s) e.push_back({"hand" + std::to_string(s), List(Hand[s])});
    e.push_back({"deck", List(Deck)});
    e.push_back({"discards", List(Discards)});
    // The extra edits go last so that they override the lists above, such as a broken deck in
    // place of the good one.
    e.insert(e.end(), more.begin(), more.end());
    return e;
  }
};

bool IsSeven(int32_t c) { return CardRank(c) == 7; }
bool NotSeven(int32_t c) { return CardRank(c) != 7; }
std::string Str(int32_t v) { return std::to_string(v); }

// The seat to move holds a seven in slot 0 and at most four cards.
TCards SevenInFirstSlot(const TDravGame& g) {
  TCards c(g);
  auto& hand = c.Hand[g.Turn()];
  // With at most four cards, the slot just past the hand is at most 4. A fifth card would make it
  // 5, which is refused as a sevencard whatever the hand holds.
  while (hand.size() > 4) {
    c.Deck.push_back(hand.back());
    hand.pop_back();
  }
  c.SwapIn(g.Turn(), 0, IsSeven);
  return c;
}

// The seat to move has no cards; they went back into the deck.
TCards TurnHandEmptied(const TDravGame& g) {
  TCards c(g);
  auto& hand = c.Hand[g.Turn()];
  // The cards are moved, not dropped, so the pack stays complete and the empty hand is the one
  // thing to judge.
  c.Deck.insert(c.Deck.end(), hand.begin(), hand.end());
  hand.clear();
  return c;
}

// One row: an edit of a base text and whether the result must load. The edit is a function because
// many depend on the turn, the hands or the free holes of the base.
struct TextCase {
  const char* name;
  TBase base;
  bool loads;
  std::function<TEdits(const TDravGame&)> edit;
};

// Rows with loads set mark the allowed side of a limit, such as dealidx 6 beside 7, heavenfrom 71
// beside 72 and rng 2147483646 beside 2147483647. The text 4294967297 is 2 to the power 32, plus
// 1; cut to 32 bits it would become 1, an accepted value, so the reader has to notice the
// overflow.
const std::vector<TextCase>& TextCases() {
  using G = const TDravGame&;
  static const std::vector<TextCase> cases = {
      // version and seats
      {"version 2", bFour, false, [](G) { return TEdits{{"version", "2"}}; }},
      {"version missing", bFour, false, [](G) { return TEdits{{"version", std::nullopt}}; }},
      {"version not a number", bFour, false, [](G) { return TEdits{{"version", "one"}}; }},
      {"active with 3 values", bFour, false, [](G) { return TEdits{{"active", "1,1,1"}}; }},
      {"active with 5 values", bFour, false, [](G) { return TEdits{{"active", "1,1,1,1,1"}}; }},
      {"active not a number", bFour, false, [](G) { return TEdits{{"active", "1,1,x,1"}}; }},
      {"active empty", bFour, false, [](G) { return TEdits{{"active", ""}}; }},
      {"one active seat", bTwo, false, [](G) { return TEdits{{"active", "1,0,0,0"}}; }},
      {"seat 0 inactive", bThree, false, [](G) { return TEdits{{"active", "0,1,1,1"}}; }},
      {"teams with three active", bThree, false, [](G) { return TEdits{{"teams", "1"}}; }},
      {"high option bits are ignored", bFour, true, [](G) { return TEdits{{"opts", "-1"}}; }},

      // marbles
      {"31 marble values", bFour, false,
       [](G g) {
         std::string m = *Marbles(g, {}).second;
         return TEdits{{"marbles", m.substr(0, m.rfind(','))}};
       }},
      {"marbles not numbers", bFour, false,
       [](G g) {
         // Replaces the first number and keeps its comma, so the count is still right and only the
         // number fails to parse.
         std::string m = *Marbles(g, {}).second;
         return TEdits{{"marbles", "x" + m.substr(m.find(','))}};
       }},
      {"place 4", bFour, false, [](G g) { return TEdits{Marbles(g, {{5, 4, 0}})}; }},
      {"place -1", bFour, false, [](G g) { return TEdits{Marbles(g, {{5, -1, 1}})}; }},
      {"break slot not marble mod 4", bFour, false,
       [](G g) { return TEdits{Marbles(g, {{6, plBreak, 3}})}; }},
      {"ring hole 72", bFour, false, [](G g) { return TEdits{Marbles(g, {{0, plRing, 72}})}; }},
      {"ring hole -1", bFour, false, [](G g) { return TEdits{Marbles(g, {{0, plRing, -1}})}; }},
      {"free ring hole", bFour, true,
       [](G g) { return TEdits{Marbles(g, {{0, plRing, FreeHole(g)}})}; }},
      {"two marbles of one seat on a ring hole", bFour, false,
       [](G g) {
         const int32_t h = FreeHole(g);
         return TEdits{Marbles(g, {{0, plRing, h}, {1, plRing, h}})};
       }},
      {"two seats' marbles on a ring hole", bFour, false,
       [](G g) {
         // Marbles 0 and 13 belong to different seats: with four marbles a seat, 13 / 4 gives seat
         // 3.
         const int32_t h = FreeHole(g);
         return TEdits{Marbles(g, {{0, plRing, h}, {13, plRing, h}})};
       }},
      {"lane hole 4", bFour, false, [](G g) { return TEdits{Marbles(g, {{0, plLane, 4}})}; }},
      {"two marbles on one lane hole", bFour, false,
       [](G g) { return TEdits{Marbles(g, {{0, plLane, 1}, {3, plLane, 1}})}; }},
      {"same lane hole of two seats", bFour, true,
       [](G g) { return TEdits{Marbles(g, {{0, plLane, 1}, {4, plLane, 1}})}; }},
      {"two in heaven", bFour, false,
       [](G g) { return TEdits{Marbles(g, {{0, plHeaven, 0}, {9, plHeaven, 0}})}; }},
      {"inactive seat's marble on the ring", bTwo, false,
       [](G g) { return TEdits{Marbles(g, {{4, plRing, FreeHole(g)}})}; }},
      {"inactive seat's marble in its lane", bTwo, false,
       [](G g) { return TEdits{Marbles(g, {{13, plLane, 0}})}; }},

      // cards
      {"hand of 6", bTwo, false,
       [](G g) {
         // The cards come from the piles, so the pack is complete and only the size of the hand is
         // wrong.
         TCards c(g);
         while (c.Hand[0].size() < 6) c.Draw(0);
         return c.Edits();
       }},
      {"hand not numbers", bFour, false,
       [](G g) {
         // The seat's cards go to the deck so that only the broken list is wrong.
         TCards c(g);
         // Not the seat to move, since its empty hand would be refused for another reason.
         const int32_t s = g.Setup().NextActive(g.Turn());
         c.Deck.insert(c.Deck.end(), c.Hand[s].begin(), c.Hand[s].end());
         c.Hand[s].clear();
         return c.Edits({{"hand" + Str(s), ","}});
       }},
      {"deck not numbers", bFour, false,
       [](G g) {
         TCards c(g);
         // With the deck's cards among the discards, the pack would be complete even if the broken
         // text were read as an empty deck.
         c.Discards.insert(c.Discards.end(), c.Deck.begin(), c.Deck.end());
         c.Deck.clear();
         return c.Edits({{"deck", ","}});
       }},
      {"discards not numbers", bFour, false,
       [](G g) {
         TCards c(g);
         c.Deck.insert(c.Deck.end(), c.Discards.begin(), c.Discards.end());
         c.Discards.clear();
         return c.Edits({{"discards", "x"}});
       }},
      {"cards moved between deck and discards", bFour, true,
       [](G g) {
         TCards c(g);
         c.Deck.insert(c.Deck.end(), c.Discards.begin(), c.Discards.end());
         c.Discards.clear();
         return c.Edits();
       }},
      {"hand of an inactive seat", bTwo, false,
       [](G g) {
         TCards c(g);
         c.Draw(1);
         return c.Edits();
       }},
      {"card 52 in a hand", bTwo, false,
       [](G g) {
         TCards c(g);
         // Seat 0 takes the card if it has fewer than five, otherwise seat 2, because a sixth card
         // would bring in the hand limit.
         const int32_t s = c.Hand[0].size() < 5 ? 0 : 2;
         c.Hand[s].push_back(52);  // on top of all 52 good cards
         return c.Edits();
       }},
      {"card -1 in the deck", bFour, false,
       [](G g) {
         TCards c(g);
         c.Deck.push_back(-1);
         return c.Edits();
       }},
      {"card 52 among the discards", bFour, false,
       [](G g) {
         TCards c(g);
         c.Discards.push_back(52);
         return c.Edits();
       }},
      {"duplicate card", bFour, false,
       [](G g) {
         TCards c(g);
         c.Discards.push_back(c.Hand[g.Turn()][0]);
         return c.Edits();
       }},
      {"missing card", bFour, false,
       [](G g) {
         TCards c(g);
         c.Pile().pop_back();
         return c.Edits();
       }},
      {"one card twice, another missing", bThree, false,
       [](G g) {
         TCards c(g);
         // Overwriting keeps the total at 52, so counting the cards would not reveal it; the
         // reader has to look at each one.
         c.Hand[g.Turn()][0] = c.Pile().front();
         return c.Edits();
       }},
      {"53 cards in the deck", bFour, false,
       [](G) {
         std::vector<int32_t> v(53);
         // Gives 0 to 51 and then 52 % 52 = 0, so each number is a valid card but the list is one
         // too long.
         for (int32_t i = 0; i < 53; ++i) v[static_cast<size_t>(i)] = i % 52;
         return TEdits{{"deck", List(v)}};
       }},
      {"deck with an empty piece", bFour, false,
       [](G g) {
         TCards c(g);
         return TEdits{{"deck", List(c.Deck) + ","}};
       }},

      // whose turn
      {"dealer inactive", bTwo, false, [](G) { return TEdits{{"dealer", "1"}}; }},
      {"dealer 4", bFour, false, [](G) { return TEdits{{"dealer", "4"}}; }},
      {"dealer missing", bFour, false, [](G) { return TEdits{{"dealer", std::nullopt}}; }},
      {"dealer not a number", bFour, false, [](G) { return TEdits{{"dealer", "x"}}; }},
      {"turn inactive", bTwo, false, [](G) { return TEdits{{"turn", "3"}}; }},
      {"turn 4", bFour, false, [](G) { return TEdits{{"turn", "4"}}; }},
      {"turn -1", bFour, false, [](G) { return TEdits{{"turn", "-1"}}; }},
      {"dealidx 7", bFour, false, [](G) { return TEdits{{"dealidx", "7"}}; }},
      {"dealidx -1", bFour, false, [](G) { return TEdits{{"dealidx", "-1"}}; }},
      {"dealidx 6", bFour, true, [](G) { return TEdits{{"dealidx", "6"}}; }},

      // split seven
      {"sevenleft 7", bFour, false,
       [](G g) { return SevenInFirstSlot(g).Edits({{"sevenleft", "7"}, {"sevencard", "0"}}); }},
      {"sevenleft -1", bFour, false, [](G) { return TEdits{{"sevenleft", "-1"}}; }},
      {"sevencard 5", bFour, false, [](G) { return TEdits{{"sevencard", "5"}}; }},
      {"sevenleft on a seven in the hand", bFour, true,
       [](G g) { return SevenInFirstSlot(g).Edits({{"sevenleft", "6"}, {"sevencard", "0"}}); }},
      {"sevenleft with no seven in that slot", bFour, false,
       [](G g) {
         TCards c = SevenInFirstSlot(g);
         c.SwapIn(g.Turn(), 0, NotSeven);
         return c.Edits({{"sevenleft", "3"}, {"sevencard", "0"}});
       }},
      {"sevencard beyond the hand", bFour, false,
       [](G g) {
         TCards c = SevenInFirstSlot(g);
         // The size is the first slot past the end: four cards fill slots 0 to 3 and sevencard
         // becomes 4, a slot that a hand of five would have.
         return c.Edits(
             {{"sevenleft", "3"}, {"sevencard", Str(static_cast<int32_t>(c.Hand[g.Turn()].size()))}});
       }},

      // penalty, await and the seat to move
      {"penalty 4", bFour, false, [](G) { return TEdits{{"penalty", "4"}}; }},
      {"penalty -2", bFour, false, [](G) { return TEdits{{"penalty", "-2"}}; }},
      {"penalty on the seat to move", bFour, true,
       [](G g) { return TEdits{{"penalty", Str(g.Turn())}, {"await", "1"}}; }},
      {"await with an empty hand", bFour, false,
       [](G g) { return TurnHandEmptied(g).Edits({{"await", "1"}}); }},
      {"seat to move holds no card", bFour, false,
       [](G g) { return TurnHandEmptied(g).Edits({{"await", "0"}}); }},
      {"empty hand of a seat not to move", bFour, true,
       [](G g) {
         // The turn goes to an active seat that still has cards, since an empty hand on the seat
         // to move is refused.
         int32_t next = g.Setup().NextActive(g.Turn());
         while (g.HandCount(next) == 0) next = g.Setup().NextActive(next);
         return TurnHandEmptied(g).Edits({{"turn", Str(next)}});
       }},

      // heaven, generator, counter
      {"heavenfrom 72", bFour, false, [](G) { return TEdits{{"heavenfrom", "72"}}; }},
      {"heavenfrom -2", bFour, false, [](G) { return TEdits{{"heavenfrom", "-2"}}; }},
      {"heavenfrom 71", bFour, true, [](G) { return TEdits{{"heavenfrom", "71"}}; }},
      {"rng 0", bFour, false, [](G) { return TEdits{{"rng", "0"}}; }},
      {"rng 2147483647", bFour, false, [](G) { return TEdits{{"rng", "2147483647"}}; }},
      {"rng beyond 32 bits", bFour, false, [](G) { return TEdits{{"rng", "4294967297"}}; }},
      {"rng -5", bFour, false, [](G) { return TEdits{{"rng", "-5"}}; }},
      {"rng not a number", bFour, false, [](G) { return TEdits{{"rng", "12x"}}; }},
      {"rng missing", bFour, false, [](G) { return TEdits{{"rng", std::nullopt}}; }},
      {"rng 1", bFour, true, [](G) { return TEdits{{"rng", "1"}}; }},
      {"rng 2147483646", bFour, true, [](G) { return TEdits{{"rng", "2147483646"}}; }},
      {"plays is not checked", bFour, true, [](G) { return TEdits{{"plays", "-5"}}; }},
  };
  return cases;
}

TEST(GameText, EachDamagedTextIsRefusedAndTheGameKept) {
  // Each base must load unedited first, or the refusals below could come from the base and prove
  // nothing about the edit.
  for (TBase b : {bFour, bThree, bTwo}) {
    auto copy = MakeGame();
    ASSERT_TRUE(LoadGameText(*copy, SaveGameText(Base(b)))) << "base " << b;
  }
  // The target holds a different game, pending events and Quiet: none of it
  // may change when a load fails.
  auto target = MakeGame();
  target->NewGame(4, false, {orTen}, 31337);
  TMoveList list;
  for (int i = 0; i < 12; ++i) Step(*target, list, i);
  // Set after the steps, because a quiet game records nothing and the target needs pending events.
  target->SetQuiet(true);
  ASSERT_GT(target->EventCount(), 0);
  const std::string before = Dump(*target);

  int refused = 0;
  for (const TextCase& c : TextCases()) {
    if (c.loads) continue;
    SCOPED_TRACE(c.name);
    const std::string text = EditedText(Base(c.base), c.edit(Base(c.base)));
    // An edit that writes the value already there, or removes a key that does not exist, would
    // leave a good text and make the reader look wrong.
    ASSERT_NE(text, SaveGameText(Base(c.base))) << "the edit changed nothing";
    EXPECT_FALSE(LoadGameText(*target, text)) << text;
    // One target serves all the refused cases, so damage that builds up over several loads would
    // show too.
    EXPECT_EQ(Dump(*target), before);
    ++refused;
  }
  EXPECT_GT(refused, 50);
}

// The same edits within the limits load: the refusals above are for the
// broken value, not for the editing.
TEST(GameText, EditsWithinTheRulesLoad) {
  for (const TextCase& c : TextCases()) {
    if (!c.loads) continue;
    SCOPED_TRACE(c.name);
    const std::string text = EditedText(Base(c.base), c.edit(Base(c.base)));
    auto g = MakeGame();
    ASSERT_TRUE(LoadGameText(*g, text)) << text;
    // Loading what was loaded gives the same position again.
    const std::string again = SaveGameText(*g);
    auto h = MakeGame();
    ASSERT_TRUE(LoadGameText(*h, again));
    // Compares the two loaded games and not the edited text, since a load may normalise a value:
    // opts -1 is kept as 31.
    EXPECT_EQ(Dump(*h), Dump(*g));
  }
}

TEST(GameText, LoadedValuesAreTakenOverExactly) {
  const TDravGame& b = Base(bFour);
  auto g = MakeGame();
  ASSERT_TRUE(LoadGameText(
      *g, EditedText(b, {{"rng", "2147483646"}, {"plays", "-5"}, {"opts", "-1"}})));
  EXPECT_EQ(g->Rng().State, 2147483646);
  EXPECT_EQ(g->Plays(), -5);
  // The five rules take the five low bits, 1 + 2 + 4 + 8 + 16 = 31. In -1 all bits are set, and
  // the higher ones are dropped.
  EXPECT_EQ(OptsToInt(g->Setup().Opts()), 31);

  // A marble in heaven always sits on index 0, whatever the text says.
  std::vector<std::vector<int32_t>> out;
  // Heaven holds one marble at most, so one already there goes back to its break slot, m % 4:
  // marble 6 gets slot 2. Marble 2 is added last and so wins even if it was the one sent back.
  for (int32_t m = 0; m < 16; ++m)
    if (b.Marble(m).Place == plHeaven) out.push_back({m, plBreak, m % 4});
  out.push_back({2, plHeaven, 5});
  ASSERT_TRUE(LoadGameText(*g, EditedText(b, {Marbles(b, out), {"heavenfrom", "26"}})));
  EXPECT_EQ(g->Marble(2).Place, plHeaven);
  EXPECT_EQ(g->Marble(2).Index, 0);
  EXPECT_EQ(g->InHeaven(), 2);
  EXPECT_EQ(g->HeavenFrom(), 26);
}

TEST(GameText, TextWithoutAGameSectionIsRefused) {
  const std::string valid = SaveGameText(Base(bFour));
  auto g = MakeGame();
  // The last two texts keep all the right keys, first under a wrong section name and then with no
  // header at all, so the section itself must be what is missed.
  for (const std::string& text :
       {std::string(), std::string("garbage"), "[other]" + valid.substr(valid.find('\n')),
        valid.substr(valid.find('\n') + 1)}) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_FALSE(LoadGameText(*g, text));
  }
}

}  // namespace
