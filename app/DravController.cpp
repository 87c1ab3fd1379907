// The controller's core: construction and start-up, settings and the saved
// game, new games, the action table and the answers to text prompts.
#include "DravController.h"

#include <chrono>
#include <cstdio>

#include "SafeText.h"
#include "TextIni.h"

namespace {

const char* const SettingsFile = "settings.ini";

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// Online rooms offer only easy and normal computers: the expert is the
// menu's alone.
bool IsRoomSetting(TAction a) {
  switch (a.Kind) {
    case acPlayers:
    case acTeams:
    case acOptRule:
    case acTimer:
    case acPublic: return true;
    case acSkill: return a.Index != skExpert;
    default: return false;
  }
}

// Skills are stored as their number; anything unknown is normal.
TSkill SkillOf(int32_t value) {
  return value == skEasy ? skEasy : value == skExpert ? skExpert : skNormal;
}

}  // namespace

TDravController::TDravController() : FLocal(*this, FFiles, FRng, FSettings.Skill) {
  RngSeed(FRng, 4242);
  // Laid out for a window of some size before the window gives its own.
  FLayout.Width = 800;
  FLayout.Height = 600;
  ComputeLayout();
}

TDravController::~TDravController() = default;

// ------------------------------------------------------------ small pieces

void TDravController::Changed() {
  if (OnChange) OnChange();
}

void TDravController::PlaySound(TSoundKind kind) {
  if (FSettings.SoundOn && OnSound) OnSound(kind);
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
  if (FMode != mdPlaying || Game().Over) return 0;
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

void TDravController::Start() {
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

  if (FLocal.Resume(FSettings.Skill)) {
    FMode = mdPlaying;
    FRules.Open = false;
    SyncShown();
    FAnim.QueueHead = 0;
    FAnim.QueueCount = 0;
    FTexts.Status = "Welcome back.";
    RngSeed(FRng, NewSeed());
  } else {
    FMode = mdMenu;
  }
  Rebuild();
  Changed();
  RejoinAtStart();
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
  FTable = &FLocal;
  FLocal.NewGame(players, teams, opts, seed);
  BeginPlay();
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
  if (a != acLeave && FLobby.LeaveConfirm) {
    FLobby.LeaveConfirm = false;
    Rebuild();
  }
  if (a.Kind == acNone) return;
  // On the online screens the setting buttons are the room's.
  if (FMode == mdOnline && !FRules.Open && IsRoomSetting(a)) {
    HostConfig(a);
    return;
  }
  if (OnlineAction(a)) return;

  switch (a.Kind) {
    case acNew:
      // An online game is left with "Leave", never replaced from here.
      if (!FTable->CanStartNewGame()) return;
      ShowMenu();
      return;
    case acHint: Hint(); break;
    case acRules:
      FRules.Open = true;
      FRules.Scroll = 0;
      MeasureRules();
      break;
    case acStart: StartNewGame(); return;
    case acClose:
      if (FRules.Open)
        FRules.Open = false;
      else if (FMode == mdMenu && FTable->CanResume())
        FMode = mdPlaying;
      break;
    case acPlayers:
      FSettings.Players = a.Index;
      if (FSettings.Players < 4) FSettings.Teams = false;
      break;
    case acTeams: FSettings.Teams = !FSettings.Teams; break;
    case acSkill:
      // A search under way belongs to the skill it was begun for.
      if (a.Index != skExpert) FLocal.StopThinking();
      FSettings.Skill = static_cast<TSkill>(a.Index);
      break;
    case acOptRule: {
      const auto rule = static_cast<TOptRule>(a.Index);
      if (FSettings.Opts.Has(rule))
        FSettings.Opts.Exclude(rule);
      else
        FSettings.Opts.Include(rule);
      break;
    }
    case acRulesUp:
      FRules.Scroll = std::max(0.0, FRules.Scroll - 12 * FLayout.Font);
      Changed();
      return;
    case acRulesDown:
      FRules.Scroll = std::min(FRules.ScrollMax, FRules.Scroll + 12 * FLayout.Font);
      Changed();
      return;
    case acDismiss: FOverHidden = true; break;
    case acOnline:
      if (!CanOnline()) return;
      FMode = mdOnline;
      FRules.Open = false;
      if (FClient) FClient->Notice.clear();
      break;
    case acName: AskText(tpName, "Your name", FSettings.Name); break;
    case acServer: AskText(tpServer, "Server (host:port)", FSettings.Server); break;
    case acJoin: AskText(tpRoomCode, "Room code", ""); break;
    case acWatch: AskText(tpWatchCode, "Code of the room to watch", ""); break;
    case acSound:
      FSettings.SoundOn = !FSettings.SoundOn;
      SaveSettings();
      PlaySound(snPick);
      break;
    default:
      if (ChatAction(a)) return;
      break;
  }
  Rebuild();
  Changed();
}

void TDravController::TextEntered(TPrompt prompt, const std::string& text) {
  switch (prompt) {
    case tpName: {
      const std::string name = CleanName(text);
      if (!name.empty()) FSettings.Name = name;
      SaveSettings();
      break;
    }
    case tpServer:
      FSettings.Server = Trim(text);
      SaveSettings();
      break;
    case tpRoomCode:
    case tpWatchCode: OnlineText(prompt, text); break;
    case tpChat:
      SubmitChat(text);
      FChat.Open = false;
      FChat.BlockPicker = false;
      break;
  }
  Rebuild();
  Changed();
}
