// Fuzz target for the readers of saved files: the key-value parser and the
// saved-game loader. Any input must be handled, and what is read must be
// written and read back unchanged.
#include "TextIni.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_gametext: %s\n", what);
  std::abort();
}

void CheckIni(const std::string& input) {
  TTextIni ini;
  ini.LoadFromText(input);
  Check(ini.Count == static_cast<int32_t>(ini.Keys.size()) &&
            ini.Keys.size() == ini.Sections.size() && ini.Keys.size() == ini.Values.size(),
        "entry arrays out of step with Count");
  for (int32_t i = 0; i < ini.Count; ++i)
    Check(ini.IndexOf(ini.Sections[static_cast<size_t>(i)], ini.Keys[static_cast<size_t>(i)]) == i,
          "an entry is not found under its own name");
  const std::string text = ini.SaveToText();
  TTextIni again;
  again.LoadFromText(text);
  Check(again.SaveToText() == text, "SaveToText is not a fixed point of LoadFromText");
  Check(again.Count == ini.Count, "re-read changed the number of entries");
}

void CheckGame(const std::string& input) {
  // A game that holds a real position, so that a refused load has something
  // to leave untouched.
  auto game = std::make_unique<TDravGame>();
  game->NewGame(4, false, {}, 1);
  const int32_t sumBefore = game->Checksum();
  const std::string textBefore = SaveGameText(*game);
  const int32_t eventsBefore = game->EventCount();

  if (!LoadGameText(*game, input)) {
    Check(game->Checksum() == sumBefore && SaveGameText(*game) == textBefore &&
              game->EventCount() == eventsBefore,
          "a refused load changed the game");
    return;
  }
  Check(!game->Over() && game->Winner() == -1 && !game->Quiet() && game->EventCount() == 0,
        "a loaded game is not a fresh game in progress");
  const std::string saved = SaveGameText(*game);
  auto again = std::make_unique<TDravGame>();
  Check(LoadGameText(*again, saved), "a loaded game's own text does not load");
  Check(again->Checksum() == game->Checksum(), "checksum changed by save and load");
  Check(SaveGameText(*again) == saved, "saved text changed by save and load");

  // Whatever loads must be playable: the controller asks for the moves of
  // the seat to move right after resuming a game.
  Check(game->HandCount(game->Turn()) > 0, "the seat to move of a loaded game holds no card");
  if (game->Await()) {
    game->Discard(0);
  } else {
    TMoveList list;
    game->LegalMoves(game->Turn(), list);
    if (list.Count > 0) game->PlayMove(list[0]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  CheckIni(input);
  CheckGame(input);
  return 0;
}
