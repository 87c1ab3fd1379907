// The controller's core: construction and start-up, settings and the saved
// game, new games, the action table and the answers to text prompts.
#include "DravController.h"

#include <chrono>
#include <cstdio>

#include "SafeText.h"
#include "TextIni.h"

namespace {

const char* const SettingsFile = "settings.ini";
const char* const SaveFile = "save.txt";

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// Online rooms offer only easy and normal computers: the expert is the
// menu's alone.
bool IsRoomSetting(TAction a) {
  return (a >= acPlayers2 && a <= acOptKing && a != acExpert) ||
         (a >= acTimer0 && a <= acTimer120) || a == acPublic;
}

// Skills are stored as their number; anything unknown is normal.
TSkill SkillOf(int32_t value) {
  return value == skEasy ? skEasy : value == skExpert ? skExpert : skNormal;
}

}  // namespace

TDravController::TDravController()
    : FLocalGame(std::make_unique<TDravGame>()), FOnlineGame(std::make_unique<TDravGame>()) {
  FGame = FLocalGame.get();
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

void TDravController::AskText(int32_t tag, const std::string& prompt,
                              const std::string& defaultText) {
  if (OnAskText) OnAskText(tag, prompt, defaultText);
}

int32_t TDravController::NewSeed() {
  return std::uniform_int_distribution<int32_t>(0, 1999999999)(FSeedRng) + 1;
}

bool TDravController::ChatAvailable() const {
  if (!InRoom() || FRulesOpen) return false;
  return FMode == mdOnline || (FOnline && (FMode == mdPlaying || FMode == mdOver));
}

int32_t TDravController::ClockSecs(int32_t seat) const {
  if (!FOnline || FMode != mdPlaying || FGame->Over() || seat != FClockSeat || FClockLeft <= 0)
    return 0;
  return static_cast<int32_t>((FClockLeft + 999) / 1000);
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
  DeleteStaleTmp(ConfigPath(SaveFile));
  DeleteStaleTmp(RejoinFilePath());
  FInGame = false;
  FGame = FLocalGame.get();
  FMySeat = 0;

  std::string text;
  const std::string path = ConfigPath(SaveFile);
  if (ReadFileText(path, text) && LoadGameText(*FLocalGame, text)) {
    TTextIni ini;
    ini.LoadFromText(text);
    const std::string skill = ini.ReadString("config", "skill", "1");
    FSkill = skill == "0" ? skEasy : skill == "2" ? skExpert : skNormal;
    FInGame = true;
    FMode = mdPlaying;
    FRulesOpen = false;
    SyncShown();
    FQueueHead = 0;
    FQueueCount = 0;
    FStatus = "Welcome back.";
    RngSeed(FRng, NewSeed());
  } else {
    FMode = mdMenu;
    // A game that cannot be read is kept beside, not lost: the user (or a
    // bug report) may still want it. An older one there makes way.
    if (FileExistsAt(path)) std::rename(path.c_str(), (path + ".bad").c_str());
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

// ------------------------------------------------------------- saved game

void TDravController::SaveGame() {
  if (FOnline || !FInGame) return;
  // A finished game is never left behind: quitting during the winning
  // animation must not resume a game that is already won.
  if (FGame->Over()) {
    DeleteSave();
    return;
  }
  const std::string text =
      SaveGameText(*FGame) + "[config]\nskill=" + std::to_string(static_cast<int32_t>(FSkill)) + "\n";
  FFiles.Write(ConfigPath(SaveFile), text);
}

void TDravController::DeleteSave() {
  if (!FOnline) FFiles.Remove(ConfigPath(SaveFile));
}

// ---------------------------------------------------------------- new game

void TDravController::StartNewGame() {
  // The menu never replaces an online game; only the local game starts anew.
  if (FOnline) return;
  SaveSettings();
  FGame = FLocalGame.get();
  FGame->SetQuiet(false);
  FGame->NewGame(FPlayers, FTeams && FPlayers == 4, FOpts, NewSeed());
  RngSeed(FRng, NewSeed());
  BeginPlay();
}

void TDravController::BeginPlay() {
  // A search for the game that was shown is of no use any more.
  FExpert.Cancel();
  FInGame = true;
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
  SaveGame();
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
  if (a <= acNone || a > LastAction) return;
  // On the online screens the setting buttons are the room's.
  if (FMode == mdOnline && !FRulesOpen && IsRoomSetting(a)) {
    HostConfig(a);
    return;
  }
  if (OnlineAction(a)) return;

  switch (a) {
    case acNew:
      // An online game is left with "Leave", never replaced from here.
      if (FOnline) return;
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
      else if (FMode == mdMenu && FInGame && !FGame->Over() && !FOnline)
        FMode = mdPlaying;
      break;
    case acPlayers2:
    case acPlayers3:
    case acPlayers4:
      FPlayers = 2 + (a - acPlayers2);
      if (FPlayers < 4) FTeams = false;
      break;
    case acTeams: FTeams = !FTeams; break;
    case acEasy:
    case acNormal:
    case acExpert:
      // A search under way belongs to the skill it was begun for.
      if (a != acExpert) FExpert.Cancel();
      FSkill = a == acEasy ? skEasy : a == acNormal ? skNormal : skExpert;
      break;
    case acOptBack4:
    case acOptFive:
    case acOptSeven:
    case acOptTen:
    case acOptKing: {
      const auto rule = static_cast<TOptRule>(a - acOptBack4);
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
    case acName: AskText(1, "Your name", FName); break;
    case acServer: AskText(2, "Server (host:port)", FServer); break;
    case acJoin: AskText(3, "Room code", ""); break;
    case acWatch: AskText(5, "Code of the room to watch", ""); break;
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

void TDravController::TextEntered(int32_t tag, const std::string& text) {
  switch (tag) {
    case 1: {
      const std::string name = CleanName(text);
      if (!name.empty()) FName = name;
      SaveSettings();
      break;
    }
    case 2:
      FServer = Trim(text);
      SaveSettings();
      break;
    case 3:
    case 5: OnlineText(tag, text); break;
    case 6:
      SubmitChat(text);
      FChatOpen = false;
      FBlockPicker = false;
      break;
    default:
      break;
  }
  Rebuild();
  Changed();
}
