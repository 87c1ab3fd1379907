/*
 * Generates the legal moves for a position, applies them to the marbles, and carries the game from
 * deal to deal until someone wins. FMarbles is the source of truth for where marbles stand, while
 * FRing, FLane and FHeaven are lookups by place that each change has to keep in step. PlayMove and
 * Discard drive the flow: they change the position, advance FTurn and end in SettleTurn, which
 * deals, skips empty hands and stops once a move or a discard is due. Split sevens need a look
 * ahead, so their parts are tried on quiet scratch copies before they are offered.
 */
#include "Drav.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <iterator>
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

// Levels are held by pointer so that growing the vector leaves each level at its address; outer
// TScratch objects keep references to theirs while inner ones push more.
class TScratchStack {
public:
  TScratchLevel& Push() {
    if (FDepth == FLevels.size()) FLevels.push_back(std::make_unique<TScratchLevel>());
    return *FLevels[FDepth++];
  }
  // Only the depth drops. The level and its list storage stay allocated for the next Push.
  void Pop() { --FDepth; }

private:
  std::vector<std::unique_ptr<TScratchLevel>> FLevels;
  size_t FDepth = 0;
};

thread_local TScratchStack ScratchStack;

// Holds one level for the length of a scope. Copying is deleted because a second destructor would
// pop a level that is still in use.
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

// The order must follow TMoveKind, since MoveText indexes this table with the kind.
constexpr std::array<const char*, 9> KindWords = {
    "start", "ring", "lane-in", "lane", "back", "swap", "to-heaven", "from-heaven", "opp5"};

// Below 2^31, so a reduced hash fits an int32_t, and h * 131 stays far inside 64 bits.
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

// The sizes run 0, 16, 48, 112. Resizing may move the items, so a reference into the list does not
// outlive an Add.
void TMoveList::Grow() { Items.resize(Items.size() * 2 + 16); }

std::string MoveText(const TMove& m) {
  const bool known = m.Kind >= 0 && m.Kind < static_cast<int32_t>(KindWords.size());
  std::string s = known ? KindWords[static_cast<size_t>(m.Kind)] : "?";
  s += " marble " + std::to_string(m.Marble) + " card#" + std::to_string(m.CardIdx) +
       " steps " + std::to_string(m.Steps) + " to " + std::to_string(static_cast<int>(m.ToPlace)) +
       ":" + std::to_string(m.ToIndex);
  if (m.Other >= 0) s += " with " + std::to_string(m.Other);
  return s;
}

int64_t ChecksumMix(int64_t h, int64_t v) { return (h * 131 + v + 7) % ChecksumModulus; }

// The rows add up to 26, 17 and 13 cards a seat, or 52, 51 and 52 cards a cycle for two, three and
// four players. An index past the row gives 0, which Deal takes as the sign to reshuffle.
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
  // Zero in the occupancy arrays would read as marble 0 standing everywhere, where an empty place
  // is -1. NewGame, Restore or a copy from a live game has to set them before moves are asked for.
  std::fill(std::begin(FRing), std::end(FRing), 0);
  for (auto& l : FLane) std::fill(std::begin(l), std::end(l), 0);
  FHeaven = -1;
  for (auto& h : FHands) std::fill(std::begin(h), std::end(h), 0);
  std::fill(std::begin(FHandCount), std::end(FHandCount), 0);
  std::fill(std::begin(FDeck), std::end(FDeck), 0);
  std::fill(std::begin(FDiscards), std::end(FDiscards), 0);
  FDeckCount = FDiscardCount = 0;
  FDealer = FTurn = FDealIdx = 0;
  FOver = false;
  FWinner = 0;
  FSevenLeft = FSevenCard = 0;
  FPenalty = -1;
  FAwait = false;
  FHeavenFrom = -1;
  FQuiet = false;
  FPlays = 0;
  FEventCount = 0;
}

