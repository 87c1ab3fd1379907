#include "Drav.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

// ============================================================ scratch games

namespace {

// Split-seven checks and the computer player try moves on copies of the
// game. The copies nest (a copy's turn settles, which checks a seven, which
// copies again), so they come from a per-thread stack that grows once and is
// then reused: no heap traffic per search node.
struct TScratchLevel {
  TDravGame Game;
  TMoveList List;
};

class TScratchStack {
public:
  TScratchLevel& Push() {
    if (FDepth == FLevels.size()) FLevels.push_back(std::make_unique<TScratchLevel>());
    return *FLevels[FDepth++];
  }
  void Pop() { --FDepth; }

private:
  std::vector<std::unique_ptr<TScratchLevel>> FLevels;
  size_t FDepth = 0;
};

thread_local TScratchStack ScratchStack;

class TScratch {
public:
  TScratch() : FLevel(ScratchStack.Push()) {}
  ~TScratch() { ScratchStack.Pop(); }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;

  TDravGame& Game() { return FLevel.Game; }
  TMoveList& List() { return FLevel.List; }

  // A quiet copy of the game: records no events.
  TDravGame& CopyOf(const TDravGame& g) {
    FLevel.Game.AssignQuiet(g);
    return FLevel.Game;
  }

private:
  TScratchLevel& FLevel;
};

constexpr std::array<const char*, 13> RankNames = {
    "Ace", "2", "3", "4", "5", "6", "7", "8", "9", "10", "Jack", "Queen", "King"};
constexpr std::array<const char*, 4> SuitNames = {"Clubs", "Diamonds", "Hearts", "Spades"};
constexpr std::array<const char*, 4> SeatWords = {"You", "West", "North", "East"};
constexpr std::array<const char*, 9> KindWords = {
    "start", "ring", "lane-in", "lane", "back", "swap", "to-heaven", "from-heaven", "opp5"};
constexpr std::array<const char*, OptRuleCount> RuleTexts = {
    "4 moves back", "5 moves an opponent", "7 can be split",
    "10 makes the next player discard", "King catches all in its path"};

constexpr std::array<const char*, 49> RulesText = {
    "# Goal",
    "Bring all four of your marbles once round the board and into your home lane. The first "
    "player to do it wins. In teams of two (four players) it is the first team to get all "
    "eight home.",
    "",
    "# The board",
    "- Your marbles start in your break area. Your starting space is the hole at the end of "
    "your arm of the board, in your colour.",
    "- The marbles go clockwise. After one full round, a marble turns into your home lane (the "
    "four holes in the middle of your arm), and must stop exactly on a free hole there. It "
    "cannot jump over another marble in the lane.",
    "- A marble that is too far from the lane for the card carries on round the board again.",
    "",
    "# Playing",
    "Everyone is dealt five cards, then rounds of four until the deck is used up; the same "
    "player deals all of them, and then the deal passes to the left. On your turn play one "
    "card and move as it says. If no card in your hand can be played, you must discard one "
    "card of your choice and keep the rest for your next turn.",
    "",
    "# The cards",
    "- Ace: bring a marble out onto your starting space, or move one space.",
    "- King: bring a marble out, or move 13 spaces.",
    "- Queen: 12 spaces.",
    "- Jack: 11 spaces, or swap places with any opponent marble on the ring.",
    "- 2 to 10: that many spaces.",
    "",
    "# Catching and leaping",
    "- You may leap over any marbles, yours or the opponents, but you cannot land on one of "
    "yours.",
    "- Landing on an opponent marble catches it: it goes back to its break area.",
    "- A marble on its owner starting space, or in a home lane, is untouchable: it cannot be "
    "caught, passed or swapped. A marble waiting on its starting space blocks the way for "
    "everyone else.",
    "",
    "# Shortcut through heaven",
    "The hole marked with a gold triangle on each side of the middle is the eighth space of "
    "that side. A marble sitting on one can jump into heaven (the middle hole) with an Ace, a "
    "10 or a King. A marble in heaven can leave for any other eighth space, again with an Ace, "
    "a 10 or a King. A marble that comes into heaven catches the one already there.",
    "",
    "# Teams",
    "With four players you can play two against two, partners facing each other. When you "
    "have all your marbles home you play your cards for your partner.",
    "",
    "# Optional rules",
    "Choose them on the new game screen. They are all off to begin with.",
    "- A 4 must move a marble four spaces backwards.",
    "- A 5 must move an opponent marble five spaces forward.",
    "- A 7 can be split between your marbles (for example 4 and 3).",
    "- A 10 makes the player on your left discard a card and lose the turn.",
    "- A King catches every opponent marble on its way.",
    "",
    "# Playing it here",
    "- Click a card, click one of your marbles that lights up, then click where it goes. If "
    "only one marble can move it is picked for you.",
    "- The Hint button shows a move the computer would play.",
    "- Keys: 1 to 5 pick a card; Tab, Shift+Tab and the arrows move the focus ring over the "
    "marbles and spots (or the buttons of a menu), Space or Enter plays or presses what it "
    "rings, Space plays a hint; H hint, N new game, R rules, M sound, S swap where a Jack and a "
    "move end on the same spot, Enter starts a game from the menu; online C chat (or Enter), "
    "T types in it; Esc deselect or back; Home, End, Page Up and Page Down scroll "
    "these rules; Ctrl+Q quits.",
    "",
    "# Where the box is silent",
    "These are the choices this version makes where the printed rules do not say; each is "
    "easy to change.",
    "- The lane is entered from the hole just before your starting space.",
    "- A marble on your own starting space does not block your own marbles on their way home.",
    "- A Jack cannot swap marbles that are in heaven or in a lane. A marble standing on your "
    "own starting space can swap: the opponent marble then stands there, unprotected.",
    "- You cannot catch your partner, or land on your own marbles.",
    "- With nothing playable you discard one card of your choice and keep the rest.",
};

constexpr int64_t RngModulus = 2147483647;
constexpr int64_t ChecksumModulus = 2147483629;

bool IsHeavenCard(int32_t rank) { return rank == 1 || rank == 10 || rank == 13; }

TMove MakeMove(int32_t slot, int32_t rank, TMoveKind kind, int32_t marble, int32_t steps,
               TPlace place, int32_t index, int32_t other = -1) {
  return TMove{slot, rank, kind, marble, steps, place, index, other};
}

}  // namespace

