// Fuzz target for the reader of past-game records, which takes files from
// anywhere. Any input must be handled; what is accepted must replay to the
// checksums it carries and be written back exactly as read, and what is
// refused must leave the game untouched with a sentence saying why.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzText.h"
#include "PastGame.h"
#include "PastReplay.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_pastgame: %s\n", what);
  std::abort();
}

void CheckAccepted(const std::string& input, const TPastGame& game) {
  Check(WritePastGame(game) == input, "an accepted record is not written back as read");
  for (const TPastSeat& s : game.Seats)
    Check(fuzztext::Clean(s.Name, MaxPastNameChars), "a name kept is not clean text");
  TPastSummary summary;
  std::string error;
  Check(ReadPastSummary(input, summary, error), "an accepted record's header is refused");
  Check(summary.MoveCount == static_cast<int32_t>(game.Moves.size()), "the header counts other moves");
  const TPastReplay replay(game);
  Check(replay.Moves() == static_cast<int32_t>(game.Moves.size()), "the replay stops early");
  auto at = std::make_unique<TDravGame>();
  replay.PositionAfter(replay.Moves(), *at);
  Check(at->Checksum() == game.FinalChecksum, "the replay ends elsewhere");
  Check(at->Over() == game.Finished, "the replay's end is not the record's result");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  TPastGame before;
  before.Seed = 77;
  TPastGame game = before;
  std::string error;
  if (ReadPastGame(input, game, error)) {
    Check(error.empty(), "an accepted record comes with an error");
    CheckAccepted(input, game);
    return 0;
  }
  Check(!error.empty() && error.back() == '.', "a refusal without its sentence");
  Check(game == before, "a refused record changed the game");
  return 0;
}