// FQuiet is not taken over: the target goes on recording, or not, as it did before. A field added
// to the position needs a line here as well.
void TDravGame::Assign(const TDravGame& o) {
  if (&o == this) return;
  FSetup = o.FSetup;
  std::copy(&o.FHands[0][0], &o.FHands[0][0] + SeatCount * HandSize, &FHands[0][0]);
  std::copy(std::begin(o.FHandCount), std::end(o.FHandCount), FHandCount);
  std::copy(std::begin(o.FMarbles), std::end(o.FMarbles), FMarbles);
  std::copy(std::begin(o.FDeck), std::end(o.FDeck), FDeck);
  FDeckCount = o.FDeckCount;
  std::copy(std::begin(o.FDiscards), std::end(o.FDiscards), FDiscards);
  FDiscardCount = o.FDiscardCount;
  FDealer = o.FDealer;
  FTurn = o.FTurn;
  FDealIdx = o.FDealIdx;
  FOver = o.FOver;
  FWinner = o.FWinner;
  FSevenLeft = o.FSevenLeft;
  FSevenCard = o.FSevenCard;
  FPenalty = o.FPenalty;
  FAwait = o.FAwait;
  FHeavenFrom = o.FHeavenFrom;
  FRng = o.FRng;
  FPlays = o.FPlays;
  FEventCount = 0;
  RebuildOccupancy();
}

void TDravGame::AssignQuiet(const TDravGame& o) {
  static_assert(std::is_standard_layout_v<TDravGame>);
  // The block copy ends at FEventCount, so every field of the position has to be declared ahead of
  // it or scratch copies would miss it.
  static_assert(offsetof(TDravGame, FEventCount) > offsetof(TDravGame, FPlays));
  // One block copy of everything before the events: the same position as
  // Assign, occupancy included, since the source keeps it consistent.
  if (&o != this) std::memcpy(static_cast<void*>(this), &o, offsetof(TDravGame, FEventCount));
  // Set after the copy, which brings the source's own FQuiet along.
  FQuiet = true;
  FEventCount = 0;
}

// Derives all three lookups from FMarbles alone. Marbles on plBreak appear in none of them.
void TDravGame::RebuildOccupancy() {
  std::fill(std::begin(FRing), std::end(FRing), -1);
  for (auto& l : FLane) std::fill(std::begin(l), std::end(l), -1);
  FHeaven = -1;
  for (int32_t m = 0; m < MarbleCount; ++m) {
    const TMarble& mb = FMarbles[m];
    switch (mb.Place) {
      case plRing: FRing[NormHole(mb.Index)] = m; break;
      case plLane: FLane[OwnerOf(m)][mb.Index & (LaneHoles - 1)] = m; break;
      case plHeaven: FHeaven = m; break;
      case plBreak: break;
    }
  }
}

// Takes only the filled part of each hand, the deck and the discards. Whether the game is over,
// who won and the events are not recorded.
TGameRecord TDravGame::ToRecord() const {
  TGameRecord r;
  r.Setup = FSetup;
  std::copy(std::begin(FMarbles), std::end(FMarbles), r.Marbles.begin());
  for (int32_t s = 0; s < SeatCount; ++s) {
    const std::span<const int32_t> hand = Hand(s);
    r.Hands[static_cast<size_t>(s)].assign(hand.begin(), hand.end());
  }
  r.Deck.assign(Deck().begin(), Deck().end());
  r.Discards.assign(Discards().begin(), Discards().end());
  r.Dealer = FDealer;
  r.Turn = FTurn;
  r.DealIdx = FDealIdx;
  r.SevenLeft = FSevenLeft;
  r.SevenCard = FSevenCard;
  r.Penalty = FPenalty;
  r.Await = FAwait;
  r.HeavenFrom = FHeavenFrom;
  r.Rng = FRng;
  r.Plays = FPlays;
  return r;
}

bool TDravGame::Restore(const TGameRecord& r) {
  if (!ValidRecord(r)) return false;
  FSetup = r.Setup;
  for (int32_t m = 0; m < MarbleCount; ++m) {
    FMarbles[m] = r.Marbles[static_cast<size_t>(m)];
    // The heaven moves also use index 0. Checksum mixes the index in, so a restored game must hold
    // the same value as one that was played.
    if (FMarbles[m].Place == plHeaven) FMarbles[m].Index = 0;
  }
  // Slots past the counts are zero, as in a fresh game, so that nothing of
  // the game this one replaces stays behind.
  for (auto& h : FHands) std::fill(std::begin(h), std::end(h), 0);
  std::fill(std::begin(FDeck), std::end(FDeck), 0);
  std::fill(std::begin(FDiscards), std::end(FDiscards), 0);
  for (int32_t s = 0; s < SeatCount; ++s) {
    const std::vector<int32_t>& hand = r.Hands[static_cast<size_t>(s)];
    FHandCount[s] = static_cast<int32_t>(hand.size());
    std::copy(hand.begin(), hand.end(), FHands[s]);
  }
  FDeckCount = static_cast<int32_t>(r.Deck.size());
  std::copy(r.Deck.begin(), r.Deck.end(), FDeck);
  FDiscardCount = static_cast<int32_t>(r.Discards.size());
  std::copy(r.Discards.begin(), r.Discards.end(), FDiscards);
  FDealer = r.Dealer;
  FTurn = r.Turn;
  FDealIdx = r.DealIdx;
  FOver = false;
  FWinner = -1;
  FSevenLeft = r.SevenLeft;
  FSevenCard = r.SevenCard;
  FPenalty = r.Penalty;
  FAwait = r.Await;
  FHeavenFrom = r.HeavenFrom;
  FQuiet = false;
  FRng = r.Rng;
  FPlays = r.Plays;
  FEventCount = 0;
  RebuildOccupancy();
  return true;
}