// =========================================================== pure functions

bool SameMove(const TMove& a, const TMove& b) {
  return a.CardIdx == b.CardIdx && a.Kind == b.Kind && a.Marble == b.Marble &&
         a.Steps == b.Steps && a.ToPlace == b.ToPlace && a.ToIndex == b.ToIndex &&
         a.Other == b.Other;
}

void TMoveList::Grow() { Items.resize(Items.size() * 2 + 16); }

TPt Rotate(int32_t x, int32_t y, int32_t seat) {
  const int turns = ((seat + 2) % 4 + 4) % 4;
  for (int i = 0; i < turns; ++i) {
    const int32_t nx = -y;
    y = x;
    x = nx;
  }
  return TPt{x, y};
}

TPt RingPoint(int32_t hole) {
  const int32_t b = (NormHole(hole) + 9) % RingHoles;
  const int32_t arm = b / 18;
  const int32_t c = b % 18;
  if (c <= 5) return Rotate(-100, -150 - 50 * c, arm);
  if (c <= 10) return Rotate(50 * (c - 8), -450, arm);
  return Rotate(100, 50 * c - 950, arm);
}

TPt LanePoint(int32_t seat, int32_t laneHole) { return Rotate(0, 50 * laneHole - 400, seat); }

TPt BreakPoint(int32_t seat, int32_t slot) {
  return Rotate(360 + 50 * (slot % 2), -360 - 50 * (slot / 2), seat);
}

TPt HeavenPoint() { return TPt{0, 0}; }
TPt SeatPoint(int32_t seat) { return Rotate(265, -265, seat); }

int32_t CardSuit(int32_t card) { return card / 13; }
int32_t CardRank(int32_t card) { return card % 13 + 1; }
int32_t CardSteps(int32_t card) { return CardRank(card); }

std::string CardName(int32_t card) {
  if (card < 0 || card > 51) return "?";
  return std::string(RankNames[static_cast<size_t>(CardRank(card) - 1)]) + " of " +
         SuitNames[static_cast<size_t>(CardSuit(card))];
}

std::string SeatWord(int32_t seat) {
  return seat >= 0 && seat < 4 ? SeatWords[static_cast<size_t>(seat)] : "";
}

std::string RuleShortText(TOptRule rule) {
  return rule >= 0 && rule < OptRuleCount ? RuleTexts[static_cast<size_t>(rule)] : "";
}

