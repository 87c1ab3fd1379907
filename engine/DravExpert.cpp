#include "DravExpert.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "DravAI.h"

namespace {

// How sharply an unfinished playout's score follows the sides' standings, in
// the normal player's progress points (a marble just out is 30, one at its
// lane's door about 170): a lead of this much weighs e times the other side.
constexpr double StandingScale = 120;
// A marble out of its break area counts this much above the steps it has
// come: bringing it out took an ace or a king, and a hit costs that again.
constexpr int32_t OutBonus = 60;

// The search's own generator (SplitMix64): fast, and its streams are cheap
// to derive from a seed and an index.
uint64_t Mix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t Derive(uint64_t seed, uint64_t index) {
  uint64_t s = seed ^ (index * 0xD1B54A32D192ED03ull);
  Mix(s);
  return Mix(s);
}

uint32_t Below(uint64_t& state, uint32_t n) {
  return static_cast<uint32_t>((Mix(state) >> 32) * n >> 32);
}

int32_t TRngSeedOf(uint64_t& state) { return static_cast<int32_t>(Mix(state) >> 34) + 1; }

// One option of a decision and the sum of its playout results so far.
struct TOption {
  TMove Move;
  int32_t Slot = -1;
  double Sum = 0;
};

bool SameOutcome(const TMove& a, const TMove& b) {
  return a.Rank == b.Rank && a.Kind == b.Kind && a.Marble == b.Marble && a.Steps == b.Steps &&
         a.ToPlace == b.ToPlace && a.ToIndex == b.ToIndex && a.Other == b.Other;
}

// The distinct options of the seat to move, in list order: moves that differ
// only in which of two equal cards they use, and discards of equal ranks,
// are one option (suits never matter).
std::vector<TOption> Options(const TDravGame& game) {
  std::vector<TOption> out;
  const int32_t seat = game.Turn();
  if (game.Over()) return out;
  if (game.Await()) {
    for (int32_t slot = 0; slot < game.HandCount(seat); ++slot) {
      const int32_t rank = CardRank(game.HandCard(seat, slot));
      const bool seen = std::any_of(out.begin(), out.end(), [&](const TOption& o) {
        return CardRank(game.HandCard(seat, o.Slot)) == rank;
      });
      if (!seen) out.push_back(TOption{TMove{}, slot, 0});
    }
    return out;
  }
  TMoveList moves;
  game.LegalMoves(seat, moves);
  for (const TMove& m : moves) {
    const bool seen = std::any_of(out.begin(), out.end(),
                                  [&](const TOption& o) { return SameOutcome(o.Move, m); });
    if (!seen) out.push_back(TOption{m, -1, 0});
  }
  return out;
}

bool WinsAtOnce(const TDravGame& game, const TMove& move, TDravGame& scratch) {
  const int32_t seat = game.Turn();
  scratch.AssignQuiet(game);
  scratch.PreviewMove(move, seat);
  return scratch.Over() && scratch.Setup().SameTeam(seat, scratch.Winner());
}

// How far a seat's marbles have come, less what the marbles that opponents
// could land on stand to lose (the normal player's measures, with the bonus
// for a marble out).
int32_t SeatStanding(const TDravGame& g, int32_t seat) {
  int32_t total = 0;
  for (int32_t m = FirstMarble(seat); m < FirstMarble(seat + 1); ++m) {
    const int32_t steps = MarbleProgress(g, m);
    const int32_t p = steps > 0 ? steps + OutBonus : 0;
    total += p - ThreatCount(g, m, seat) * p / 6;
  }
  return total;
}

// The playout's result for the seat's side: 1 won, 0 lost, and in between
// for an unfinished game, from how the sides stand (a soft maximum over the
// sides' standings).
class TScorer {
public:
  explicit TScorer(double scale) : FScale(scale) {}

  double Score(const TDravGame& g, int32_t seat) const {
    const TGameSetup& setup = g.Setup();
    if (g.Over()) return setup.SameTeam(seat, g.Winner()) ? 1.0 : 0.0;
    double standing[SeatCount] = {0, 0, 0, 0};
    for (int32_t s = 0; s < SeatCount; ++s)
      if (setup.IsActive(s)) standing[s] = SeatStanding(g, s);
    const auto side = [&](int32_t s) {
      return setup.Teams() ? standing[s] + standing[PartnerOf(s)] : standing[s];
    };
    const double mine = side(seat);
    double total = 1;
    for (int32_t s = 0; s < SeatCount; ++s)
      if (setup.IsActive(s) && !setup.SameTeam(seat, s) && (!setup.Teams() || s < PartnerOf(s)))
        total += std::exp((side(s) - mine) / FScale);
    return 1.0 / total;
  }

private:
  double FScale;
};

class TSearch {
public:
  TSearch(const TDravGame& game, uint32_t seed, const TExpertLimits& limits)
      : FGame(game),
        FSeat(game.Turn()),
        FSeed(seed),
        FLimits(limits),
        FScorer(StandingScale),
        FPlies(std::max(1, limits.Rounds) * game.Setup().ActiveCount()),
        FWorld(std::make_unique<TDravGame>()),
        FPlay(std::make_unique<TDravGame>()) {}

