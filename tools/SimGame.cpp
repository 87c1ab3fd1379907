/*
 * Plays computer-only games, either one game with an optional trace or narration, or a run of many
 * games added up into a summary. ParseSimArgs turns the command line into a TSimOptions, and
 * RunSimGame plays one game from it, asking the computer player for an action until the game ends
 * or the limit is reached. RunSimSummary makes a changed copy of the options for each game number
 * and plays it through the same RunSimGame without output, spread over threads. The threads share
 * a counter of game numbers; each adds to its own totals, which are merged after all have been
 * joined.
 */
#include "SimGame.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iomanip>
#include <memory>
#include <ostream>
#include <sstream>
#include <string_view>
#include <thread>

#include "DravWire.h"
#include "TextIni.h"

namespace {

// A new row also needs its own branch in ParseSimArgs. Without one, a switch is refused as
// unknown, while an option with a value is accepted if the value is an integer and then has no
// effect.
struct TSimOption {
  std::string_view Name;
  std::string_view Arg;  // the value it takes; empty: a switch
};

// Every option but --help and --version; the usage text lists them and the
// reader knows which take a value from here.
constexpr TSimOption SimOptions[] = {
    {"--players", "2|3|4"},  {"--teams", "0|1"},      {"--opts", "MASK"},
    {"--seed", "S"},         {"--ai-seed", "R"},      {"--skill", "K|K0,K1,K2,K3"},
    {"--legal", ""},         {"--events", ""},        {"--max-plies", "M"},
    {"--save-at", "P"},      {"--games", "G"},        {"--narrate", ""},
    {"--jobs", "N"},         {"--rotate", ""},        {"--playouts", "P"},
    {"--verify", "FILE"},
};

// False means a switch or a name not in the table. ParseSimArgs has dealt with the switches before
// it asks, so there false means an unknown argument.
bool TakesValue(std::string_view name) {
  for (const TSimOption& o : SimOptions)
    if (o.Name == name) return !o.Arg.empty();
  return false;
}

// Seat names for narration: every seat is a computer here, so none is "You".
constexpr const char* SeatNames[SeatCount] = {"South", "West", "North", "East"};

// One value goes to all seats, so "2" becomes 2,2,2,2; "0,1,2,1" sets the seats one by one. Two or
// three values, more than four, an empty piece or empty text are refused. The skills are written
// after every check has passed, so a refusal leaves them as they were.
bool ParseSkills(const std::string& text, TSkill (&skills)[SeatCount]) {
  std::vector<int32_t> values;
  std::stringstream ss(text);
  std::string piece;
  while (std::getline(ss, piece, ',')) {
    int32_t v = 0;
    if (!StrToIntStrict(piece, v) || v < skEasy || v > skExpert) return false;
    values.push_back(v);
  }
  // getline gives no last empty piece after a trailing comma, so without this test "0,1,2,1,"
  // would pass as four values.
  if (!text.empty() && text.back() == ',') return false;
  if (values.size() == 1) values.assign(SeatCount, values[0]);
  if (values.size() != size_t{SeatCount}) return false;
  for (int i = 0; i < SeatCount; ++i) skills[i] = static_cast<TSkill>(values[static_cast<size_t>(i)]);
  return true;
}

// Prints the events without removing them; the caller clears them, or the next call would print
// them again.
void PrintEvents(const TDravGame& g, std::ostream& out) {
  for (int32_t i = 0; i < g.EventCount(); ++i) {
    const TEvent e = g.GetEvent(i);
    out << "ev " << e.Kind << ' ' << e.Seat << ' ' << e.Marble << ' ' << e.FromPlace << ' '
        << e.FromIndex << ' ' << e.ToPlace << ' ' << e.ToIndex << ' ' << e.Value << '\n';
  }
}

// "its marble 2" for the acting seat's own marble, "North's marble 2" otherwise.
std::string MarbleWord(int32_t marble, int32_t seat) {
  const std::string owner = OwnerOf(marble) == seat ? "its" : std::string(SeatNames[OwnerOf(marble)]) + "'s";
  // Slots count from 0, but the reader sees marbles counted from 1.
  return owner + " marble " + std::to_string(BreakSlot(marble) + 1);
}

// Lane holes are shown counted from 1, ring holes by their index as it is. The break area and
// heaven ignore the index.
std::string PlaceWord(TPlace place, int32_t index) {
  switch (place) {
    case plBreak: return "the break area";
    case plRing: return "hole " + std::to_string(index);
    case plLane: return "lane hole " + std::to_string(index + 1);
    case plHeaven: return "heaven";
  }
  return "?";
}

// What Value holds depends on the kind of event: the number of cards for a deal, the other marble
// for a swap, the card for a discard.
void NarrateEvents(const TDravGame& g, std::ostream& out) {
  for (int32_t i = 0; i < g.EventCount(); ++i) {
    const TEvent e = g.GetEvent(i);
    // The mask keeps the index within the four names whatever the seat holds; -1, for example,
    // would read as 3.
    const std::string who = SeatNames[e.Seat & 3];
    switch (e.Kind) {
      case evDeal: out << who << " deals " << e.Value << " cards each.\n"; break;
      case evReshuffle: out << "The discards are shuffled into a new deck.\n"; break;
      case evStart: out << who << " brings out " << MarbleWord(e.Marble, e.Seat) << ".\n"; break;
      case evMove:
        out << who << " moves " << MarbleWord(e.Marble, e.Seat) << " from "
            << PlaceWord(e.FromPlace, e.FromIndex) << " to " << PlaceWord(e.ToPlace, e.ToIndex)
            << ".\n";
        break;
      case evCatch: out << who << " catches " << MarbleWord(e.Marble, e.Seat) << ".\n"; break;
      case evSwap:
        out << who << " swaps " << MarbleWord(e.Marble, e.Seat) << " with " << MarbleWord(e.Value, e.Seat)
            << ".\n";
        break;
      case evNoMove: out << who << " cannot play any card.\n"; break;
      case evDiscard: out << who << " discards the " << CardName(e.Value) << ".\n"; break;
      case evPenalty: out << who << " must discard and miss the turn.\n"; break;
      case evWin: out << who << (g.Setup().Teams() ? " and partner win!\n" : " wins!\n"); break;
    }
  }
}

}  // namespace