int32_t RulesLineCount() { return static_cast<int32_t>(RulesText.size()); }

std::string RulesLine(int32_t i) {
  return i >= 0 && i < RulesLineCount() ? RulesText[static_cast<size_t>(i)] : "";
}

std::string MoveText(const TMove& m) {
  const bool known = m.Kind >= 0 && m.Kind < static_cast<int32_t>(KindWords.size());
  std::string s = known ? KindWords[static_cast<size_t>(m.Kind)] : "?";
  s += " marble " + std::to_string(m.Marble) + " card#" + std::to_string(m.CardIdx) +
       " steps " + std::to_string(m.Steps) + " to " + std::to_string(static_cast<int>(m.ToPlace)) +
       ":" + std::to_string(m.ToIndex);
  if (m.Other >= 0) s += " with " + std::to_string(m.Other);
  return s;
}

void RngSeed(TRng& r, int32_t seed) {
  r.State = std::llabs(static_cast<int64_t>(seed)) % RngModulus;
  if (r.State == 0) r.State = 1;
  RngNext(r, 2);
  RngNext(r, 2);
}

int32_t RngNext(TRng& r, int32_t n) {
  r.State = r.State * 48271 % RngModulus;
  if (r.State < 0) r.State += RngModulus;  // only reachable from a corrupt state
  return static_cast<int32_t>((r.State - 1) % n);
}

int64_t ChecksumMix(int64_t h, int64_t v) { return (h * 131 + v + 7) % ChecksumModulus; }

int32_t CardsPerDeal(int32_t players, int32_t dealIdx) {
  static constexpr int32_t Two[] = {5, 5, 4, 4, 4, 4};
  static constexpr int32_t Three[] = {5, 4, 4, 4};
  static constexpr int32_t Four[] = {5, 4, 4};
  if (dealIdx < 0) return 0;
  const auto pick = [dealIdx](const auto& table) {
    return dealIdx < static_cast<int32_t>(std::size(table)) ? table[dealIdx] : 0;
  };
  if (players == 2) return pick(Two);
  if (players == 3) return pick(Three);
  return pick(Four);
}

// ================================================================ the game

TDravGame::TDravGame() {
  std::fill(std::begin(Ring), std::end(Ring), 0);
  for (auto& l : Lane) std::fill(std::begin(l), std::end(l), 0);
  Heaven = -1;
  Teams = false;
  std::fill(std::begin(Active), std::end(Active), false);
  for (auto& h : Hands) std::fill(std::begin(h), std::end(h), 0);
  std::fill(std::begin(HandCount), std::end(HandCount), 0);
  std::fill(std::begin(Deck), std::end(Deck), 0);
  std::fill(std::begin(Discards), std::end(Discards), 0);
  DeckCount = DiscardCount = 0;
  Dealer = Turn = DealIdx = 0;
  Over = false;
  Winner = 0;
  SevenLeft = SevenCard = 0;
  Penalty = -1;
  Await = false;
  HeavenFrom = -1;
  Quiet = false;
  Plays = 0;
  EventCount = 0;
}

void TDravGame::Assign(const TDravGame& o) {
  if (&o == this) return;
  Opts = o.Opts;
  Teams = o.Teams;
  std::copy(std::begin(o.Active), std::end(o.Active), Active);
  std::copy(&o.Hands[0][0], &o.Hands[0][0] + 20, &Hands[0][0]);
  std::copy(std::begin(o.HandCount), std::end(o.HandCount), HandCount);
  std::copy(std::begin(o.Marbles), std::end(o.Marbles), Marbles);
  std::copy(std::begin(o.Deck), std::end(o.Deck), Deck);
  DeckCount = o.DeckCount;
  std::copy(std::begin(o.Discards), std::end(o.Discards), Discards);
  DiscardCount = o.DiscardCount;
  Dealer = o.Dealer;
  Turn = o.Turn;
  DealIdx = o.DealIdx;
  Over = o.Over;
  Winner = o.Winner;
  SevenLeft = o.SevenLeft;
  SevenCard = o.SevenCard;
  Penalty = o.Penalty;
  Await = o.Await;
  HeavenFrom = o.HeavenFrom;
  Rng = o.Rng;
  Plays = o.Plays;
  EventCount = 0;
  RebuildOccupancy();
}

