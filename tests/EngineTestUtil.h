// Small helpers to build hand-made positions for the engine tests.
#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

#include "Drav.h"
#include "GameBuilder.h"

namespace testutil {

// Card code of a rank (1..13) in a suit (0 clubs .. 3 spades).
inline int32_t Card(int32_t rank, int32_t suit = 0) { return suit * 13 + rank - 1; }

// A quiet position with every marble in its break area, empty hands and the
// given seat to move. Cards are not checked for uniqueness by move generation.
inline std::unique_ptr<TDravGame> EmptyGame(int32_t players = 4, bool teams = false,
                                            TOptRules opts = {}, int32_t turn = 0) {
  auto g = std::make_unique<TDravGame>();
  g->NewGame(players, teams, opts, 1);
  TGameBuilder build(*g);
  for (int32_t s = 0; s < SeatCount; ++s) build.Hand(s, {});
  build.Turn(turn).Await(false).Penalty(-1);
  g->ClearEvents();
  return g;
}

inline void Put(TDravGame& g, int32_t marble, TPlace place, int32_t index) {
  TGameBuilder(g).Put(marble, place, index);
}

inline void SetHand(TDravGame& g, int32_t seat, std::initializer_list<int32_t> cards) {
  TGameBuilder(g).Hand(seat, cards);
}

inline std::vector<TMove> Moves(const TDravGame& g, int32_t seat) {
  TMoveList list;
  g.LegalMoves(seat, list);
  return {list.begin(), list.end()};
}

inline std::vector<TMove> CardMoveList(const TDravGame& g, int32_t seat, int32_t rank) {
  TMoveList list;
  g.CardMoves(seat, 0, rank, list);
  return {list.begin(), list.end()};
}

inline std::vector<TEvent> Events(const TDravGame& g) {
  return {g.Events().begin(), g.Events().end()};
}

}  // namespace testutil

inline bool operator==(const TMove& a, const TMove& b) {
  return SameMove(a, b) && a.Rank == b.Rank;
}

#include <ostream>
inline void PrintTo(const TMove& m, std::ostream* os) { *os << MoveText(m) << " rank " << m.Rank; }