  // Index of the chosen option.
  size_t Run(std::vector<TOption>& options) {
    if (options[0].Slot < 0)
      for (size_t i = 0; i < options.size(); ++i)
        if (WinsAtOnce(FGame, options[i].Move, *FPlay)) return i;
    std::vector<size_t> alive(options.size());
    std::iota(alive.begin(), alive.end(), size_t{0});
    int32_t rounds = 0;
    while ((size_t{1} << rounds) < options.size()) ++rounds;
    const int32_t perRound = std::max(1, FLimits.Playouts / std::max(1, rounds));
    for (int32_t r = 0; r < rounds && alive.size() > 1; ++r) {
      const int32_t worlds = std::max(1, perRound / static_cast<int32_t>(alive.size()));
      for (int32_t w = 0; w < worlds; ++w) {
        if (Cancelled()) return alive[0];
        PlayWorld(options, alive);
      }
      Halve(options, alive);
    }
    return alive[0];
  }

private:
  bool Cancelled() const {
    return FLimits.Cancel && FLimits.Cancel->load(std::memory_order_relaxed);
  }

  // Every option still in the race, played out once on one made-up deal with
  // the same draws for each, so that they differ by the option alone.
  void PlayWorld(std::vector<TOption>& options, const std::vector<size_t>& alive) {
    uint64_t state = Derive(FSeed, FWorlds++);
    ExpertDeal(FGame, Mix(state), *FWorld);
    const int32_t playSeed = TRngSeedOf(state);
    for (size_t i : alive) options[i].Sum += Playout(options[i], playSeed);
  }

  double Playout(const TOption& option, int32_t playSeed) {
    TDravGame& g = *FPlay;
    g.AssignQuiet(*FWorld);
    if (option.Slot >= 0)
      g.Discard(option.Slot);
    else
      g.PlayMove(option.Move);
    TRng rng;
    RngSeed(rng, playSeed);
    for (int32_t ply = 0; ply < FPlies && !g.Over(); ++ply) {
      if (g.Await()) {
        g.Discard(ChooseDiscard(g, rng));
        continue;
      }
      const TMove m = ChooseMove(g, rng, skNormal);
      if (m.CardIdx < 0) break;  // a settled position always has a move
      g.PlayMove(m);
    }
    return FScorer.Score(g, FSeat);
  }

  // Keeps the better half (every survivor has met the same deals, so their
  // sums compare); ties go to the option listed first.
  static void Halve(const std::vector<TOption>& options, std::vector<size_t>& alive) {
    std::stable_sort(alive.begin(), alive.end(),
                     [&](size_t a, size_t b) { return options[a].Sum > options[b].Sum; });
    alive.resize((alive.size() + 1) / 2);
  }

  const TDravGame& FGame;
  int32_t FSeat;
  uint64_t FSeed;
  TExpertLimits FLimits;
  TScorer FScorer;
  int32_t FPlies;
  uint64_t FWorlds = 0;
  std::unique_ptr<TDravGame> FWorld;
  std::unique_ptr<TDravGame> FPlay;
};

}  // namespace

void ExpertDeal(const TDravGame& game, uint64_t seed, TDravGame& out) {
  out.AssignQuiet(game);
  const int32_t seat = game.Turn();
  bool seen[DeckSize] = {};
  for (int32_t c : game.Hand(seat)) seen[c] = true;
  for (int32_t c : game.Discards()) seen[c] = true;
  // The hidden cards in the order of their codes: nothing of where they
  // really are goes in.
  int32_t hidden[DeckSize];
  int32_t n = 0;
  for (int32_t c = 0; c < DeckSize; ++c)
    if (!seen[c]) hidden[n++] = c;
  // Even with no card hidden (the seat holds the last unseen cards of the
  // deck) the generator of later shuffles is replaced: the next deck is as
  // unknown as any hand.
  uint64_t state = seed;
  for (int32_t i = n - 1; i >= 1; --i)
    std::swap(hidden[i], hidden[Below(state, static_cast<uint32_t>(i + 1))]);
  // A hand-made position may hold fewer hidden cards than places for them;
  // they are then dealt round again.
  TRng rng;
  RngSeed(rng, TRngSeedOf(state));
  out.DealHidden(seat, {hidden, static_cast<size_t>(n)}, rng);
}

TExpertDecision ExpertBegin(const TDravGame& game, TRng& rng) {
  TExpertDecision d;
  d.Discard = game.Await();
  const std::vector<TOption> options = Options(game);
  if (options.empty()) return d;
  d.Slot = options[0].Slot;
  d.Move = options[0].Move;
  if (options.size() == 1) return d;
  d.Pending = true;
  d.Seed = static_cast<uint32_t>(RngNext(rng, 2147483646));
  return d;
}

void ExpertSearch(const TDravGame& game, TExpertDecision& d, const TExpertLimits& limits) {
  if (!d.Pending) return;
  d.Pending = false;
  std::vector<TOption> options = Options(game);
  if (options.empty()) return;
  TSearch search(game, d.Seed, limits);
  const TOption& best = options[search.Run(options)];
  d.Slot = best.Slot;
  d.Move = best.Move;
}

TMove ExpertChooseMove(const TDravGame& game, TRng& rng, const TExpertLimits& limits) {
  TExpertDecision d = ExpertBegin(game, rng);
  ExpertSearch(game, d, limits);
  return d.Move;
}

int32_t ExpertChooseDiscard(const TDravGame& game, TRng& rng, const TExpertLimits& limits) {
  TExpertDecision d = ExpertBegin(game, rng);
  ExpertSearch(game, d, limits);
  return std::max(0, d.Slot);
}