void TDravGame::AssignQuiet(const TDravGame& o) {
  static_assert(std::is_standard_layout_v<TDravGame>);
  static_assert(offsetof(TDravGame, EventCount) > offsetof(TDravGame, Plays));
  // One block copy of everything before the events: the same position as
  // Assign, occupancy included, since the source keeps it consistent.
  if (&o != this) std::memcpy(static_cast<void*>(this), &o, offsetof(TDravGame, EventCount));
  Quiet = true;
  EventCount = 0;
}

void TDravGame::RebuildOccupancy() {
  std::fill(std::begin(Ring), std::end(Ring), -1);
  for (auto& l : Lane) std::fill(std::begin(l), std::end(l), -1);
  Heaven = -1;
  for (int32_t m = 0; m < 16; ++m) {
    const TMarble& mb = Marbles[m];
    switch (mb.Place) {
      case plRing: Ring[NormHole(mb.Index)] = m; break;
      case plLane: Lane[OwnerOf(m)][mb.Index & 3] = m; break;
      case plHeaven: Heaven = m; break;
      case plBreak: break;
    }
  }
}

int32_t TDravGame::ActiveCount() const {
  return static_cast<int32_t>(std::count(std::begin(Active), std::end(Active), true));
}

int32_t TDravGame::NextActive(int32_t seat) const {
  for (int32_t k = 1; k <= 4; ++k) {
    const int32_t s = (seat + k) % 4;
    if (Active[s]) return s;
  }
  return seat;
}

int32_t TDravGame::HomeCount(int32_t seat) const {
  int32_t n = 0;
  for (int32_t m = 4 * seat; m < 4 * seat + 4; ++m) n += Marbles[m].Place == plLane;
  return n;
}

bool TDravGame::AllHome(int32_t seat) const { return HomeCount(seat) == 4; }

bool TDravGame::CanControl(int32_t seat, int32_t marble) const {
  return (ControlledMarbles(seat) >> marble) & 1u;
}

uint32_t TDravGame::ControlledMarbles(int32_t seat) const {
  const int32_t owner = Teams && AllHome(seat) ? PartnerOf(seat) : seat;
  return 0xFu << (4 * owner);
}

// ================================================================== moves

bool TDravGame::PathBlocked(int32_t from, int32_t count, int32_t dir) const {
  // Only a marble waiting on its own starting hole is untouchable on the
  // ring, so the four starting holes are all that need looking at.
  for (int32_t seat = 0; seat < 4; ++seat) {
    const int32_t start = StartHole(seat);
    const int32_t m = Ring[start];
    if (m < 0 || OwnerOf(m) != seat) continue;
    const int32_t dist = dir > 0 ? RingDist(from, start) : RingDist(start, from);
    if (dist >= 1 && dist <= count) return true;
  }
  return false;
}

bool TDravGame::CanLand(int32_t from, int32_t count, int32_t dir, int32_t seat) const {
  if (PathBlocked(from, count, dir)) return false;
  const int32_t m = Ring[NormHole(from + dir * count)];
  return m < 0 || !SameTeam(seat, OwnerOf(m));
}

void TDravGame::StepMoves(int32_t seat, int32_t slot, int32_t rank, int32_t marble,
                          int32_t steps, TMoveList& list) const {
  const int32_t i = Marbles[marble].Index;
  const int32_t owner = OwnerOf(marble);
  switch (Marbles[marble].Place) {
    case plRing: {
      if (CanLand(i, steps, +1, seat))
        list.Add(MakeMove(slot, rank, mkRing, marble, steps, plRing, NormHole(i + steps)));
      const int32_t d = RingDist(i, LaneEntryHole(owner));
      if (steps <= d) break;
      const int32_t l = steps - d - 1;
      if (l > 3 || PathBlocked(i, d, +1)) break;
      for (int32_t k = 0; k <= l; ++k)
        if (Lane[owner][k] >= 0) return;
      list.Add(MakeMove(slot, rank, mkEnterLane, marble, steps, plLane, l));
      break;
    }
    case plLane: {
      if (i + steps > 3) break;
      for (int32_t k = i + 1; k <= i + steps; ++k)
        if (Lane[owner][k] >= 0) return;
      list.Add(MakeMove(slot, rank, mkLane, marble, steps, plLane, i + steps));
      break;
    }
    case plBreak:
    case plHeaven: break;
  }
}

