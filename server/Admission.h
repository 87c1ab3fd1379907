// New connections' work (the handshakes and their first requests), done a
// bounded amount per turn of the event loop, so that the connections already
// playing always come first.
//
// A burst of thousands of connections at once would otherwise fill the loop
// with their handshakes: the event loop serves what is ready in order of
// readiness, and a move that arrives behind a thousand upgrades waits for all
// of them. Here each connection's next piece of work waits in a queue of ours
// instead, and the loop takes some of it once per turn, after that turn's
// completions.
//
// The budget is time, not a count: the pieces differ in cost by far more than
// the counts would allow for (a TLS handshake against a ping, a room made in
// the store against a room joined), and what the running games feel is time.
// A turn's budget is shared with the rest of that turn: while work waits from
// one turn to the next, the time the loop spent between the two turns (the
// running connections' work, and what the admitted connections went on to
// do on their own) counts against it. One piece always runs, so that
// admission goes on under any load.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

// Where a connection is: its first piece of work, or a later one (which goes
// first: finishing what has begun frees its slot and meets its deadlines
// before new ones start).
enum TAdmitStage { asArriving, asGoingOn };

class TAdmission {
public:
  using TClock = std::function<int64_t()>;  // microseconds, never going back
  using TStep = std::function<void()>;

  // turnBudgetUs: the time a turn of the loop may spend, its own work and
  // the admitted work together, before no more is admitted in it.
  TAdmission(TClock clock, int64_t turnBudgetUs) : Clock(std::move(clock)), Budget(turnBudgetUs) {}

  // Queues the step behind the others of its stage.
  void Wait(TAdmitStage stage, TStep step);
  // One turn: runs waiting steps, later stages first and each stage in
  // order, while the turn is within its budget, and at least one. True when
  // steps still wait: another turn is due.
  bool RunTurn();
  size_t Waiting() const { return GoingOn.size() + Arriving.size(); }

private:
  TStep Next();

  const TClock Clock;
  const int64_t Budget;
  std::deque<TStep> GoingOn, Arriving;
  bool Continued = false;  // steps waited when the last turn ended
  int64_t LastEnd = 0;     // when it ended
};
