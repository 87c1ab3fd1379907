// The rules engine: board, marbles, cards, legal moves and the flow of a game.
//
// Everything here is deterministic. All chance comes from a TRng, so two
// engines that start from the same seed and are fed the same moves hold
// identical positions; online play checks that with Checksum().
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// ---------------------------------------------------------------- basic types

enum TPlace : int32_t { plBreak, plRing, plLane, plHeaven };

enum TOptRule : int32_t { orBack4, orFive, orSeven, orTen, orKingSweeps };
inline constexpr int OptRuleCount = 5;
// The mask with every optional rule: the largest a settings file, a saved
// game or a room may carry.
inline constexpr uint32_t AllOptRulesMask = (1u << OptRuleCount) - 1;

// A set of optional rules, exchanged everywhere as a bit mask (bit n = rule n).
class TOptRules {
public:
  constexpr TOptRules() = default;
  constexpr TOptRules(std::initializer_list<TOptRule> rules) {
    for (TOptRule r : rules) Include(r);
  }
  static constexpr TOptRules FromMask(uint32_t mask) {
    TOptRules o;
    o.FMask = mask & AllOptRulesMask;
    return o;
  }
  constexpr uint32_t Mask() const { return FMask; }
  constexpr bool Has(TOptRule r) const { return (FMask >> r) & 1u; }
  constexpr void Include(TOptRule r) { FMask |= 1u << r; }
  constexpr void Exclude(TOptRule r) { FMask &= ~(1u << r); }
  constexpr bool Empty() const { return FMask == 0; }
  friend constexpr bool operator==(TOptRules a, TOptRules b) = default;

private:
  uint32_t FMask = 0;
};

struct TMarble {
  TPlace Place = plBreak;
  int32_t Index = 0;
};

struct TPt {
  int32_t X = 0;
  int32_t Y = 0;
  friend constexpr bool operator==(TPt, TPt) = default;
};

// Minimal standard generator (multiplier 48271, modulus 2^31 - 1). The deck
// order of saved and online games depends on its exact sequence.
struct TRng {
  int64_t State = 0;
};

enum TMoveKind : int32_t {
  mkStart, mkRing, mkEnterLane, mkLane, mkBack, mkSwap, mkToHeaven, mkFromHeaven, mkOpp5
};

struct TMove {
  int32_t CardIdx = -1;  // hand slot of the card played
  int32_t Rank = 0;      // rank of that card
  TMoveKind Kind = mkRing;
  int32_t Marble = 0;
  int32_t Steps = 0;
  TPlace ToPlace = plRing;
  int32_t ToIndex = 0;
  int32_t Other = -1;    // the opponent marble of a jack swap
};

// Same move: every field but Rank (which follows from the hand).
bool SameMove(const TMove& a, const TMove& b);

// A list that keeps its storage between generations (Count is the valid part).
struct TMoveList {
  std::vector<TMove> Items;
  int32_t Count = 0;

  void Clear() { Count = 0; }
  void Add(const TMove& m) {
    if (static_cast<size_t>(Count) == Items.size()) Grow();
    Items[static_cast<size_t>(Count++)] = m;
  }
  void Grow();  // capacity becomes twice the old one plus 16
  const TMove& operator[](int32_t i) const { return Items[static_cast<size_t>(i)]; }
  TMove& operator[](int32_t i) { return Items[static_cast<size_t>(i)]; }
  const TMove* begin() const { return Items.data(); }
  const TMove* end() const { return Items.data() + Count; }
};

enum TEventKind : int32_t {
  evDeal, evReshuffle, evStart, evMove, evCatch, evSwap, evNoMove, evDiscard, evPenalty, evWin
};

struct TEvent {
  TEventKind Kind = evDeal;
  int32_t Seat = 0;
  int32_t Marble = 0;
  TPlace FromPlace = plBreak;
  int32_t FromIndex = 0;
  TPlace ToPlace = plBreak;
  int32_t ToIndex = 0;
  int32_t Value = 0;
  friend constexpr bool operator==(const TEvent&, const TEvent&) = default;
};

// ------------------------------------------------------------ pure functions

inline constexpr int32_t RingHoles = 72;
inline constexpr int32_t MaxEvents = 600;
inline constexpr int32_t SevenBudget = 3000;

// Hole arithmetic, modulo 72 with a non-negative result. These sit on the
// computer player's hot path, hence inline.
constexpr int32_t NormHole(int32_t h) {
  const int32_t r = h % RingHoles;
  return r < 0 ? r + RingHoles : r;
}
constexpr int32_t StartHole(int32_t seat) { return 18 * seat; }
constexpr int32_t LaneEntryHole(int32_t seat) { return NormHole(18 * seat - 1); }
constexpr bool IsShortcutHole(int32_t h) { return NormHole(h) % 18 == 8; }
constexpr bool IsStartHole(int32_t h) { return NormHole(h) % 18 == 0; }
constexpr int32_t RingDist(int32_t from, int32_t to) { return NormHole(to - from); }
constexpr int32_t OwnerOf(int32_t marble) { return marble / 4; }
constexpr int32_t PartnerOf(int32_t seat) { return (seat + 2) % 4; }
// Two players sit at seats 0 and 2, three at 0, 1 and 3, four everywhere.
constexpr bool IsActiveSeat(int32_t players, int32_t seat) {
  return seat == 0 || (seat == 2 ? players != 3 : players != 2);
}