// Steps 1 to 3 of a card's moves, without the parts of a split seven.
// Returns whether the card can still offer seven parts (not a forced 4 or 5).
bool TDravGame::CardMovesBasic(int32_t seat, int32_t slot, int32_t rank,
                               TMoveList& list) const {
  if (rank == 5 && Opts.Has(orFive)) {
    const int32_t before = list.Count;
    for (int32_t o = 0; o < 16; ++o) {
      const TMarble& mb = Marbles[o];
      if (mb.Place != plRing || SameTeam(seat, OwnerOf(o)) || IsUntouchable(o)) continue;
      if (CanLand(mb.Index, 5, +1, seat))
        list.Add(MakeMove(slot, rank, mkOpp5, o, 5, plRing, NormHole(mb.Index + 5)));
    }
    if (list.Count > before) return false;
  }
  const uint32_t control = ControlledMarbles(seat);
  if (rank == 4 && Opts.Has(orBack4)) {
    for (int32_t m = 0; m < 16; ++m) {
      if (!((control >> m) & 1u) || Marbles[m].Place != plRing) continue;
      const int32_t i = Marbles[m].Index;
      if (CanLand(i, 4, -1, seat))
        list.Add(MakeMove(slot, rank, mkBack, m, 4, plRing, NormHole(i - 4)));
    }
    return false;
  }

  const bool heavenCard = IsHeavenCard(rank);
  bool startTried[4] = {false, false, false, false};
  for (int32_t m = 0; m < 16; ++m) {
    if (!((control >> m) & 1u)) continue;
    const TMarble& mb = Marbles[m];
    const int32_t owner = OwnerOf(m);
    switch (mb.Place) {
      case plBreak: {
        if ((rank != 1 && rank != 13) || startTried[owner]) break;
        startTried[owner] = true;
        const int32_t start = StartHole(owner);
        const int32_t there = Ring[start];
        if (there < 0 || !SameTeam(seat, OwnerOf(there)))
          list.Add(MakeMove(slot, rank, mkStart, m, 0, plRing, start));
        break;
      }
      case plRing: {
        StepMoves(seat, slot, rank, m, rank, list);
        if (heavenCard && IsShortcutHole(mb.Index) &&
            (Heaven < 0 || !SameTeam(seat, OwnerOf(Heaven))))
          list.Add(MakeMove(slot, rank, mkToHeaven, m, 0, plHeaven, 0));
        if (rank == 11) {
          for (int32_t o = 0; o < 16; ++o) {
            const TMarble& ob = Marbles[o];
            if (ob.Place != plRing || SameTeam(seat, OwnerOf(o)) || IsUntouchable(o)) continue;
            list.Add(MakeMove(slot, rank, mkSwap, m, 0, plRing, ob.Index, o));
          }
        }
        break;
      }
      case plLane: StepMoves(seat, slot, rank, m, rank, list); break;
      case plHeaven: {
        if (!heavenCard) break;
        for (int32_t k = 0; k < 4; ++k) {
          const int32_t h = 18 * k + 8;
          if (h == HeavenFrom) continue;
          const int32_t there = Ring[h];
          if (there < 0 || !SameTeam(seat, OwnerOf(there)))
            list.Add(MakeMove(slot, rank, mkFromHeaven, m, 0, plRing, h));
        }
        break;
      }
    }
  }
  return true;
}

void TDravGame::CardMoves(int32_t seat, int32_t slot, int32_t rank, TMoveList& list) const {
  const bool open = CardMovesBasic(seat, slot, rank, list);
  if (open && rank == 7 && Opts.Has(orSeven)) SevenParts(seat, slot, 7, true, list);
}

void TDravGame::SevenParts(int32_t seat, int32_t slot, int32_t total, bool check,
                           TMoveList& list) const {
  SevenPartsImpl(seat, slot, total, check, false, list);
}

// Appends the parts of a split seven; with firstOnly it stops at the first
// part found (used when only the existence of a move matters).
bool TDravGame::SevenPartsImpl(int32_t seat, int32_t slot, int32_t total, bool check,
                               bool firstOnly, TMoveList& list) const {
  bool found = false;
  const uint32_t control = ControlledMarbles(seat);
  for (int32_t m = 0; m < 16; ++m) {
    if (!((control >> m) & 1u)) continue;
    const TPlace place = Marbles[m].Place;
    if (place != plRing && place != plLane) continue;
    for (int32_t s = 1; s <= total; ++s) {
      if (s == 7 && SevenLeft == 0) continue;
      const int32_t first = list.Count;
      StepMoves(seat, slot, 7, m, s, list);
      const int32_t last = list.Count;
      int32_t kept = first;
      for (int32_t k = first; k < last; ++k) {
        bool ok = s == total || !check;
        if (!ok) {
          TScratch scratch;
          TDravGame& copy = scratch.CopyOf(*this);
          copy.ApplyMove(list[k], seat);
          int32_t budget = SevenBudget;
          ok = copy.CanFinishSeven(seat, total - s, budget);
        }
        if (!ok) continue;
        list[kept++] = list[k];
        found = true;
        if (firstOnly) {
          list.Count = kept;
          return true;
        }
      }
      list.Count = kept;
    }
  }
  return found;
}

