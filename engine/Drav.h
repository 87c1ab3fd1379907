// The rules engine: legal moves and the flow of a game.
//
// Everything here is deterministic. All chance comes from a TRng, so two
// engines that start from the same seed and are fed the same moves hold
// identical positions; online play checks that with Checksum().
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Board.h"
#include "GameRecord.h"
#include "GameSetup.h"
#include "OptRules.h"
#include "Rng.h"

// ---------------------------------------------------------------- moves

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
std::string MoveText(const TMove& m);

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

inline constexpr int32_t MaxEvents = 600;
inline constexpr int32_t SevenBudget = 3000;

// One step of the position checksum's hash: h := (h*131 + v + 7) mod 2147483629.
inline constexpr int64_t ChecksumStart = 12345;
int64_t ChecksumMix(int64_t h, int64_t v);

// Cards dealt to each active seat in deal number dealIdx of a cycle (0 = cycle over).
int32_t CardsPerDeal(int32_t players, int32_t dealIdx);

// ---------------------------------------------------------------- the game

class TGameBuilder;

class TDravGame {
public:
  TDravGame();  // all zero but InHeaven, HeavenFrom and Penalty (-1); not playable yet
  TDravGame(const TDravGame&) = delete;             // copies go through Assign,
  TDravGame& operator=(const TDravGame&) = delete;  // which skips the events

  // ------------------------------------------------------ what the game is
  const TGameSetup& Setup() const { return FSetup; }

  // ------------------------------------------------- where the game stands
  int32_t Turn() const { return FTurn; }
  int32_t Dealer() const { return FDealer; }
  int32_t DealIdx() const { return FDealIdx; }  // deals done in this cycle
  bool Over() const { return FOver; }
  int32_t Winner() const { return FWinner; }  // a team's win names its lower seat
  // Steps of a split seven still to play, and the hand slot of that seven.
  int32_t SevenLeft() const { return FSevenLeft; }
  int32_t SevenCard() const { return FSevenCard; }
  int32_t Penalty() const { return FPenalty; }  // the seat a ten made discard, or -1
  bool Await() const { return FAwait; }         // a discard is due from the seat to move
  // The shortcut hole the marble in heaven came from (it may not go back
  // there), or -1.
  int32_t HeavenFrom() const { return FHeavenFrom; }
  int32_t Plays() const { return FPlays; }
  const TRng& Rng() const { return FRng; }  // shuffles only

  const TMarble& Marble(int32_t marble) const { return FMarbles[marble]; }
  // The marble on a place, or -1.
  int32_t RingAt(int32_t hole) const { return FRing[hole]; }
  int32_t LaneAt(int32_t seat, int32_t laneHole) const { return FLane[seat][laneHole]; }
  int32_t InHeaven() const { return FHeaven; }

  int32_t HandCount(int32_t seat) const { return FHandCount[seat]; }
  int32_t HandCard(int32_t seat, int32_t slot) const { return FHands[seat][slot]; }
  std::span<const int32_t> Hand(int32_t seat) const {
    return {FHands[seat], static_cast<size_t>(FHandCount[seat])};
  }
  int32_t DeckCount() const { return FDeckCount; }
  std::span<const int32_t> Deck() const {  // the next card dealt is the last
    return {FDeck, static_cast<size_t>(FDeckCount)};
  }
  int32_t DiscardCount() const { return FDiscardCount; }
  std::span<const int32_t> Discards() const {
    return {FDiscards, static_cast<size_t>(FDiscardCount)};
  }

  bool IsUntouchable(int32_t marble) const {
    const TMarble& m = FMarbles[marble];
    return m.Place == plLane || (m.Place == plRing && m.Index == StartHole(OwnerOf(marble)));
  }
  bool AllHome(int32_t seat) const;
  int32_t HomeCount(int32_t seat) const;
  // Whether the seat may move the marble: its own, or its partner's once
  // its own are all home.
  bool CanControl(int32_t seat, int32_t marble) const;
  int32_t Checksum() const;

  // ---------------------------------------------------------------- moves
  void LegalMoves(int32_t seat, TMoveList& list) const;
  // The moves of one card of the given rank, played from hand slot slot.
  void CardMoves(int32_t seat, int32_t slot, int32_t rank, TMoveList& list) const;
  // Whether the seat's marbles can use up rest steps of a split seven
  // exactly. The search looks at no more than budget positions, shared down
  // the whole search; once it runs out the answer is yes.
  bool CanFinishSeven(int32_t seat, int32_t rest, int32_t& budget) const;

