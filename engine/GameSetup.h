// What a game is, as opposed to where it stands: which seats play, whether
// partners play as teams, and which optional rules are on. It is fixed when
// the game starts.
#pragma once

#include <cstdint>

#include "Board.h"
#include "OptRules.h"

// Two players sit at seats 0 and 2, three at 0, 1 and 3, four everywhere.
constexpr bool IsActiveSeat(int32_t players, int32_t seat) {
  return seat == 0 || (seat == 2 ? players != 3 : players != 2);
}

class TGameSetup {
public:
  constexpr TGameSetup() = default;

  // The usual table for a number of players; teams need four.
  static constexpr TGameSetup ForPlayers(int32_t players, bool teams, TOptRules opts) {
    TGameSetup s;
    for (int32_t seat = 0; seat < SeatCount; ++seat) s.FActive[seat] = IsActiveSeat(players, seat);
    s.FTeams = teams && players == SeatCount;
    s.FOpts = opts;
    return s;
  }
  // Any seats, as a saved game names them; see Playable.
  static constexpr TGameSetup FromSeats(const bool (&active)[SeatCount], bool teams,
                                        TOptRules opts) {
    TGameSetup s;
    for (int32_t seat = 0; seat < SeatCount; ++seat) s.FActive[seat] = active[seat];
    s.FTeams = teams;
    s.FOpts = opts;
    return s;
  }
  constexpr TGameSetup WithOpts(TOptRules opts) const {
    TGameSetup s = *this;
    s.FOpts = opts;
    return s;
  }
  constexpr TGameSetup WithTeams(bool teams) const {
    TGameSetup s = *this;
    s.FTeams = teams;
    return s;
  }

  constexpr TOptRules Opts() const { return FOpts; }
  constexpr bool Teams() const { return FTeams; }
  constexpr bool IsActive(int32_t seat) const { return FActive[seat]; }
  constexpr int32_t ActiveCount() const {
    int32_t n = 0;
    for (bool a : FActive) n += a;
    return n;
  }
  // The next active seat to the left; the seat itself when it plays alone.
  constexpr int32_t NextActive(int32_t seat) const {
    for (int32_t k = 1; k <= SeatCount; ++k) {
      const int32_t s = (seat + k) % SeatCount;
      if (FActive[s]) return s;
    }
    return seat;
  }
  constexpr bool SameTeam(int32_t a, int32_t b) const {
    return a == b || (FTeams && b == PartnerOf(a));
  }
  // Seat 0 (the user's) and at least one other play; teams fill the table.
  constexpr bool Playable() const {
    const int32_t n = ActiveCount();
    return n >= 2 && FActive[0] && (!FTeams || n == SeatCount);
  }

private:
  TOptRules FOpts;
  bool FTeams = false;
  bool FActive[SeatCount] = {};
};
