// The controller's core: construction and start-up, the settings, new games,
// and handing actions and prompts' answers to the screens.
#include "DravController.h"

#include <chrono>
#include <cstdio>

#include "PastGames.h"
#include "SafeText.h"
#include "TextIni.h"
#include "screens/Screen.h"

namespace {

const char* const SettingsFile = "settings.ini";

}  // namespace

TDravController::TDravController()
    : FLocal(*this, FFiles, FRng, FSettings.Skill), FScreens(MakeScreens(*this)) {
  RngSeed(FRng, 4242);
  // Laid out for a window of some size before the window gives its own.
  FLayout.Width = 800;
  FLayout.Height = 600;
  ComputeLayout();
  for (size_t mode = 0; mode < ModeCount; ++mode)
    for (auto screen = FScreens.rbegin(); screen != FScreens.rend(); ++screen)
      if ((*screen)->CanBeUpIn(static_cast<TMode>(mode))) FRegionOrder[mode].push_back(screen->get());
}

TDravController::~TDravController() = default;

// ------------------------------------------------------------ small pieces

void TDravController::Changed() {
  if (OnChange) OnChange();
}

void TDravController::PlaySound(TSoundKind kind) {
  if (FSettings.SoundOn && OnSound && !FSilent) OnSound(kind);
}

void TDravController::AskText(TPrompt prompt, const std::string& text,
                              const std::string& defaultText) {
  if (OnAskText) OnAskText(prompt, text, defaultText);
}

int32_t TDravController::NewSeed() {
  return std::uniform_int_distribution<int32_t>(0, 1999999999)(FSeedRng) + 1;
}

bool TDravController::ChatAvailable() const {
  if (!InRoom() || FRules.Open) return false;
  // The room's chat goes on over the room's game, not over a local one.
  return FMode == mdOnline || (OnlineGameShown() && (FMode == mdPlaying || FMode == mdOver));
}

int32_t TDravController::ClockSecs(int32_t seat) const {
  if (FMode != mdPlaying || Game().Over()) return 0;
  return FTable->ClockSecs(seat);
}

void TDravController::Refresh() {
  Rebuild();
  Changed();
}

void TDravController::Resize(int32_t width, int32_t height) {
  FLayout.Width = std::max(200, width);
  FLayout.Height = std::max(200, height);
  ComputeLayout();
  MeasureRules();
  Rebuild();
  Changed();
}

// The text wraps anew at every size: an offset scrolled to the end of a
// longer text is pulled back to the end of this one.
void TDravController::MeasureRules() {
  if (!FRules.Open) return;
  FRules.ScrollMax = OnMeasureRules ? OnMeasureRules(FLayout) : 0;
  FRules.Scroll = std::min(FRules.Scroll, FRules.ScrollMax);
}

// ---------------------------------------------------------------- start-up

void TDravController::Start(const std::string& invitation, const std::string& record) {
  FSeedRng.seed(static_cast<uint32_t>(
      std::chrono::system_clock::now().time_since_epoch().count()));
  LoadSettings();
  // What an earlier run left half-written when it was killed: the files
  // themselves hold their last whole write, so the leftovers only clutter
  // the folder. Our own writes finish first so none of theirs is taken.
  FFiles.Flush();
  DeleteStaleTmp(ConfigPath(SettingsFile));
  DeleteStaleTmp(ConfigPath(SaveFileName));
  DeleteStaleTmp(RejoinFilePath());
  FTable = &FLocal;

  const TResumed resumed = FLocal.Resume(FSettings.Skill);
  if (resumed == rsResumed) {
    FMode = mdPlaying;
    FRules.Open = false;
    SyncShown();
    FAnim.QueueHead = 0;
    FAnim.QueueCount = 0;
    FTexts.Status = "Welcome back.";
    RngSeed(FRng, NewSeed());
  } else {
    FMode = mdMenu;
    // Said on this start only: the next one finds no saved game.
    if (resumed == rsSetAside) FTexts.Status = SaveSetAsideText;
  }
  Rebuild();
  Changed();
  if (!record.empty())
    OpenRecordFile(record);
  else if (invitation.empty())
    RejoinAtStart();
  else
    OpenInvitationAtStart(invitation);
}

// ---------------------------------------------------------------- settings