bool TDravGame::CanFinishSeven(int32_t seat, int32_t rest, int32_t& budget) const {
  if (rest <= 0) return true;
  TScratch scratch;
  TMoveList& parts = scratch.List();
  // A part that uses up the whole rest answers at once. Looking for it first
  // gives the same answer as scanning the full list of parts, which is only
  // needed (in its order, for the budget) when there is none.
  const uint32_t control = ControlledMarbles(seat);
  parts.Clear();
  for (int32_t m = 0; m < 16 && parts.Count == 0; ++m)
    if ((control >> m) & 1u) StepMoves(seat, 0, 7, m, rest, parts);
  if (parts.Count > 0) return true;
  SevenParts(seat, 0, rest, false, parts);
  for (int32_t k = 0; k < parts.Count; ++k) {
    if (--budget <= 0) return true;
    TDravGame& copy = scratch.CopyOf(*this);
    copy.ApplyMove(parts[k], seat);
    if (copy.CanFinishSeven(seat, rest - parts[k].Steps, budget)) return true;
  }
  return false;
}

void TDravGame::LegalMoves(int32_t seat, TMoveList& list) const {
  list.Clear();
  if (Over || Await || Turn != seat) return;
  if (SevenLeft > 0) {
    SevenParts(seat, SevenCard, SevenLeft, true, list);
    return;
  }
  for (int32_t slot = 0; slot < HandCount[seat]; ++slot)
    CardMoves(seat, slot, CardRank(Hands[seat][slot]), list);
}

bool TDravGame::HasLegalMove(int32_t seat) const {
  if (Over || Turn != seat) return false;
  TScratch scratch;
  TMoveList& list = scratch.List();
  list.Clear();
  if (SevenLeft > 0) return SevenPartsImpl(seat, SevenCard, SevenLeft, true, true, list);
  // Cheap cards first: only a seven's parts need a search.
  bool sevenOpen[5] = {false, false, false, false, false};
  for (int32_t slot = 0; slot < HandCount[seat]; ++slot) {
    const int32_t rank = CardRank(Hands[seat][slot]);
    sevenOpen[slot] = CardMovesBasic(seat, slot, rank, list) && rank == 7 && Opts.Has(orSeven);
    if (list.Count > 0) return true;
  }
  for (int32_t slot = 0; slot < HandCount[seat]; ++slot)
    if (sevenOpen[slot] && SevenPartsImpl(seat, slot, 7, true, true, list)) return true;
  return false;
}

void TDravGame::PutMarble(int32_t marble, TPlace place, int32_t index) {
  TMarble& mb = Marbles[marble];
  switch (mb.Place) {
    case plRing: Ring[mb.Index] = -1; break;
    case plLane: Lane[OwnerOf(marble)][mb.Index] = -1; break;
    case plHeaven: Heaven = -1; break;
    case plBreak: break;
  }
  mb.Place = place;
  mb.Index = index;
  switch (place) {
    case plRing: Ring[index] = marble; break;
    case plLane: Lane[OwnerOf(marble)][index] = marble; break;
    case plHeaven: Heaven = marble; break;
    case plBreak: break;
  }
}

void TDravGame::SendHome(int32_t marble, int32_t seat) {
  const TMarble from = Marbles[marble];
  if (from.Place == plHeaven) HeavenFrom = -1;
  PutMarble(marble, plBreak, marble % 4);
  AddEvent(TEvent{evCatch, seat, marble, from.Place, from.Index, plBreak, marble % 4, 0});
}

void TDravGame::CatchAt(int32_t hole, int32_t seat) {
  const int32_t m = Ring[NormHole(hole)];
  if (m >= 0 && !SameTeam(seat, OwnerOf(m))) SendHome(m, seat);
}