int32_t TDravGame::HomeCount(int32_t seat) const {
  int32_t n = 0;
  // Relies on a seat's marbles being numbered in one run, ending where the next seat's begin.
  for (int32_t m = FirstMarble(seat); m < FirstMarble(seat + 1); ++m)
    n += FMarbles[m].Place == plLane;
  return n;
}

bool TDravGame::AllHome(int32_t seat) const { return HomeCount(seat) == MarblesPerSeat; }

bool TDravGame::CanControl(int32_t seat, int32_t marble) const {
  return (ControlledMarbles(seat) >> marble) & 1u;
}

// The mask covers one seat's marbles, never two: in team play a seat with all its own home gets
// its partner's instead.
uint32_t TDravGame::ControlledMarbles(int32_t seat) const {
  constexpr uint32_t OneSeat = (1u << MarblesPerSeat) - 1;
  const int32_t owner = FSetup.Teams() && AllHome(seat) ? PartnerOf(seat) : seat;
  return OneSeat << FirstMarble(owner);
}

// ================================================================== moves

bool TDravGame::PathBlocked(int32_t from, int32_t count, int32_t dir) const {
  // Only a marble waiting on its own starting hole is untouchable on the
  // ring, so the four starting holes are all that need looking at.
  for (int32_t seat = 0; seat < SeatCount; ++seat) {
    const int32_t start = StartHole(seat);
    const int32_t m = FRing[start];
    // A marble on another seat's starting hole does not block; only the owner's does.
    if (m < 0 || OwnerOf(m) != seat) continue;
    // The distance is measured in the direction of travel, so going backward swaps the two ends.
    const int32_t dist = dir > 0 ? RingDist(from, start) : RingDist(start, from);
    // Distance 0 is the moving marble itself on its start, which must not block its own departure.
    // The far end counts: with the blocker 3 holes ahead, 3 steps are refused and 2 are not.
    if (dist >= 1 && dist <= count) return true;
  }
  return false;
}

// Marbles passed on the way do not matter unless PathBlocked finds one. On the target hole an
// opponent is accepted, to be caught by ApplyMove, and a marble of the seat's own team is not.
bool TDravGame::CanLand(int32_t from, int32_t count, int32_t dir, int32_t seat) const {
  if (PathBlocked(from, count, dir)) return false;
  const int32_t m = FRing[NormHole(from + dir * count)];
  return m < 0 || !FSetup.SameTeam(seat, OwnerOf(m));
}