  // -------------------------------------------------------------- the flow
  void NewGame(int32_t players, bool teams, TOptRules rules, int32_t seed);
  void PlayMove(const TMove& move);
  void Discard(int32_t slot);  // ignored unless a discard is awaited
  bool DiscardForNoMove() const;  // awaited for want of a move, not after a ten
  // The marbles of a move and the win check, and nothing else: the card
  // stays in the hand and the turn stays. Marbles and the win are all the
  // computer player's scoring reads, and they come out as after PlayMove.
  void PreviewMove(const TMove& move, int32_t seat) {
    ApplyMove(move, seat);
    CheckWin();
  }
  // For a search over what a seat cannot see: the cards, in order, replace
  // those of every hand but the seat's (each keeping its size) and then the
  // deck, dealt round again when they run short; rng takes over the shuffles.
  void DealHidden(int32_t seat, std::span<const int32_t> cards, const TRng& rng);

  // ------------------------------------------------------ copies and saves
  void Assign(const TDravGame& other);
  // Assign for scratch copies of a live position: quiet, no events, and the
  // occupancy copied rather than rebuilt.
  void AssignQuiet(const TDravGame& other);
  TGameRecord ToRecord() const;
  // Installs a record that passes ValidRecord, as a fresh position: events
  // cleared, recording on, not over. False, and the game untouched, for any
  // other record.
  bool Restore(const TGameRecord& record);

  // ---------------------------------------------------------------- events
  // A quiet game records no events: scratch copies need none.
  bool Quiet() const { return FQuiet; }
  void SetQuiet(bool quiet) { FQuiet = quiet; }
  int32_t EventCount() const { return FEventCount; }
  TEvent GetEvent(int32_t index) const { return FEvents[index]; }
  std::span<const TEvent> Events() const { return {FEvents, static_cast<size_t>(FEventCount)}; }
  void ClearEvents() { FEventCount = 0; }

private:
  friend class TGameBuilder;

  void RebuildOccupancy();
  uint32_t ControlledMarbles(int32_t seat) const;  // bit m: the seat may move marble m
  bool HasLegalMove(int32_t seat) const;
  void StepMoves(int32_t seat, int32_t slot, int32_t rank, int32_t marble, int32_t steps,
                 TMoveList& list) const;
  bool CardMovesBasic(int32_t seat, int32_t slot, int32_t rank, TMoveList& list) const;
  void SevenParts(int32_t seat, int32_t slot, int32_t total, bool check, TMoveList& list) const;
  bool SevenPartsImpl(int32_t seat, int32_t slot, int32_t total, bool check, bool firstOnly,
                      TMoveList& list) const;
  bool PathBlocked(int32_t from, int32_t count, int32_t dir) const;
  bool CanLand(int32_t from, int32_t count, int32_t dir, int32_t seat) const;

  void ApplyMove(const TMove& move, int32_t seat);
  void PutMarble(int32_t marble, TPlace place, int32_t index);
  void CatchAt(int32_t hole, int32_t seat);
  void SendHome(int32_t marble, int32_t seat);
  void Sweep(int32_t from, int32_t count, int32_t seat);

  void Shuffle();
  void Deal();
  void Reshuffle();
  void SettleTurn();
  void CheckWin();
  void RemoveCard(int32_t seat, int32_t slot);
  void AddEvent(const TEvent& e);
  void Note(TEventKind kind, int32_t seat, int32_t value = 0);

  // The position. FRing, FLane and FHeaven index FMarbles by place.
  int32_t FRing[RingHoles];
  int32_t FLane[SeatCount][LaneHoles];
  int32_t FHeaven;
  TGameSetup FSetup;
  TMarble FMarbles[MarbleCount];
  int32_t FHands[SeatCount][HandSize];
  int32_t FHandCount[SeatCount];
  int32_t FDeck[DeckSize];
  int32_t FDeckCount;
  int32_t FDiscards[DeckSize];
  int32_t FDiscardCount;
  int32_t FDealer;
  int32_t FTurn;
  int32_t FDealIdx;
  bool FOver;
  int32_t FWinner;
  int32_t FSevenLeft;
  int32_t FSevenCard;
  int32_t FPenalty;
  bool FAwait;
  int32_t FHeavenFrom;
  bool FQuiet;
  TRng FRng;
  int32_t FPlays;
  // Recorded events, last in the object so that copies never touch them.
  int32_t FEventCount;
  TEvent FEvents[MaxEvents];
};