// A sweeping king sends home every catchable marble on the holes it covers.
void TDravGame::Sweep(int32_t from, int32_t count, int32_t seat) {
  for (int32_t k = 1; k <= count; ++k) {
    const int32_t m = Ring[NormHole(from + k)];
    if (m >= 0 && !SameTeam(seat, OwnerOf(m)) && !IsUntouchable(m)) SendHome(m, seat);
  }
}

void TDravGame::ApplyMove(const TMove& mv, int32_t seat) {
  const int32_t m = mv.Marble;
  const TMarble from = Marbles[m];
  const bool sweeping = Opts.Has(orKingSweeps) && mv.Rank == 13;
  TEvent ev{evMove, seat, m, from.Place, from.Index, mv.ToPlace, mv.ToIndex, mv.Steps};

  switch (mv.Kind) {
    case mkStart:
      CatchAt(mv.ToIndex, seat);
      ev.Kind = evStart;
      ev.Value = 0;
      break;
    case mkRing:
      if (sweeping)
        Sweep(from.Index, mv.Steps, seat);
      else
        CatchAt(mv.ToIndex, seat);
      break;
    case mkBack:
    case mkOpp5:
      CatchAt(mv.ToIndex, seat);
      ev.Value = mv.Kind == mkBack ? -4 : 5;
      break;
    case mkEnterLane:
      if (sweeping) Sweep(from.Index, RingDist(from.Index, LaneEntryHole(OwnerOf(m))), seat);
      break;
    case mkLane: break;
    case mkSwap: {
      const int32_t o = mv.Other;
      const TMarble other = Marbles[o];
      // Both stand on the ring: write the exchange straight into the index.
      Marbles[m] = other;
      Marbles[o] = from;
      Ring[other.Index] = m;
      Ring[from.Index] = o;
      AddEvent(TEvent{evSwap, seat, m, from.Place, from.Index, other.Place, other.Index, o});
      return;
    }
    case mkToHeaven:
      if (Heaven >= 0) SendHome(Heaven, seat);
      HeavenFrom = from.Index;
      ev.Value = 0;
      break;
    case mkFromHeaven:
      CatchAt(mv.ToIndex, seat);
      HeavenFrom = -1;
      ev.Value = 0;
      break;
  }
  PutMarble(m, mv.ToPlace, mv.ToIndex);
  AddEvent(ev);
}

// ============================================================== game flow

void TDravGame::Shuffle() {
  for (int32_t i = DeckCount - 1; i >= 1; --i) std::swap(Deck[i], Deck[RngNext(Rng, i + 1)]);
}

void TDravGame::NewGame(int32_t players, bool teams, TOptRules rules, int32_t seed) {
  RngSeed(Rng, seed);
  Opts = rules;
  Teams = teams && players == 4;
  for (int32_t s = 0; s < 4; ++s) Active[s] = IsActiveSeat(players, s);
  std::fill(std::begin(HandCount), std::end(HandCount), 0);
  for (int32_t m = 0; m < 16; ++m) Marbles[m] = TMarble{plBreak, m % 4};
  RebuildOccupancy();
  for (int32_t c = 0; c < 52; ++c) Deck[c] = c;
  DeckCount = 52;
  DiscardCount = 0;
  Shuffle();
  Over = false;
  Winner = -1;
  SevenLeft = 0;
  SevenCard = 0;
  Penalty = -1;
  Await = false;
  HeavenFrom = -1;
  Plays = 0;
  EventCount = 0;
  DealIdx = 0;
  do {
    Dealer = RngNext(Rng, 4);
  } while (!Active[Dealer]);
  Deal();
  SettleTurn();
}

void TDravGame::Deal() {
  const int32_t n = ActiveCount();
  int32_t k = CardsPerDeal(n, DealIdx);
  if (k == 0 || n * k > DeckCount) {
    Reshuffle();
    k = CardsPerDeal(n, DealIdx);
  }
  if (DealIdx == 0) Dealer = NextActive(Dealer);
  for (int32_t round = 0; round < k; ++round) {
    for (int32_t i = 1; i <= 4; ++i) {
      const int32_t s = (Dealer + i) % 4;
      if (!Active[s] || DeckCount == 0) continue;
      Hands[s][HandCount[s]++] = Deck[--DeckCount];
    }
  }
  ++DealIdx;
  Turn = NextActive(Dealer);
  Record(evDeal, Dealer, k);
}