std::string SimUsage() {
  constexpr size_t Indent = 18, Width = 78;
  std::string t = "usage: vaskel-sim";
  size_t lineStart = 0;
  for (const TSimOption& o : SimOptions) {
    const std::string item = "[" + std::string(o.Name) + (o.Arg.empty() ? "" : " " + std::string(o.Arg)) + "]";
    // The 1 is the space before the item. A line of exactly 78 characters still fits; one more
    // starts a new line.
    if (t.size() - lineStart + 1 + item.size() > Width) {
      t += "\n";
      lineStart = t.size();
      // The 17 spaces are as long as "usage: vaskel-sim", and the space put before each item makes
      // 18, so items on later lines start under the first one.
      t += std::string(Indent - 1, ' ');
    }
    t += " " + item;
  }
  return t + "\n"
         "       vaskel-sim -h | --help | --version\n"
         "Plays computer-only games; --teams 1 (partners 0+2 against 1+3) needs\n"
         "--players 4. MASK: 1 four back, 2 five moves an opponent,\n"
         "4 split seven, 8 ten penalty, 16 sweeping king. Skill 0 easy, 1 normal,\n"
         "2 expert (P playouts per decision, default " +
         std::to_string(ExpertPlayouts) +
         ").\n"
         "--games G plays G games from consecutive seeds and prints the wins per\n"
         "seat and per skill; --rotate moves the skills one active seat on from\n"
         "game to game; --jobs N plays them on N threads with the same results.\n"
         "--verify FILE checks a game record move by move against its checksums\n"
         "and prints \"ok:\" and what it holds, or \"refused:\" and why (exit 1).\n";
}

