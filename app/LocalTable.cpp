#include "LocalTable.h"

#include <cstdio>

#include "PastGames.h"
#include "TextIni.h"

TLocalTable::TLocalTable(TTableHost& host, TFileWriter& files, TRng& rng, const TSkill& skill)
    : TTableSource(host), FFiles(files), FRng(rng), FSkill(skill) {}

void TLocalTable::NewGame(int32_t players, bool teams, TOptRules opts, int32_t seed) {
  Game().SetQuiet(false);
  Game().NewGame(players, teams, opts, seed);
  RecordBegun(seed);
}

void TLocalTable::GameBegun() {
  FInGame = true;
  Save();
}

// ------------------------------------------------------------ the saved game

TResumed TLocalTable::Resume(TSkill& skill) {
  std::string text;
  const std::string path = ConfigPath(SaveFileName);
  if (ReadFileText(path, text) && Load(text)) {
    TTextIni ini;
    ini.LoadFromText(text);
    const std::string s = ini.ReadString("config", "skill", "1");
    skill = s == "0" ? skEasy : s == "2" ? skExpert : skNormal;
    ResumeRecord();
    return rsResumed;
  }
  if (!FileExistsAt(path)) return rsNoSave;
  // An older one kept beside makes way. Only a save that really moved is
  // reported as kept there.
  return std::rename(path.c_str(), (path + ".bad").c_str()) == 0 ? rsSetAside : rsNoSave;
}

bool TLocalTable::Load(const std::string& text) {
  if (!LoadGameText(Game(), text)) return false;
  FInGame = true;
  RecordResumed(nullptr);
  return true;
}

void TLocalTable::ResumeRecord() {
  TPastGame record;
  std::string error;
  if (ReadPastGameFile(ConfigPath(SaveRecordName), record, error) && !record.Finished &&
      record.FinalChecksum == Game().Checksum())
    RecordResumed(&record);
}

TPastSeat TLocalTable::PastSeat(int32_t seat, const std::string& userName) const {
  if (IsMe(seat)) return TPastSeat{userName, PersonStrength};
  return TPastSeat{SeatWord(seat), static_cast<int32_t>(FSkill)};
}

void TLocalTable::Save() {
  if (!FInGame) return;
  // A finished game is never left behind: quitting during the winning
  // animation must not resume a game that is already won.
  if (Game().Over()) {
    DeleteSave();
    return;
  }
  FFiles.Write(ConfigPath(SaveFileName), SaveGameText(Game()) + "[config]\nskill=" +
                                             std::to_string(static_cast<int32_t>(FSkill)) + "\n");
  if (RecordPending())
    FFiles.Write(ConfigPath(SaveRecordName), WritePastGame(Record()));
  else
    FFiles.Remove(ConfigPath(SaveRecordName));
}

void TLocalTable::DeleteSave() {
  FFiles.Remove(ConfigPath(SaveFileName));
  FFiles.Remove(ConfigPath(SaveRecordName));
}

// ------------------------------------------------------------ moves

void TLocalTable::PlayCard(int32_t seat, const TMove& move) {
  const int32_t card = Game().HandCard(seat, move.CardIdx);
  FHost.NamePlay(seat, card);
  FHost.ShowSeatCard(seat, card);
  Game().PlayMove(move);
  RecordMove(seat, WireFromMove(move));
}

void TLocalTable::Discard(int32_t slot) {
  const int32_t seat = Game().Turn();
  Game().Discard(slot);
  RecordMove(seat, WireDiscard(slot));
}

void TLocalTable::PlayUserMove(const TMove& move) {
  PlayCard(MySeat(), move);
  FHost.QueueEvents();
  Save();
}

void TLocalTable::DiscardUserCard(int32_t slot) {
  Discard(slot);
  FHost.ForgetPlay();
  FHost.QueueEvents();
  Save();
}

bool TLocalTable::ComputerTurn(bool pauseOver) {
  if (FSkill == skExpert) return ExpertTurn(pauseOver);
  if (!pauseOver) return false;
  ComputerMove();
  return true;
}

void TLocalTable::ComputerMove() {
  if (Game().Await())
    ComputerPlays(ChooseDiscard(Game(), FRng, FSkill), TMove{});
  else
    ComputerPlays(-1, ChooseMove(Game(), FRng, FSkill));
}

bool TLocalTable::ExpertTurn(bool pauseOver) {
  // The decision's seed is drawn when the turn begins, exactly as a
  // synchronous choice would draw it, so a seed plays the same game here as
  // in vaskel-sim.
  if (!FExpert.Busy()) FExpert.Start(Game(), ExpertBegin(Game(), FRng), ExpertPlayouts);
  if (!pauseOver || !FExpert.Ready()) return false;
  // Begun on another position (which nothing should allow): think again.
  if (!FExpert.Made(Game())) {
    FExpert.Cancel();
    return false;
  }
  const TExpertDecision d = FExpert.Take();
  ComputerPlays(d.Slot, d.Move);
  return true;
}

void TLocalTable::ComputerPlays(int32_t slot, const TMove& move) {
  if (Game().Await()) {
    Discard(slot);
    FHost.ForgetPlay();
  } else {
    if (move.CardIdx < 0) return;
    PlayCard(Game().Turn(), move);
  }
  FHost.QueueEvents();
  FHost.EndPrompt();
  Save();
  FHost.Refresh();
}
