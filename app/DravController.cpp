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

TDravController::TDravController() : FLocal(*this, FFiles, FRng, FSkill) {
  RngSeed(FRng, 4242);
  ComputeLayout();
}

TDravController::~TDravController() = default;

// ------------------------------------------------------------ small pieces

void TDravController::Changed() {
  if (OnChange) OnChange();
}

void TDravController::PlaySound(TSoundKind kind) {
  if (FSoundOn && OnSound) OnSound(kind);
}

void TDravController::AskText(TPrompt prompt, const std::string& text,
                              const std::string& defaultText) {
  if (OnAskText) OnAskText(prompt, text, defaultText);
}

int32_t TDravController::NewSeed() {
  return std::uniform_int_distribution<int32_t>(0, 1999999999)(FSeedRng) + 1;
}

bool TDravController::ChatAvailable() const {
  if (!InRoom() || FRulesOpen) return false;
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
  FWidth = std::max(200, width);
  FHeight = std::max(200, height);
  ComputeLayout();
  Rebuild();
  Changed();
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

  if (FLocal.Resume(FSkill)) {
    FMode = mdPlaying;
    FRulesOpen = false;
    SyncShown();
    FQueueHead = 0;
    FQueueCount = 0;
    FStatus = "Welcome back.";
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
  if (players >= 2 && players <= 4) FPlayers = players;
  FTeams = ini.ReadBool("menu", "teams", false) && FPlayers == 4;
  FOpts = IntToOpts(ini.ReadInteger("menu", "opts", 0));
  FSkill = SkillOf(ini.ReadInteger("menu", "skill", 1));
  FSoundOn = ini.ReadBool("menu", "sound", true);
  // The name goes out in protocol lines later, so only clean names pass.
  FName = CleanName(ini.ReadString("online", "name", FName));
  if (FName.empty()) FName = "Player";
  FServer = ini.ReadString("online", "server", FServer);
  FChatMuted = ini.ReadBool("online", "chatmuted", false);
  FBlockedCount = 0;
  const std::string blocked = ini.ReadString("online", "blocked", "");
  size_t pos = 0;
  while (pos <= blocked.size() && FBlockedCount < static_cast<int32_t>(FBlocked.size())) {
    size_t comma = blocked.find(',', pos);
    if (comma == std::string::npos) comma = blocked.size();
    const std::string name = CleanName(blocked.substr(pos, comma - pos));
    if (!name.empty()) FBlocked[static_cast<size_t>(FBlockedCount++)] = name;
    pos = comma + 1;
  }
}

void TDravController::SaveSettings() {
  TTextIni ini;
  ini.WriteInteger("menu", "players", FPlayers);
  ini.WriteBool("menu", "teams", FTeams);
  ini.WriteInteger("menu", "opts", OptsToInt(FOpts));
  ini.WriteInteger("menu", "skill", FSkill);
  ini.WriteBool("menu", "sound", FSoundOn);
  ini.WriteString("online", "name", FName);
  ini.WriteString("online", "server", FServer);
  ini.WriteBool("online", "chatmuted", FChatMuted);
  std::string blocked;
  for (int32_t i = 0; i < FBlockedCount; ++i) {
    if (i > 0) blocked += ",";
    blocked += FBlocked[static_cast<size_t>(i)];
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
  StartLocalGame(FPlayers, FTeams && FPlayers == 4, FOpts, seed);
}

void TDravController::StartLocalGame(int32_t players, bool teams, TOptRules opts, int32_t seed) {
  FTable = &FLocal;
  FLocal.NewGame(players, teams, opts, seed);
  BeginPlay();
}

void TDravController::BeginPlay() {
  FLocal.StopThinking();
  FMode = mdPlaying;
  FRulesOpen = false;
  FOverHidden = false;
  FAnimating = false;
  FQueueHead = 0;
  FQueueCount = 0;
  FAwaitInput = false;
  FTurnAnnounced = false;
  FLastCard = -1;
  FSeatCard.fill(-1);
  ClearSelection();
  SyncShown();
  FStatus.clear();
  FLogCount = 0;
  FDealBanner = 0;
  QueueEvents();
  FTable->GameBegun();
  Rebuild();
  Changed();
}

void TDravController::ShowMenu() {
  FMode = mdMenu;
  FRulesOpen = false;
  Rebuild();
  Changed();
}

// ----------------------------------------------------------------- actions

void TDravController::DoAction(TAction a) {
  if (a != acLeave && FLeaveConfirm) {
    FLeaveConfirm = false;
    Rebuild();
  }
  if (a.Kind == acNone) return;
  // On the online screens the setting buttons are the room's.
  if (FMode == mdOnline && !FRulesOpen && IsRoomSetting(a)) {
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
      FRulesOpen = true;
      FRulesScroll = 0;
      break;
    case acStart: StartNewGame(); return;
    case acClose:
      if (FRulesOpen)
        FRulesOpen = false;
      else if (FMode == mdMenu && FTable->CanResume())
        FMode = mdPlaying;
      break;
    case acPlayers:
      FPlayers = a.Index;
      if (FPlayers < 4) FTeams = false;
      break;
    case acTeams: FTeams = !FTeams; break;
    case acSkill:
      // A search under way belongs to the skill it was begun for.
      if (a.Index != skExpert) FLocal.StopThinking();
      FSkill = static_cast<TSkill>(a.Index);
      break;
    case acOptRule: {
      const auto rule = static_cast<TOptRule>(a.Index);
      if (FOpts.Has(rule))
        FOpts.Exclude(rule);
      else
        FOpts.Include(rule);
      break;
    }
    case acRulesUp:
      FRulesScroll = std::max(0.0, FRulesScroll - 12 * FLayout.Font);
      Changed();
      return;
    case acRulesDown:
      FRulesScroll = std::min(FRulesScrollMax, FRulesScroll + 12 * FLayout.Font);
      Changed();
      return;
    case acDismiss: FOverHidden = true; break;
    case acOnline:
      if (!CanOnline()) return;
      FMode = mdOnline;
      FRulesOpen = false;
      if (FClient) FClient->Notice.clear();
      break;
    case acName: AskText(tpName, "Your name", FName); break;
    case acServer: AskText(tpServer, "Server (host:port)", FServer); break;
    case acJoin: AskText(tpRoomCode, "Room code", ""); break;
    case acWatch: AskText(tpWatchCode, "Code of the room to watch", ""); break;
    case acSound:
      FSoundOn = !FSoundOn;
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
      if (!name.empty()) FName = name;
      SaveSettings();
      break;
    }
    case tpServer:
      FServer = Trim(text);
      SaveSettings();
      break;
    case tpRoomCode:
    case tpWatchCode: OnlineText(prompt, text); break;
    case tpChat:
      SubmitChat(text);
      FChatOpen = false;
      FBlockPicker = false;
      break;
  }
  Rebuild();
  Changed();
}