// Returns an empty string on success, otherwise the message for the first error. Options read
// before the error have already been stored in o by then. When an option is repeated, the last
// value counts.
std::string ParseSimArgs(const std::vector<std::string>& args, TSimOptions& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--legal") { o.Legal = true; continue; }
    if (a == "--events") { o.Events = true; continue; }
    if (a == "--narrate") { o.Narrate = true; continue; }
    if (a == "--rotate") { o.Rotate = true; continue; }
    if (!TakesValue(a)) return "unknown argument: " + a;
    if (i + 1 >= args.size()) return a + " needs a value";
    // Stepping i past the value keeps it from being read as an option itself. In "--seed --legal"
    // the second word is therefore taken as the seed and refused as not an integer.
    const std::string& v = args[++i];
    if (a == "--verify") {
      o.Verify = v;
      continue;
    }
    if (a == "--skill") {
      if (!ParseSkills(v, o.Skills)) return "--skill takes 0, 1, 2 or four comma-separated values of them";
      continue;
    }
    int32_t n = 0;
    if (!StrToIntStrict(v, n)) return a + " takes an integer, not '" + v + "'";
    if (a == "--players") {
      if (n < 2 || n > 4) return "--players takes 2, 3 or 4";
      o.Players = n;
    } else if (a == "--teams") {
      if (n != 0 && n != 1) return "--teams takes 0 or 1";
      o.Teams = n == 1;
    } else if (a == "--opts") {
      if (n < 0 || n > static_cast<int32_t>(AllOptRulesMask))
        return "--opts takes a mask from 0 to " + std::to_string(AllOptRulesMask);
      o.OptsMask = n;
    } else if (a == "--seed") {
      o.Seed = n;
    } else if (a == "--ai-seed") {
      o.AiSeed = n;
    } else if (a == "--max-plies") {
      // RunSimGame reads a negative limit as no limit at all; 0 is a real limit and plays no
      // action.
      if (n < 0) return "--max-plies takes a number of actions >= 0";
      o.MaxPlies = n;
    } else if (a == "--save-at") {
      if (n < 0) return "--save-at takes an action number >= 0";
      o.SaveAt = n;
    } else if (a == "--games") {
      if (n < 1) return "--games takes a number of games >= 1";
      o.Games = n;
    } else if (a == "--jobs") {
      if (n < 1 || n > 256) return "--jobs takes a number of threads from 1 to 256";
      o.Jobs = n;
    } else if (a == "--playouts") {
      if (n < 1) return "--playouts takes a number of playouts >= 1";
      o.Playouts = n;
    }
  }
  // Checked after all arguments are read, so that --teams 1 may come before --players 4.
  if (o.Teams && o.Players != 4) return "--teams 1 needs --players 4";
  return "";
}

// Condenses the legal moves into one number for the trace, so that two runs can be compared
// without printing each move. The eight fields are mixed move by move in list order, and the low
// 32 bits of the result are kept. An empty list gives the start value cut down in the same way.
int32_t MoveListHash(const TMoveList& list) {
  int64_t h = ChecksumStart;
  for (const TMove& m : list)
    for (int32_t v : {m.CardIdx, m.Rank, static_cast<int32_t>(m.Kind), m.Marble, m.Steps,
                      static_cast<int32_t>(m.ToPlace), m.ToIndex, m.Other})
      h = ChecksumMix(h, v);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(h)));
}

