// A game on this machine: the user holds seat 0 and the program's own
// computer players the others. Easy and normal seats choose on the spot; an
// expert seat searches on a worker thread from the first tick of its turn
// and plays once the search is over and the usual pause has passed. The
// game is saved after every move, so that nothing is lost when the program
// is closed or killed.
#pragma once

#include <cstdint>
#include <string>

#include "DravAI.h"
#include "ExpertWorker.h"
#include "FileWriter.h"
#include "TableSource.h"

inline constexpr const char* SaveFileName = "save.txt";
// The record of the saved game so far, beside it: a resumed game is kept
// whole when it ends.
inline constexpr const char* SaveRecordName = "save.game";
// Shown at start when the saved game had to be set aside.
inline constexpr const char* SaveSetAsideText =
    "Your saved game could not be read; it was kept as save.txt.bad.";

// What became of the saved game at start.
enum TResumed { rsNoSave, rsResumed, rsSetAside };

class TLocalTable final : public TTableSource {
public:
  // rng is the computer player's generator, skill the strength chosen in
  // the menu, which the computer seats play at from their next move on.
  TLocalTable(TTableHost& host, TFileWriter& files, TRng& rng, const TSkill& skill);

  // A new game; the table is set by the controller.
  void NewGame(int32_t players, bool teams, TOptRules opts, int32_t seed);
  // The saved game, when there is one that can be read: rsResumed, with the
  // skill it was saved with. One that cannot be read (too large, unreadable
  // or not a valid game) is kept beside it ("save.txt.bad"), for the user or
  // a bug report: rsSetAside.
  TResumed Resume(TSkill& skill);
  // The running game becomes the one this saved-game text describes.
  bool Load(const std::string& text);
  // Writes the saved game as it stands (a finished game is deleted instead).
  void Save();
  // A search for the game that was shown is of no use any more.
  void StopThinking() { FExpert.Cancel(); }
  // The computer plays for the seat to move, on the spot.
  void ComputerMove();
  TExpertWorker& Expert() { return FExpert; }

  TSeatActor WhoActs(int32_t seat) const override { return IsMe(seat) ? saUser : saComputer; }
  std::string PlayerName(int32_t seat) const override { return SeatWord(seat); }
  bool InGame() const override { return FInGame; }
  bool CanStartNewGame() const override { return true; }
  bool CanResume() const override { return FInGame && !Game().Over(); }
  bool ComputerTurn(bool pauseOver) override;
  void PlayUserMove(const TMove& move) override;
  void DiscardUserCard(int32_t slot) override;
  void GameBegun() override;
  void GameOver() override { DeleteSave(); }
  TPastWhere Where() const override { return pwOffline; }
  TPastSeat PastSeat(int32_t seat, const std::string& userName) const override;

private:
  bool ExpertTurn(bool pauseOver);
  // Plays what the computer chose for the seat to move: the slot while the
  // game awaits a discard, the move otherwise.
  void ComputerPlays(int32_t slot, const TMove& move);
  // Names the card about to be played, then plays it.
  void PlayCard(int32_t seat, const TMove& move);
  void Discard(int32_t slot);
  void DeleteSave();
  // The saved game's record, when it reads and leads to the game resumed.
  void ResumeRecord();

  TFileWriter& FFiles;
  TRng& FRng;
  const TSkill& FSkill;
  TExpertWorker FExpert;
  bool FInGame = false;
};
