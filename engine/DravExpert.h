// The expert computer player: determinised Monte-Carlo search.
//
// For every option of the seat to move (a legal move, or a card to discard)
// the search deals the cards the seat cannot see at random - the other hands
// and the deck, from every card not in its own hand and not played or
// discarded since the last shuffle - plays the option on that made-up
// position and lets the normal player play on for a few rounds, then scores
// the outcome for the seat's side. Options that fall behind are dropped
// round by round (successive halving), so the playouts go to the few that
// matter.
//
// The work is counted in playouts, never in time, and all chance comes from
// one seed drawn from the caller's generator: the same game and seed give the
// same choice on every machine, on any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "Drav.h"

// Playouts per decision, spread over all its options. The slowest decision
// of normal self-play (bench_expert) takes well under 300 ms on one core of
// a 2020s desktop, so the search ends inside the computer's usual pause.
inline constexpr int32_t ExpertPlayouts = 2400;
// A playout stops after this many turns of every active seat and the
// position is scored; a finished game scores its result.
inline constexpr int32_t ExpertRounds = 3;

struct TExpertLimits {
  int32_t Playouts = ExpertPlayouts;
  int32_t Rounds = ExpertRounds;
  // Looked at between playouts: once set, the search stops and its answer is
  // meaningless (the caller has gone away).
  const std::atomic<bool>* Cancel = nullptr;
};

// One decision of the expert for the seat to move: a move, or the slot to
// discard while the game awaits a discard.
struct TExpertDecision {
  bool Discard = false;
  int32_t Slot = -1;  // the discard
  TMove Move;         // the move; CardIdx = -1 when the seat has none
  bool Pending = false;  // a search still has to run (ExpertSearch)
  uint32_t Seed = 0;     // that search's seed
};

// Settles a decision without searching when it is forced (no option or a
// single one: the caller's generator is left alone); otherwise draws the
// search's seed from it, exactly one draw, and marks the decision pending.
TExpertDecision ExpertBegin(const TDravGame& game, TRng& rng);

// Runs a pending decision's search on the position it was begun on. Reads
// only its arguments (no shared state), so it may run on any thread.
void ExpertSearch(const TDravGame& game, TExpertDecision& decision, const TExpertLimits& limits);

// Begin and search in one call.
TMove ExpertChooseMove(const TDravGame& game, TRng& rng, const TExpertLimits& limits = {});
int32_t ExpertChooseDiscard(const TDravGame& game, TRng& rng, const TExpertLimits& limits = {});

// A made-up position as the seat to move sees the game: its own hand, the
// marbles and every card played or discarded since the last shuffle are
// kept; the other cards are dealt at random (from seed) into the other hands
// and the deck, each keeping its size, and the generator of later shuffles is
// reseeded. The result does not depend on where the hidden cards really are.
void ExpertDeal(const TDravGame& game, uint64_t seed, TDravGame& out);