// With a null out the game is played silently. Otherwise out gets either the narration or the
// trace, not both, and Events and Legal count only in the trace. Seed goes to the game and AiSeed
// to a generator of its own, from which the computer players of all seats draw.
TSimResult RunSimGame(const TSimOptions& o, std::ostream* out) {
  auto game = std::make_unique<TDravGame>();
  TDravGame& g = *game;
  g.NewGame(o.Players, o.Teams, IntToOpts(o.OptsMask), o.Seed);
  TRng ai;
  RngSeed(ai, o.AiSeed);
  const bool trace = out && !o.Narrate;
  // Clears the events even when nothing is printed, so that each call shows just what happened
  // since the one before. The first call, ahead of the loop, covers what NewGame reported.
  const auto showEvents = [&] {
    if (out && o.Narrate) NarrateEvents(g, *out);
    if (trace && o.Events) PrintEvents(g, *out);
    g.ClearEvents();
  };
  if (trace) *out << "start " << g.Checksum() << '\n';
  showEvents();

  TMoveList legal;
  TSimResult r;
  while (!g.Over() && (o.MaxPlies < 0 || r.Actions < o.MaxPlies)) {
    const int32_t seat = g.Turn();
    if (trace && o.Legal) {
      g.LegalMoves(seat, legal);
      *out << "legal " << legal.Count << ' ' << MoveListHash(legal) << '\n';
    }
    TWireMove wire;
    const bool expert = o.Skills[seat] == skExpert;
    TExpertLimits limits;
    limits.Playouts = o.Playouts;
    // A discard that the game waits for is an action of its own: it has its own trace line and
    // counts towards MaxPlies just like a move.
    if (g.Await()) {
      const int32_t slot = expert ? ExpertChooseDiscard(g, ai, limits) : ChooseDiscard(g, ai);
      wire = WireDiscard(slot);
      g.Discard(slot);
    } else {
      const TMove mv = expert ? ExpertChooseMove(g, ai, limits) : ChooseMove(g, ai, o.Skills[seat]);
      // Leaving the loop here reports the game as not over, the same as one that ran into the
      // limit.
      if (mv.CardIdx < 0) break;  // cannot happen in a settled position
      // The card is named before the move is played, while CardIdx still refers to the hand the
      // move was chosen from.
      if (out && o.Narrate)
        *out << SeatNames[seat] << " plays the " << CardName(g.HandCard(seat, mv.CardIdx)) << ".\n";
      wire = WireFromMove(mv);
      g.PlayMove(mv);
    }
    // The number is that of the action just made, counted from 0, and the checksum is taken after
    // it.
    if (trace)
      *out << r.Actions << ' ' << seat << ' ' << WireText(wire) << ' ' << g.Checksum() << '\n';
    showEvents();
    // Actions has not been raised yet, so --save-at 0 writes the game as it stands after the first
    // action. The prefix marks each line of the save within the trace.
    if (trace && r.Actions == o.SaveAt) {
      std::istringstream lines(SaveGameText(g));
      for (std::string line; std::getline(lines, line);) *out << "save| " << line << '\n';
    }
    ++r.Actions;
  }
  r.Over = g.Over();
  // Winner is -1 for an unfinished game, so Over must be tested before it is used as an index.
  r.Winner = g.Over() ? g.Winner() : -1;
  if (trace) {
    if (g.Over())
      *out << "over " << g.Winner() << '\n';
    else
      *out << "limit\n";
  }
  return r;
}

// Without Rotate the skills are copied unchanged. The array filled must not be opts.Skills itself,
// because the rotation reads the original values while it writes.
void SummarySkills(const TSimOptions& opts, int32_t game, TSkill (&skills)[SeatCount]) {
  std::copy(std::begin(opts.Skills), std::end(opts.Skills), skills);
  if (!opts.Rotate) return;
  int32_t seats[SeatCount];
  int32_t n = 0;
  for (int32_t s = 0; s < SeatCount; ++s)
    if (IsActiveSeat(opts.Players, s)) seats[n++] = s;
  // The skill of the j-th active seat goes to the one game places further on, wrapping at n. With
  // four players and skills 0,1,2,1, game 1 gives 1,0,1,2, and game 4 is back at the start.
  // Inactive seats keep the skill copied above.
  for (int32_t j = 0; j < n; ++j) skills[seats[(j + game) % n]] = opts.Skills[seats[j]];
}

