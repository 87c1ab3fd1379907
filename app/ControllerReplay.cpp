// Past games: the list of records on the shelf, and one of them replayed on
// the table. The replay's table is a table source of its own (ReplayTable.h);
// moving through it either jumps (the position made at once, the log as it
// read then) or steps forward, whose events are shown as in play.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "DravController.h"
#include "PastRows.h"
#include "TextIni.h"

namespace {

// Where a copy goes unless the user picks elsewhere: the home folder, named
// after the game's date.
std::string CopyName(const TPastGame& game) {
  std::string name = "vaskel-game-" + PastDateText(game.Started);
  std::replace(name.begin(), name.end(), ' ', '-');
  std::replace(name.begin(), name.end(), ':', '-');
  return name + PastGameExt;
}

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

// ------------------------------------------------------------------ the list

void TDravController::OpenPastGames() {
  const std::string dir = PastDir();
  FPast.Entries = dir.empty() ? std::vector<TPastEntry>() : TPastGames(dir).List();
  FPast.Picked = std::clamp(FPast.Picked, 0, std::max(0, static_cast<int32_t>(FPast.Entries.size()) - 1));
  FPast.Top = std::min(FPast.Top, FPast.Picked);
  FMode = mdPast;
  FRules.Open = false;
  Refresh();
}

void TDravController::ClosePastGames() {
  FPast.Notice.clear();
  FMode = mdMenu;
  Refresh();
}

void TDravController::MovePastPick(int32_t delta) {
  const int32_t count = static_cast<int32_t>(FPast.Entries.size());
  if (count == 0) return;
  FPast.Picked = std::clamp(FPast.Picked + delta, 0, count - 1);
  const int32_t rows = PastListRows;
  if (FPast.Picked < FPast.Top) FPast.Top = FPast.Picked;
  if (FPast.Picked >= FPast.Top + rows) FPast.Top = FPast.Picked - rows + 1;
  FPast.Top = std::clamp(FPast.Top, 0, std::max(0, count - rows));
  Refresh();
}

void TDravController::OpenPastEntry(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(FPast.Entries.size())) return;
  FPast.Picked = index;
  TPastGame game;
  std::string error;
  if (ReadPastGameFile(FPast.Entries[static_cast<size_t>(index)].Path, game, error)) {
    FPast.Notice.clear();
    OpenReplay(game);
    return;
  }
  FPast.Notice = "That game cannot be replayed: " + error;
  Refresh();
}

void TDravController::OpenRecordFile(const std::string& path) {
  TPastGame game;
  std::string error;
  if (ReadPastGameFile(path, game, error)) {
    OpenReplay(game);
    return;
  }
  OpenPastGames();
  FPast.Notice = FileName(path) + " cannot be replayed: " + error;
  Refresh();
}

// ------------------------------------------------------------- the replay

void TDravController::OpenReplay(const TPastGame& game) {
  FLocal.StopThinking();
  if (!FReplayTable) FReplayTable = std::make_unique<TReplayTable>(static_cast<TTableHost&>(*this));
  FTable = FReplayTable.get();
  FMode = mdReplay;
  FRules.Open = false;
  FOverHidden = false;
  FReplayView = TReplayView();
  ClearSelection();
  FSel.AwaitInput = false;
  ReplayJumpClean();
  FReplayTable->Open(game);
  SyncShown();
  Refresh();
}

void TDravController::CloseReplay() {
  if (FReplayTable) FReplayTable->SetPlaying(false);
  RestoreLocalTable();
  OpenPastGames();
}

void TDravController::RestoreLocalTable() {
  FTable = &FLocal;
  ReplayJumpClean();
  if (InGame()) SyncShown();
}

// A jump leaves nothing of what was being shown: the table is made anew.
void TDravController::ReplayJumpClean() {
  FAnim.QueueHead = 0;
  FAnim.QueueCount = 0;
  FAnim.Animating = false;
  FAnim.Fast = false;
  FAnim.DealBanner = 0;
  FTexts.SeatCard.fill(-1);
  FTexts.Status.clear();
  FTexts.LastPlay.clear();
  FTexts.LogCount = 0;
}

void TDravController::ReplayJump(int32_t moves) {
  if (FMode != mdReplay || !FReplayTable) return;
  ReplayJumpClean();
  FReplayTable->JumpTo(moves);
  SyncShown();
  Refresh();
}

void TDravController::ReplayStep(int32_t delta) {
  if (FMode != mdReplay || !FReplayTable) return;
  FReplayTable->SetPlaying(false);
  if (delta < 0) {
    ReplayJump(FReplayTable->At() - 1);
    return;
  }
  // A move still being shown is finished at once: the next one starts now.
  ShowAtOnce();
  FReplayTable->StepForward();
  Refresh();
}

void TDravController::ReplayTogglePlay() {
  if (FMode != mdReplay || !FReplayTable) return;
  TReplayTable& t = *FReplayTable;
  if (!t.Playing() && t.At() >= t.Moves()) ReplayJump(0);  // from the start again
  t.SetPlaying(!t.Playing());
  Refresh();
}

void TDravController::ReplayNextSpeed() {
  FReplayView.Speed = FReplayView.Speed >= 4 ? 1 : FReplayView.Speed * 2;
  Refresh();
}

void TDravController::SaveReplayCopy(const std::string& path) {
  if (!FReplayTable || path.empty()) return;
  if (WriteFileText(path, WritePastGame(FReplayTable->Replayed())))
    FTexts.Status = "A copy was saved as " + FileName(path) + ".";
  else
    FTexts.Status = "The copy could not be written to " + path + ".";
  Refresh();
}

std::string TDravController::ReplayCopyName() const {
  if (!FReplayTable) return "";
  const char* home = std::getenv("HOME");
  const std::string name = CopyName(FReplayTable->Replayed());
  return home && *home ? std::string(home) + "/" + name : name;
}

// --------------------------------------------------------- shown at once

void TDravController::ShowAtOnce() {
  const bool fast = FAnim.Fast;
  FSilent = true;
  FAnim.Fast = true;
  if (FAnim.Animating) FinishAnim();
  while (FAnim.QueueHead < FAnim.QueueCount) {
    NextEvent();
    FinishAnim();
  }
  FAnim.Fast = fast;
  FAnim.DealBanner = 0;
  FSilent = false;
  SyncShown();
}