// Adds up to two moves for a ring marble, since it may run past its lane entry or turn in. The
// lane is the owner's, not the player's, which matters when a seat moves its partner's marbles.
void TDravGame::StepMoves(int32_t seat, int32_t slot, int32_t rank, int32_t marble,
                          int32_t steps, TMoveList& list) const {
  const int32_t i = FMarbles[marble].Index;
  const int32_t owner = OwnerOf(marble);
  switch (FMarbles[marble].Place) {
    case plRing: {
      if (CanLand(i, steps, +1, seat))
        list.Add(MakeMove(slot, rank, mkRing, marble, steps, plRing, NormHole(i + steps)));
      const int32_t d = RingDist(i, LaneEntryHole(owner));
      if (steps <= d) break;
      // Reaching the entry takes d steps and the next one lands on lane hole 0. With d = 3 and 5
      // steps, l is 5 - 3 - 1 = 1.
      const int32_t l = steps - d - 1;
      if (l >= LaneHoles || PathBlocked(i, d, +1)) break;
      // Nothing is jumped in the lane, so each hole up to the target has to be empty. A ring move
      // added above stays in the list.
      for (int32_t k = 0; k <= l; ++k)
        if (FLane[owner][k] >= 0) return;
      list.Add(MakeMove(slot, rank, mkEnterLane, marble, steps, plLane, l));
      break;
    }
    case plLane: {
      // The lane needs an exact fit; a step count that overshoots its last hole gives no move.
      if (i + steps >= LaneHoles) break;
      for (int32_t k = i + 1; k <= i + steps; ++k)
        if (FLane[owner][k] >= 0) return;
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
  if (rank == 5 && FSetup.Opts().Has(orFive)) {
    // The list may already hold moves of other cards, so the test below compares counts instead of
    // asking for an empty list.
    const int32_t before = list.Count;
    for (int32_t o = 0; o < MarbleCount; ++o) {
      const TMarble& mb = FMarbles[o];
      if (mb.Place != plRing || FSetup.SameTeam(seat, OwnerOf(o)) || IsUntouchable(o)) continue;
      // The landing is judged for the player's seat, so an opponent's marble may be pushed onto
      // another opponent but not onto the player's team.
      if (CanLand(mb.Index, 5, +1, seat))
        list.Add(MakeMove(slot, rank, mkOpp5, o, 5, plRing, NormHole(mb.Index + 5)));
    }
    // One such move makes the five forced, and its ordinary moves are not generated. With none,
    // the five falls through to them.
    if (list.Count > before) return false;
  }
  const uint32_t control = ControlledMarbles(seat);
  if (rank == 4 && FSetup.Opts().Has(orBack4)) {
    for (int32_t m = 0; m < MarbleCount; ++m) {
      if (!((control >> m) & 1u) || FMarbles[m].Place != plRing) continue;
      const int32_t i = FMarbles[m].Index;
      if (CanLand(i, 4, -1, seat))
        list.Add(MakeMove(slot, rank, mkBack, m, 4, plRing, NormHole(i - 4)));
    }
    // Under this rule a four only goes backward, so it ends here even when no marble could move.
    return false;
  }

  const bool heavenCard = IsHeavenCard(rank);
  // Waiting marbles of one owner would all make the same start, so only the first of them is
  // offered.
  bool startTried[SeatCount] = {false, false, false, false};
  for (int32_t m = 0; m < MarbleCount; ++m) {
    if (!((control >> m) & 1u)) continue;
    const TMarble& mb = FMarbles[m];
    const int32_t owner = OwnerOf(m);
    switch (mb.Place) {
      case plBreak: {
        if ((rank != 1 && rank != 13) || startTried[owner]) break;
        startTried[owner] = true;
        const int32_t start = StartHole(owner);
        const int32_t there = FRing[start];
        if (there < 0 || !FSetup.SameTeam(seat, OwnerOf(there)))
          list.Add(MakeMove(slot, rank, mkStart, m, 0, plRing, start));
        break;
      }
      case plRing: {
        StepMoves(seat, slot, rank, m, rank, list);
        // Heaven holds one marble. An opponent there may be replaced, and ApplyMove sends it home;
        // one of the seat's own team keeps the place closed.
        if (heavenCard && IsShortcutHole(mb.Index) &&
            (FHeaven < 0 || !FSetup.SameTeam(seat, OwnerOf(FHeaven))))
          list.Add(MakeMove(slot, rank, mkToHeaven, m, 0, plHeaven, 0));
        if (rank == 11) {
          for (int32_t o = 0; o < MarbleCount; ++o) {
            const TMarble& ob = FMarbles[o];
            if (ob.Place != plRing || FSetup.SameTeam(seat, OwnerOf(o)) || IsUntouchable(o))
              continue;
            list.Add(MakeMove(slot, rank, mkSwap, m, 0, plRing, ob.Index, o));
          }
        }
        break;
      }
      case plLane: StepMoves(seat, slot, rank, m, rank, list); break;
      case plHeaven: {
        if (!heavenCard) break;
        for (int32_t arm = 0; arm < SeatCount; ++arm) {
          const int32_t h = ShortcutHole(arm);
          // The marble may not return by the hole it came from, so one shortcut hole is left out.
          if (h == FHeavenFrom) continue;
          const int32_t there = FRing[h];
          if (there < 0 || !FSetup.SameTeam(seat, OwnerOf(there)))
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
  // CardMovesBasic has already listed the whole seven played with one marble; this adds the split
  // parts of 1 to 6 steps.
  if (open && rank == 7 && FSetup.Opts().Has(orSeven)) SevenParts(seat, slot, 7, true, list);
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
  for (int32_t m = 0; m < MarbleCount; ++m) {
    if (!((control >> m) & 1u)) continue;
    const TPlace place = FMarbles[m].Place;
    if (place != plRing && place != plLane) continue;
    for (int32_t s = 1; s <= total; ++s) {
      // An unsplit seven comes from CardMovesBasic, which runs before this for a fresh card, so
      // listing it here would double it.
      if (s == 7 && FSevenLeft == 0) continue;
      const int32_t first = list.Count;
      StepMoves(seat, slot, 7, m, s, list);
      const int32_t last = list.Count;
      // Filters the new moves in place. If StepMoves adds entries 10 and 11 and only the second
      // passes, it moves down to 10 and Count becomes 11. Entries before first are never touched.
      int32_t kept = first;
      for (int32_t k = first; k < last; ++k) {
        // A part that uses the whole total leaves nothing to finish. Any shorter one is kept only
        // if the remaining steps can still be played after it, unless the caller asked for no
        // check.
        bool ok = s == total || !check;
        if (!ok) {
          TScratch scratch;
          TDravGame& copy = scratch.CopyOf(*this);
          // ApplyMove changes marbles alone, with no card removed and no turn passed, which is all
          // that the search for the rest reads.
          copy.ApplyMove(list[k], seat);
          // Each candidate gets a full budget, so a costly one does not influence the verdict on
          // the next.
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
  for (int32_t m = 0; m < MarbleCount && parts.Count == 0; ++m)
    if ((control >> m) & 1u) StepMoves(seat, 0, 7, m, rest, parts);
  if (parts.Count > 0) return true;
  // The list is empty at this point, so the parts start at index 0. They come unchecked because
  // the loop below does the checking by recursion.
  SevenParts(seat, 0, rest, false, parts);
  for (int32_t k = 0; k < parts.Count; ++k) {
    // Running out answers yes, so a part may be offered whose rest turns out to be unplayable.
    // PlayMove copes by asking HasLegalMove again and dropping the rest.
    if (--budget <= 0) return true;
    // CopyOf overwrites this level's game but not its list, so parts survives the loop. The
    // recursive call takes a level of its own.
    TDravGame& copy = scratch.CopyOf(*this);
    copy.ApplyMove(parts[k], seat);
    if (copy.CanFinishSeven(seat, rest - parts[k].Steps, budget)) return true;
  }
  return false;
}

void TDravGame::LegalMoves(int32_t seat, TMoveList& list) const {
  list.Clear();
  if (FOver || FAwait || FTurn != seat) return;
  // Once a seven is begun, only its remaining steps may be played; the other cards wait until it
  // is done.
  if (FSevenLeft > 0) {
    SevenParts(seat, FSevenCard, FSevenLeft, true, list);
    return;
  }
  for (int32_t slot = 0; slot < FHandCount[seat]; ++slot)
    CardMoves(seat, slot, CardRank(FHands[seat][slot]), list);
}

bool TDravGame::HasLegalMove(int32_t seat) const {
  if (FOver || FTurn != seat) return false;
  TScratch scratch;
  TMoveList& list = scratch.List();
  list.Clear();
  if (FSevenLeft > 0) return SevenPartsImpl(seat, FSevenCard, FSevenLeft, true, true, list);
  // Cheap cards first: only a seven's parts need a search.
  bool sevenOpen[HandSize] = {false, false, false, false, false};
  for (int32_t slot = 0; slot < FHandCount[seat]; ++slot) {
    const int32_t rank = CardRank(FHands[seat][slot]);
    sevenOpen[slot] =
        CardMovesBasic(seat, slot, rank, list) && rank == 7 && FSetup.Opts().Has(orSeven);
    if (list.Count > 0) return true;
  }
  // Reached only when no card had a plain move. Each open seven is now searched until its first
  // playable part.
  for (int32_t slot = 0; slot < FHandCount[seat]; ++slot)
    if (sevenOpen[slot] && SevenPartsImpl(seat, slot, 7, true, true, list)) return true;
  return false;
}

// Keeps FMarbles and the lookups in step. The target must already be empty: if a mover were placed
// before the occupant was sent home, clearing the occupant's old hole would erase the mover from
// the index.
void TDravGame::PutMarble(int32_t marble, TPlace place, int32_t index) {
  TMarble& mb = FMarbles[marble];
  switch (mb.Place) {
    case plRing: FRing[mb.Index] = -1; break;
    case plLane: FLane[OwnerOf(marble)][mb.Index] = -1; break;
    case plHeaven: FHeaven = -1; break;
    case plBreak: break;
  }
  mb.Place = place;
  mb.Index = index;
  switch (place) {
    case plRing: FRing[index] = marble; break;
    case plLane: FLane[OwnerOf(marble)][index] = marble; break;
    case plHeaven: FHeaven = marble; break;
    case plBreak: break;
  }
}

void TDravGame::SendHome(int32_t marble, int32_t seat) {
  // Taken by value, because PutMarble overwrites the entry and the event still needs the old
  // place.
  const TMarble from = FMarbles[marble];
  if (from.Place == plHeaven) FHeavenFrom = -1;
  PutMarble(marble, plBreak, BreakSlot(marble));
  AddEvent(TEvent{evCatch, seat, marble, from.Place, from.Index, plBreak, BreakSlot(marble), 0});
}

void TDravGame::CatchAt(int32_t hole, int32_t seat) {
  const int32_t m = FRing[NormHole(hole)];
  if (m >= 0 && !FSetup.SameTeam(seat, OwnerOf(m))) SendHome(m, seat);
}

// A sweeping king sends home every catchable marble on the holes it covers.
void TDravGame::Sweep(int32_t from, int32_t count, int32_t seat) {
  // Starts one hole past the king's own and includes the hole it lands on.
  for (int32_t k = 1; k <= count; ++k) {
    const int32_t m = FRing[NormHole(from + k)];
    if (m >= 0 && !FSetup.SameTeam(seat, OwnerOf(m)) && !IsUntouchable(m)) SendHome(m, seat);
  }
}

// Assumes a generated move and does not check it. Cards, turn and the state of a split seven are
// left to PlayMove, which is why previews and the seven search can use it.
void TDravGame::ApplyMove(const TMove& mv, int32_t seat) {
  const int32_t m = mv.Marble;
  const TMarble from = FMarbles[m];
  const bool sweeping = FSetup.Opts().Has(orKingSweeps) && mv.Rank == 13;
  // Built from the old place but added last, so the catches a move causes are recorded ahead of
  // the move itself.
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
      // Only the ring part is swept, up to the lane entry; the lane was already checked to be
      // empty.
      if (sweeping) Sweep(from.Index, RingDist(from.Index, LaneEntryHole(OwnerOf(m))), seat);
      break;
    case mkLane: break;
    case mkSwap: {
      const int32_t o = mv.Other;
      const TMarble other = FMarbles[o];
      // Both stand on the ring: write the exchange straight into the index.
      FMarbles[m] = other;
      FMarbles[o] = from;
      // Two PutMarble calls would not do: the second would clear the hole that the first had just
      // filled. Returning here also skips the shared placement and the evMove event.
      FRing[other.Index] = m;
      FRing[from.Index] = o;
      AddEvent(TEvent{evSwap, seat, m, from.Place, from.Index, other.Place, other.Index, o});
      return;
    }
    case mkToHeaven:
      if (FHeaven >= 0) SendHome(FHeaven, seat);
      // Must follow SendHome, which resets FHeavenFrom when it empties heaven.
      FHeavenFrom = from.Index;
      ev.Value = 0;
      break;
    case mkFromHeaven:
      CatchAt(mv.ToIndex, seat);
      FHeavenFrom = -1;
      ev.Value = 0;
      break;
  }
  PutMarble(m, mv.ToPlace, mv.ToIndex);
  AddEvent(ev);
}

// ============================================================== game flow

void TDravGame::Shuffle() {
  // Each position from the end down is swapped with one at or below it, and the last needs no
  // draw. The number of draws depends only on the deck size, which keeps engines with equal seeds
  // in step.
  for (int32_t i = FDeckCount - 1; i >= 1; --i) std::swap(FDeck[i], FDeck[RngNext(FRng, i + 1)]);
}

void TDravGame::NewGame(int32_t players, bool teams, TOptRules rules, int32_t seed) {
  // Seeding comes first because both the shuffle and the dealer are drawn from FRng, in that
  // order.
  RngSeed(FRng, seed);
  FSetup = TGameSetup::ForPlayers(players, teams, rules);
  std::fill(std::begin(FHandCount), std::end(FHandCount), 0);
  for (int32_t m = 0; m < MarbleCount; ++m) FMarbles[m] = TMarble{plBreak, BreakSlot(m)};
  RebuildOccupancy();
  for (int32_t c = 0; c < DeckSize; ++c) FDeck[c] = c;
  FDeckCount = DeckSize;
  FDiscardCount = 0;
  Shuffle();
  FOver = false;
  FWinner = -1;
  FSevenLeft = 0;
  FSevenCard = 0;
  FPenalty = -1;
  FAwait = false;
  FHeavenFrom = -1;
  FPlays = 0;
  FEventCount = 0;
  FDealIdx = 0;
  do {
    // Draws again until the seat is active. Deal then moves the dealer on before the first cards,
    // so the seat drawn here is the one before the real dealer.
    FDealer = RngNext(FRng, SeatCount);
  } while (!FSetup.IsActive(FDealer));
  Deal();
  SettleTurn();
}

void TDravGame::Deal() {
  const int32_t n = FSetup.ActiveCount();
  int32_t k = CardsPerDeal(n, FDealIdx);
  // The cycle is over, or the deck cannot serve every active seat in full. Reshuffle sets FDealIdx
  // to 0, so the count has to be looked up again.
  if (k == 0 || n * k > FDeckCount) {
    Reshuffle();
    k = CardsPerDeal(n, FDealIdx);
  }
  // The deal passes on once a cycle, not with each deal.
  if (FDealIdx == 0) FDealer = FSetup.NextActive(FDealer);
  for (int32_t round = 0; round < k; ++round) {
    for (int32_t i = 1; i <= SeatCount; ++i) {
      // Starts after the dealer and ends with the dealer: with FDealer 2 and four seats the order
      // is 3, 0, 1, 2.
      const int32_t s = (FDealer + i) % SeatCount;
      if (!FSetup.IsActive(s) || FDeckCount == 0) continue;
      FHands[s][FHandCount[s]++] = FDeck[--FDeckCount];
    }
  }
  ++FDealIdx;
  FTurn = FSetup.NextActive(FDealer);
  Note(evDeal, FDealer, k);
}

void TDravGame::Reshuffle() {
  // The discards go behind the cards still in the deck, so the copy has to use the old FDeckCount
  // before it is raised.
  std::copy(FDiscards, FDiscards + FDiscardCount, FDeck + FDeckCount);
  FDeckCount += FDiscardCount;
  FDiscardCount = 0;
  Shuffle();
  FDealIdx = 0;
  Note(evReshuffle, 0);
}

// Loops until the seat to move has a decision to make, or the game is over. It returns with either
// a legal move available or FAwait set.
void TDravGame::SettleTurn() {
  while (!FOver) {
    // Has to come before the skip below, which would circle forever if no seat held a card.
    if (std::all_of(std::begin(FHandCount), std::end(FHandCount),
                    [](int32_t c) { return c == 0; })) {
      Deal();
      continue;
    }
    if (FHandCount[FTurn] == 0) {
      FTurn = FSetup.NextActive(FTurn);
      continue;
    }
    // Tested before the search for moves: after a ten the seat must discard even if it could play.
    if (FPenalty == FTurn) {
      FAwait = true;
      return;
    }
    if (HasLegalMove(FTurn)) return;
    Note(evNoMove, FTurn, FHandCount[FTurn]);
    FAwait = true;
    return;
  }
}

void TDravGame::PlayMove(const TMove& move) {
  const int32_t seat = FTurn;
  TMove mv = move;
  // The rank is read from the hand, so the value in the caller's move does not count.
  mv.Rank = CardRank(FHands[seat][move.CardIdx]);
  ApplyMove(mv, seat);
  ++FPlays;

  const bool stepKind = mv.Kind == mkRing || mv.Kind == mkEnterLane || mv.Kind == mkLane;
  if (mv.Rank == 7 && FSetup.Opts().Has(orSeven) && stepKind) {
    // Steps still open before this part. A fresh seven split 3 and 4 goes from 7 to 4 left, and
    // then 4 < 4 fails and the card is finished.
    const int32_t c = FSevenLeft > 0 ? FSevenLeft : 7;
    if (mv.Steps < c) {
      FSevenLeft = c - mv.Steps;
      FSevenCard = mv.CardIdx;
      CheckWin();
      // The card stays in the hand while its parts are played, since FSevenCard refers to its
      // slot. If the rest cannot be played, control falls through: the remaining steps lapse and
      // the card is spent.
      if (FOver || HasLegalMove(seat)) return;
    }
  }

  FSevenLeft = 0;
  RemoveCard(seat, mv.CardIdx);
  CheckWin();
  if (FOver) return;

  if (mv.Rank == 10 && FSetup.Opts().Has(orTen)) {
    const int32_t n = FSetup.NextActive(seat);
    // No penalty if the turn comes straight back to the player or the next seat has no card to
    // give up.
    if (n != seat && FHandCount[n] > 0) {
      FPenalty = n;
      Note(evPenalty, n);
    }
  }
  FTurn = FSetup.NextActive(seat);
  SettleTurn();
}

void TDravGame::Discard(int32_t slot) {
  if (!FAwait) return;
  // Noted before the removal, which shifts the following cards into this slot.
  Note(evDiscard, FTurn, FHands[FTurn][slot]);
  RemoveCard(FTurn, slot);
  FAwait = false;
  // Cleared before SettleTurn, or the same seat would be held to the penalty again on its next
  // turn. The discard uses up the seat's turn.
  FPenalty = -1;
  FTurn = FSetup.NextActive(FTurn);
  SettleTurn();
}

bool TDravGame::DiscardForNoMove() const { return FAwait && FPenalty != FTurn; }

void TDravGame::DealHidden(int32_t seat, std::span<const int32_t> cards, const TRng& rng) {
  FRng = rng;
  // No card to deal means no hidden place either, in any real position.
  const size_t n = cards.size();
  // Also keeps the modulo below from dividing by zero. The new rng is in place by then.
  if (n == 0) return;
  size_t k = 0;
  for (int32_t s = 0; s < SeatCount; ++s) {
    if (s == seat) continue;
    // k runs on from hand to hand and into the deck. With 3 cards and 5 places the picks are 0, 1,
    // 2, 0, 1.
    for (int32_t i = 0; i < FHandCount[s]; ++i) FHands[s][i] = cards[k++ % n];
  }
  for (int32_t i = 0; i < FDeckCount; ++i) FDeck[i] = cards[k++ % n];
}

void TDravGame::RemoveCard(int32_t seat, int32_t slot) {
  FDiscards[FDiscardCount++] = FHands[seat][slot];
  // Closes the gap and keeps the order, so slot numbers above the removed one drop by one.
  for (int32_t i = slot; i + 1 < FHandCount[seat]; ++i) FHands[seat][i] = FHands[seat][i + 1];
  --FHandCount[seat];
}

void TDravGame::CheckWin() {
  for (int32_t s = 0; s < SeatCount; ++s) {
    if (!FSetup.IsActive(s) || !AllHome(s)) continue;
    // In team play one full lane is not enough; the partner's marbles must be home too.
    if (FSetup.Teams() && !AllHome(PartnerOf(s))) continue;
    FOver = true;
    FWinner = s;
    Note(evWin, s);
    return;
  }
}

void TDravGame::AddEvent(const TEvent& e) {
  // Events past MaxEvents are dropped. No rule reads them, so the game itself goes on unchanged.
  if (FQuiet || FEventCount >= MaxEvents) return;
  FEvents[FEventCount++] = e;
}

void TDravGame::Note(TEventKind kind, int32_t seat, int32_t value) {
  AddEvent(TEvent{kind, seat, 0, plBreak, 0, plBreak, 0, value});
}

// The order of the mixes is part of the result, so engines that compare checksums must agree on
// it. FWinner, FPlays, the setup and the events are left out.
int32_t TDravGame::Checksum() const {
  int64_t h = ChecksumStart;
  const auto mix = [&h](int64_t v) { h = ChecksumMix(h, v); };
  for (const TMarble& m : FMarbles) {
    mix(m.Place);
    mix(m.Index);
  }
  for (int32_t s = 0; s < SeatCount; ++s) {
    // Mixing in the size marks where each hand ends, so the same cards divided differently among
    // the seats feed the hash a different sequence.
    mix(FHandCount[s] + 1000);
    for (int32_t i = 0; i < FHandCount[s]; ++i) mix(FHands[s][i]);
  }
  mix(FDeckCount + 2000);
  for (int32_t i = 0; i < FDeckCount; ++i) mix(FDeck[i]);
  mix(FDiscardCount + 3000);
  for (int32_t i = 0; i < FDiscardCount; ++i) mix(FDiscards[i]);
  // FPenalty and FHeavenFrom can be -1, and adding one keeps the mixed values from going negative.
  for (int64_t v : {FDealer, FTurn, FDealIdx, int32_t(FOver), FSevenLeft, FSevenCard,
                    FPenalty + 1, int32_t(FAwait), FHeavenFrom + 1})
    mix(v);
  // Remainder and quotient together carry the whole generator state, so games that look alike but
  // would shuffle differently feed in different values.
  mix(FRng.State % 1000003);
  mix(FRng.State / 1000003);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(h)));
}