namespace {

// The skills are kept with the result because rotation changes them from game to game, and a win
// must be credited to the skill that sat there.
struct TSummaryGame {
  TSimResult Result;
  TSkill Skills[SeatCount];
};

TSummaryGame PlaySummaryGame(const TSimOptions& opts, int32_t i) {
  TSummaryGame r;
  TSimOptions one = opts;
  // Game i is the same as a single run with --seed S+i --ai-seed R+i.
  one.Seed = static_cast<int32_t>(static_cast<uint32_t>(opts.Seed) + static_cast<uint32_t>(i));
  // Both seeds are added as unsigned numbers, so they wrap round instead of overflowing:
  // 2147483647 in game 0 is followed by -2147483648 in game 1.
  one.AiSeed = static_cast<int32_t>(static_cast<uint32_t>(opts.AiSeed) + static_cast<uint32_t>(i));
  SummarySkills(opts, i, one.Skills);
  std::copy(std::begin(one.Skills), std::end(one.Skills), r.Skills);
  r.Result = RunSimGame(one, nullptr);
  return r;
}

// What a summary reports, added up game by game: nothing is kept per game,
// so the number of games costs time only, never memory.
// Teams count only with four players.
bool SummaryTeams(const TSimOptions& opts) { return opts.Teams && opts.Players == 4; }

// Wins counts by winning seat, SkillWins by skill. The zeros matter: each thread adds to a fresh
// object, and one that got no game must change nothing when merged.
struct TSummaryTotals {
  int64_t Wins[SeatCount] = {0, 0, 0, 0};
  int64_t SkillWins[3] = {0, 0, 0};
  bool SkillPlays[3] = {false, false, false};
  int64_t Unfinished = 0, Actions = 0, MaxActions = 0;

  void Add(const TSimOptions& opts, const TSummaryGame& game) {
    const TSimResult& r = game.Result;
    // Flags rather than counts, so a skill wins at most once per game. A winning team of two
    // experts adds 1 to skill 2; a team of skills 1 and 2 adds 1 to each, so the skill wins may
    // sum to more than the games.
    bool won[3] = {false, false, false};
    for (int32_t s = 0; s < SeatCount; ++s) {
      if (!IsActiveSeat(opts.Players, s)) continue;
      SkillPlays[game.Skills[s]] = true;
      // A side wins together: a team's win counts for the skills of both.
      if (r.Over && (s == r.Winner || (SummaryTeams(opts) && s == PartnerOf(r.Winner)))) won[game.Skills[s]] = true;
    }
    for (int32_t k = 0; k < 3; ++k) SkillWins[k] += won[k];
    if (r.Over)
      ++Wins[r.Winner];
    else
      ++Unfinished;
    Actions += r.Actions;
    MaxActions = std::max(MaxActions, r.Actions);
  }