TPt Rotate(int32_t x, int32_t y, int32_t seat);
TPt RingPoint(int32_t hole);
TPt LanePoint(int32_t seat, int32_t laneHole);
TPt BreakPoint(int32_t seat, int32_t slot);
TPt HeavenPoint();
TPt SeatPoint(int32_t seat);

int32_t CardSuit(int32_t card);
int32_t CardRank(int32_t card);
int32_t CardSteps(int32_t card);
std::string CardName(int32_t card);
std::string SeatWord(int32_t seat);
std::string RuleShortText(TOptRule rule);
int32_t RulesLineCount();
std::string RulesLine(int32_t i);
std::string MoveText(const TMove& m);

void RngSeed(TRng& r, int32_t seed);
int32_t RngNext(TRng& r, int32_t n);

// One step of the position checksum's hash: h := (h*131 + v + 7) mod 2147483629.
inline constexpr int64_t ChecksumStart = 12345;
int64_t ChecksumMix(int64_t h, int64_t v);

// Cards dealt to each active seat in deal number dealIdx of a cycle (0 = cycle over).
int32_t CardsPerDeal(int32_t players, int32_t dealIdx);

// ---------------------------------------------------------------- the game

class TDravGame {
public:
  TDravGame();  // all zero but Heaven, HeavenFrom and Penalty (-1); not playable yet
  TDravGame(const TDravGame&) = delete;             // copies go through Assign,
  TDravGame& operator=(const TDravGame&) = delete;  // which skips the events

  // Position. Ring, Lane and Heaven are an index over Marbles.
  int32_t Ring[RingHoles];
  int32_t Lane[4][4];
  int32_t Heaven;
  TOptRules Opts;
  bool Teams;
  bool Active[4];
  TMarble Marbles[16];
  int32_t Hands[4][5];
  int32_t HandCount[4];
  int32_t Deck[52];  // the next card dealt is Deck[DeckCount - 1]
  int32_t DeckCount;
  int32_t Discards[52];
  int32_t DiscardCount;
  int32_t Dealer;
  int32_t Turn;
  int32_t DealIdx;
  bool Over;
  int32_t Winner;
  int32_t SevenLeft;
  int32_t SevenCard;
  int32_t Penalty;
  bool Await;
  int32_t HeavenFrom;
  bool Quiet;  // scratch copies record no events
  TRng Rng;    // shuffling only
  int32_t Plays;
  // Recorded events, last in the object so that copies never touch them.
  int32_t EventCount;
  TEvent Events[MaxEvents];

  void Assign(const TDravGame& other);
  // Assign for scratch copies of a live position: quiet, no events, and the
  // occupancy copied rather than rebuilt.
  void AssignQuiet(const TDravGame& other);
  void RebuildOccupancy();

  int32_t ActiveCount() const;
  int32_t NextActive(int32_t seat) const;
  bool SameTeam(int32_t a, int32_t b) const { return a == b || (Teams && b == PartnerOf(a)); }
  bool IsUntouchable(int32_t marble) const {
    const TMarble& m = Marbles[marble];
    return m.Place == plLane || (m.Place == plRing && m.Index == StartHole(OwnerOf(marble)));
  }
  bool AllHome(int32_t seat) const;
  int32_t HomeCount(int32_t seat) const;
  bool CanControl(int32_t seat, int32_t marble) const;
  uint32_t ControlledMarbles(int32_t seat) const;  // bit m: the seat may move marble m

  // Moves.
  void LegalMoves(int32_t seat, TMoveList& list) const;
  bool HasLegalMove(int32_t seat) const;
  void ApplyMove(const TMove& move, int32_t seat);
  void CardMoves(int32_t seat, int32_t slot, int32_t rank, TMoveList& list) const;
  void StepMoves(int32_t seat, int32_t slot, int32_t rank, int32_t marble, int32_t steps,
                 TMoveList& list) const;
  void SevenParts(int32_t seat, int32_t slot, int32_t total, bool check, TMoveList& list) const;
  bool CanFinishSeven(int32_t seat, int32_t rest, int32_t& budget) const;
  bool PathBlocked(int32_t from, int32_t count, int32_t dir) const;
  bool CanLand(int32_t from, int32_t count, int32_t dir, int32_t seat) const;
  void CatchAt(int32_t hole, int32_t seat);
  void SendHome(int32_t marble, int32_t seat);

  // Game flow.
  void NewGame(int32_t players, bool teams, TOptRules rules, int32_t seed);
  void PlayMove(const TMove& move);
  void Discard(int32_t slot);
  bool DiscardForNoMove() const;
  TEvent GetEvent(int32_t index) const;
  void ClearEvents() { EventCount = 0; }
  int32_t Checksum() const;

  void Deal();
  void Reshuffle();
  void SettleTurn();
  void CheckWin();
  void RemoveCard(int32_t seat, int32_t slot);
  void AddEvent(const TEvent& e);

private:
  bool CardMovesBasic(int32_t seat, int32_t slot, int32_t rank, TMoveList& list) const;
  bool SevenPartsImpl(int32_t seat, int32_t slot, int32_t total, bool check, bool firstOnly,
                      TMoveList& list) const;
  void Shuffle();
  void PutMarble(int32_t marble, TPlace place, int32_t index);
  void Sweep(int32_t from, int32_t count, int32_t seat);
  void Record(TEventKind kind, int32_t seat, int32_t value = 0);
};