void TDravController::LoadSettings() {
  std::string text;
  if (!ReadFileText(ConfigPath(SettingsFile), text)) return;
  TTextIni ini;
  ini.LoadFromText(text);
  const int32_t players = ini.ReadInteger("menu", "players", 4);
  if (players >= 2 && players <= 4) FSettings.Players = players;
  FSettings.Teams = ini.ReadBool("menu", "teams", false) && FSettings.Players == 4;
  FSettings.Opts = IntToOpts(ini.ReadInteger("menu", "opts", 0));
  FSettings.Skill = SkillOf(ini.ReadInteger("menu", "skill", 1));
  FSettings.SoundOn = ini.ReadBool("menu", "sound", true);
  // The name goes out in protocol lines later, so only clean names pass.
  FSettings.Name = CleanName(ini.ReadString("online", "name", FSettings.Name));
  if (FSettings.Name.empty()) FSettings.Name = "Player";
  FSettings.Server = ini.ReadString("online", "server", FSettings.Server);
  FChat.Muted = ini.ReadBool("online", "chatmuted", false);
  FChat.BlockedCount = 0;
  const std::string blocked = ini.ReadString("online", "blocked", "");
  size_t pos = 0;
  while (pos <= blocked.size() && FChat.BlockedCount < static_cast<int32_t>(FChat.Blocked.size())) {
    size_t comma = blocked.find(',', pos);
    if (comma == std::string::npos) comma = blocked.size();
    const std::string name = CleanName(blocked.substr(pos, comma - pos));
    if (!name.empty()) FChat.Blocked[static_cast<size_t>(FChat.BlockedCount++)] = name;
    pos = comma + 1;
  }
}

void TDravController::SaveSettings() {
  TTextIni ini;
  ini.WriteInteger("menu", "players", FSettings.Players);
  ini.WriteBool("menu", "teams", FSettings.Teams);
  ini.WriteInteger("menu", "opts", OptsToInt(FSettings.Opts));
  ini.WriteInteger("menu", "skill", FSettings.Skill);
  ini.WriteBool("menu", "sound", FSettings.SoundOn);
  ini.WriteString("online", "name", FSettings.Name);
  ini.WriteString("online", "server", FSettings.Server);
  ini.WriteBool("online", "chatmuted", FChat.Muted);
  std::string blocked;
  for (int32_t i = 0; i < FChat.BlockedCount; ++i) {
    if (i > 0) blocked += ",";
    blocked += FChat.Blocked[static_cast<size_t>(i)];
  }
  ini.WriteString("online", "blocked", blocked);
  FFiles.Write(ConfigPath(SettingsFile), ini.SaveToText());
}

// ---------------------------------------------------------------- new game

void TDravController::StartNewGame() {
  // The menu never replaces an online game; only the local game starts anew.
  if (!FTable->CanStartNewGame()) return;
  SaveSettings();
  const int32_t seed = NewSeed();
  SeedComputer(NewSeed());
  StartLocalGame(FSettings.Players, FSettings.Teams && FSettings.Players == 4, FSettings.Opts, seed);
}

void TDravController::StartLocalGame(int32_t players, bool teams, TOptRules opts, int32_t seed) {
  // The game left unfinished is kept as it stands.
  KeepPastGame(FLocal);
  FTable = &FLocal;
  FLocal.NewGame(players, teams, opts, seed);
  BeginPlay();
}

void TDravController::KeepPastGame(TTableSource& table) {
  if (!table.RecordPending()) return;
  table.RecordKept();
  TPastGame g = table.Record();
  // A game left before anyone moved holds nothing to look back at.
  if (g.Moves.empty()) return;
  const std::string dir = PastDir();
  if (dir.empty()) return;
  g.Ended = WallSeconds();
  g.Where = table.Where();
  g.Me = table.Watching() ? -1 : table.MySeat();
  for (int32_t seat = 0; seat < SeatCount; ++seat) {
    if (!table.Game().Setup().IsActive(seat)) continue;
    g.Seats[static_cast<size_t>(seat)] = table.PastSeat(seat, FSettings.Name);
  }
  TPastGames(dir).Save(g, FFiles);
}

void TDravController::BeginPlay() {
  FLocal.StopThinking();
  FMode = mdPlaying;
  FRules.Open = false;
  FOverHidden = false;
  FAnim.Animating = false;
  FAnim.QueueHead = 0;
  FAnim.QueueCount = 0;
  FSel.AwaitInput = false;
  FAnim.TurnAnnounced = false;
  FTexts.LastCard = -1;
  FTexts.SeatCard.fill(-1);
  ClearSelection();
  SyncShown();
  FTexts.Status.clear();
  FTexts.LogCount = 0;
  FAnim.DealBanner = 0;
  QueueEvents();
  FTable->GameBegun();
  Rebuild();
  Changed();
}

void TDravController::ShowMenu() {
  FMode = mdMenu;
  FRules.Open = false;
  Rebuild();
  Changed();
}

// ----------------------------------------------------------------- actions

void TDravController::DoAction(TAction a) {
  // Any other action takes back a first click on "Leave".
  if (a.Kind != acLeave && FLobby.LeaveConfirm) {
    FLobby.LeaveConfirm = false;
    Rebuild();
  }
  if (a.Kind == acNone) return;
  for (const auto& screen : FScreens)
    if (screen->Act(a)) return;
  Rebuild();
  Changed();
}

void TDravController::TextEntered(TPrompt prompt, const std::string& text) {
  for (const auto& screen : FScreens)
    if (screen->Answer(prompt, text)) break;
  Rebuild();
  Changed();
}