  // Every total is a sum, a maximum or an "any", so the order in which the
  // threads' totals are merged does not matter.
  void Merge(const TSummaryTotals& o) {
    for (int32_t s = 0; s < SeatCount; ++s) Wins[s] += o.Wins[s];
    for (int32_t k = 0; k < 3; ++k) {
      SkillWins[k] += o.SkillWins[k];
      SkillPlays[k] = SkillPlays[k] || o.SkillPlays[k];
    }
    Unfinished += o.Unfinished;
    Actions += o.Actions;
    MaxActions = std::max(MaxActions, o.MaxActions);
  }
};

// Every game of the summary: each thread takes the next number still to
// play and adds the game to totals of its own.
TSummaryTotals PlaySummaryGames(const TSimOptions& opts) {
  // 64 bits: every thread takes one number past the last game, which must
  // not wrap round to a negative one when the last game is INT32_MAX - 1.
  std::atomic<int64_t> next{0};
  const auto work = [&](TSummaryTotals& totals) {
    // fetch_add hands each number to one thread only. A thread stops when the number it gets is
    // past the last game.
    for (int64_t i; (i = next.fetch_add(1)) < opts.Games;)
      totals.Add(opts, PlaySummaryGame(opts, static_cast<int32_t>(i)));
  };
  // There are never more threads than games, and the calling thread is one of them: 8 jobs for 3
  // games start two new threads. Jobs and Games must be at least 1, since totals[0] is used below.
  const int32_t threadCount = std::min(opts.Jobs, opts.Games);
  // Sized once before any thread starts, because growing it would move the elements the threads
  // hold references to.
  std::vector<TSummaryTotals> totals(static_cast<size_t>(threadCount));
  std::vector<std::thread> threads;
  for (int32_t t = 1; t < threadCount; ++t) threads.emplace_back(work, std::ref(totals[static_cast<size_t>(t)]));
  work(totals[0]);
  // The totals may be read only after the join, when no thread writes to them any more.
  for (std::thread& t : threads) t.join();
  for (int32_t t = 1; t < threadCount; ++t) totals[0].Merge(totals[static_cast<size_t>(t)]);
  return totals[0];
}

// Wilson score interval of a rate of wins out of n at 95 %.
void WriteRate(std::ostream& out, int64_t wins, int64_t n) {
  // n must be above 0. For 50 wins out of 100, p is 0.5, d about 1.038 and half about 0.096, which
  // prints 50.0% and the interval 40.4%-59.6%. With no wins out of 10 the interval still reaches
  // up to 27.8%, where a plain p-based error would be zero.
  const double z = 1.96, p = static_cast<double>(wins) / static_cast<double>(n);
  const double d = 1 + z * z / static_cast<double>(n);
  const double centre = (p + z * z / (2.0 * static_cast<double>(n))) / d;
  const double half =
      z * std::sqrt(p * (1 - p) / static_cast<double>(n) + z * z / (4.0 * static_cast<double>(n) * static_cast<double>(n))) / d;
  out << std::fixed << std::setprecision(1) << ' ' << 100 * p << "% ci95 " << 100 * (centre - half) << "%-"
      << 100 * (centre + half) << '%';
}

}  // namespace

void RunSimSummary(const TSimOptions& opts, std::ostream& out) {
  const auto t0 = std::chrono::steady_clock::now();
  const TSummaryTotals t = PlaySummaryGames(opts);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  out << "games " << opts.Games << '\n';
  if (SummaryTeams(opts)) {
    out << "wins team 0+2 " << t.Wins[0] << '\n' << "wins team 1+3 " << t.Wins[1] << '\n';
  } else {
    for (int32_t s = 0; s < SeatCount; ++s)
      if (IsActiveSeat(opts.Players, s)) out << "wins seat " << s << ' ' << t.Wins[s] << '\n';
  }
  for (int32_t k = 0; k < 3; ++k) {
    // A skill that sat at no active seat is left out, so that it does not appear as one that lost
    // every game.
    if (!t.SkillPlays[k]) continue;
    out << "wins skill " << k << ' ' << t.SkillWins[k];
    // The rate is out of all games, so unfinished ones lower it for every skill.
    WriteRate(out, t.SkillWins[k], opts.Games);
    out << '\n';
  }
  if (t.Unfinished) out << "unfinished " << t.Unfinished << '\n';
  out << std::fixed << std::setprecision(1);
  out << "actions mean " << static_cast<double>(t.Actions) / opts.Games << " max " << t.MaxActions
      << '\n';
  // Fixed notation is still set from above, so precision 0 prints a whole number. The test guards
  // against dividing by a measured time of zero.
  out << std::setprecision(0) << "games per second " << (secs > 0 ? opts.Games / secs : 0.0)
      << '\n';
}