void TDravGame::Reshuffle() {
  std::copy(Discards, Discards + DiscardCount, Deck + DeckCount);
  DeckCount += DiscardCount;
  DiscardCount = 0;
  Shuffle();
  DealIdx = 0;
  Record(evReshuffle, 0);
}

void TDravGame::SettleTurn() {
  while (!Over) {
    if (std::all_of(std::begin(HandCount), std::end(HandCount), [](int32_t c) { return c == 0; })) {
      Deal();
      continue;
    }
    if (HandCount[Turn] == 0) {
      Turn = NextActive(Turn);
      continue;
    }
    if (Penalty == Turn) {
      Await = true;
      return;
    }
    if (HasLegalMove(Turn)) return;
    Record(evNoMove, Turn, HandCount[Turn]);
    Await = true;
    return;
  }
}

void TDravGame::PlayMove(const TMove& move) {
  const int32_t seat = Turn;
  TMove mv = move;
  mv.Rank = CardRank(Hands[seat][move.CardIdx]);
  ApplyMove(mv, seat);
  ++Plays;

  const bool stepKind = mv.Kind == mkRing || mv.Kind == mkEnterLane || mv.Kind == mkLane;
  if (mv.Rank == 7 && Opts.Has(orSeven) && stepKind) {
    const int32_t c = SevenLeft > 0 ? SevenLeft : 7;
    if (mv.Steps < c) {
      SevenLeft = c - mv.Steps;
      SevenCard = mv.CardIdx;
      CheckWin();
      if (Over || HasLegalMove(seat)) return;
    }
  }

  SevenLeft = 0;
  RemoveCard(seat, mv.CardIdx);
  CheckWin();
  if (Over) return;

  if (mv.Rank == 10 && Opts.Has(orTen)) {
    const int32_t n = NextActive(seat);
    if (n != seat && HandCount[n] > 0) {
      Penalty = n;
      Record(evPenalty, n);
    }
  }
  Turn = NextActive(seat);
  SettleTurn();
}

void TDravGame::Discard(int32_t slot) {
  if (!Await) return;
  Record(evDiscard, Turn, Hands[Turn][slot]);
  RemoveCard(Turn, slot);
  Await = false;
  Penalty = -1;
  Turn = NextActive(Turn);
  SettleTurn();
}

bool TDravGame::DiscardForNoMove() const { return Await && Penalty != Turn; }

void TDravGame::RemoveCard(int32_t seat, int32_t slot) {
  Discards[DiscardCount++] = Hands[seat][slot];
  for (int32_t i = slot; i + 1 < HandCount[seat]; ++i) Hands[seat][i] = Hands[seat][i + 1];
  --HandCount[seat];
}

void TDravGame::CheckWin() {
  for (int32_t s = 0; s < 4; ++s) {
    if (!Active[s] || !AllHome(s)) continue;
    if (Teams && !AllHome(PartnerOf(s))) continue;
    Over = true;
    Winner = s;
    Record(evWin, s);
    return;
  }
}

void TDravGame::AddEvent(const TEvent& e) {
  if (Quiet || EventCount >= MaxEvents) return;
  Events[EventCount++] = e;
}

void TDravGame::Record(TEventKind kind, int32_t seat, int32_t value) {
  AddEvent(TEvent{kind, seat, 0, plBreak, 0, plBreak, 0, value});
}

TEvent TDravGame::GetEvent(int32_t index) const { return Events[index]; }

int32_t TDravGame::Checksum() const {
  int64_t h = ChecksumStart;
  const auto mix = [&h](int64_t v) { h = ChecksumMix(h, v); };
  for (const TMarble& m : Marbles) {
    mix(m.Place);
    mix(m.Index);
  }
  for (int32_t s = 0; s < 4; ++s) {
    mix(HandCount[s] + 1000);
    for (int32_t i = 0; i < HandCount[s]; ++i) mix(Hands[s][i]);
  }
  mix(DeckCount + 2000);
  for (int32_t i = 0; i < DeckCount; ++i) mix(Deck[i]);
  mix(DiscardCount + 3000);
  for (int32_t i = 0; i < DiscardCount; ++i) mix(Discards[i]);
  for (int64_t v : {Dealer, Turn, DealIdx, int32_t(Over), SevenLeft, SevenCard, Penalty + 1,
                    int32_t(Await), HeavenFrom + 1})
    mix(v);
  mix(Rng.State % 1000003);
  mix(Rng.State / 1000003);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(h)));
}
