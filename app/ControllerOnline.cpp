// Online play as the user sees it: the connect, room list and room screens,
// the prompts that feed them, the connection through the online client, the
// rejoin file, and the online game kept in step with the server (the user's
// moves go to the server and take effect when it sends them back; a program
// that falls out of step rejoins and is replayed the game).
#include <algorithm>
#include <string>

#include "DravController.h"
#include "DravNet.h"
#include "SafeText.h"

namespace {

constexpr int32_t ListedRooms = 8;
constexpr int32_t MaxResyncs = 5;

const std::string BadAddress = "Type the server as host:port (the server's address, then a colon and its port).";
const std::string OutOfStep = "The game got out of step with the server. Please leave and join again.";
const std::string LostInGame = "The connection to the server was lost. Leave and join again.";

// A prompt's answer as a room code: trimmed and in capitals.
std::string RoomCodeOf(const std::string& text) {
  std::string code = TrimBlanks(text);
  for (char& c : code)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return code;
}

}  // namespace

// ------------------------------------------------------------ queries

bool TDravController::InRoom() const { return FClient && FClient->Phase == cpInRoom; }

bool TDravController::ShowRoomList() const { return FRoomList && FMode == mdOnline && !InRoom(); }

bool TDravController::OnlineBusy() const {
  if (!FClient) return false;
  switch (FClient->Phase) {
    case cpConnecting:
    case cpHandshake: return true;
    case cpIdle: return FClient->Busy;
    case cpOffline: return FClient->Rejoin;
    default: return false;
  }
}

int32_t TDravController::RoomCount() const { return FClient ? std::min(FClient->RoomsGot, ListedRooms) : 0; }

std::string TDravController::OnlineNotice() const { return FClient ? FClient->Notice : std::string(); }

std::string TDravController::InvitationText() const {
  return "vaskel: join room " + (FClient ? FClient->RoomCode : std::string()) + " on server " + FServer;
}

bool TDravController::NeedsPoll() const { return FClient && (FClient->Phase != cpOffline || FClient->Rejoin); }

void TDravController::PollNet(double ms) {
  if (!FClient) return;
  FClient->Poll();
  FClient->TickRetry(static_cast<int32_t>(ms));
  if (FChatCount > 0) TickChat(ms);
}

// ------------------------------------------------------------ connecting

bool TDravController::EnsureClient() {
  if (FClient) return true;
  if (!LinkFactory) return false;
  FClient = std::make_unique<TDravClient>(LinkFactory());
  FClient->OnUpdate = [this] { OnClientUpdate(); };
  return true;
}

// Every online request starts from a fresh connection: hello, then the
// command once the server says "ok".
void TDravController::ConnectWith(const std::string& firstCommand) {
  if (!EnsureClient()) return;
  SaveSettings();
  FResyncCount = 0;
  const TServerAddress a = ParseServerAddress(FServer);
  if (!a.Ok) {
    FClient->Notice = BadAddress;
  } else {
    FClient->Connect(a.Host, a.Port, a.Path, a.Secure, FName, firstCommand);
  }
  Rebuild();
  Changed();
}

void TDravController::RejoinAtStart() {
  const TRejoinData d = LoadRejoinFile();
  if (d.Code.empty() || !CanOnline()) return;
  FRejoining = true;
  FMode = mdOnline;
  FRulesOpen = false;
  ConnectWith("join " + d.Code + " " + d.Token);
}

void TDravController::SaveRejoin() {
  if (SaveRejoinFile(FClient->RoomCode, FClient->Token)) FSavedToken = FClient->Token;
}

void TDravController::ClearRejoin() {
  ClearRejoinFile();
  FSavedToken.clear();
}

void TDravController::OnClientUpdate() {
  TDravClient& c = *FClient;
  int32_t seed = 0;
  if (c.TakeStart(seed)) StartOnlineGame(seed);
  if (c.Phase == cpInRoom && !c.Token.empty() && c.Token != FSavedToken) SaveRejoin();
  if (c.Phase == cpInRoom) FRejoining = false;
  if (FRejoining && !c.Notice.empty()) {
    // Only a refusal by the server ends the seat; a connection that could
    // not be made (the network not up yet, the server restarting) keeps the
    // file for the next start, and the notice stays on the connect screen.
    const bool refused = c.VersionMismatch || c.Notice == NoticeReplaced || c.Phase != cpOffline;
    if (refused) {
      ClearRejoin();
      c.Notice.clear();
    }
    FRejoining = false;
  }
  if (c.Rejects != FLastRejects) {
    FLastRejects = c.Rejects;
    FAwaitServer = false;
    FAwaitInput = false;  // prompted again
  }
  if (c.RoomCode != FLastRoom) {
    ClearChat();
    FLastRoom = c.RoomCode;
  }
  TChatMsg msg;
  while (c.PopChat(msg)) ReceiveChat(msg);
  int32_t seat = 0, seconds = 0;
  if (c.TakeClock(seat, seconds)) {
    FClockSeat = seat;
    FClockLeft = seconds * 1000.0;
  }
  if (c.TakeTimeout(seat)) TimeoutNotice(seat);
  if (FOnline && (FMode == mdPlaying || FMode == mdOver)) {
    if (!c.Notice.empty())
      FStatus = c.Notice;
    else if (c.Phase == cpOffline && !c.Rejoin)
      FStatus = LostInGame;
  }
  if (FMode == mdOnline || FOnline) Rebuild();
  Changed();
}

// ------------------------------------------------------------ actions

// The online screens' actions; false for actions that are not theirs.
bool TDravController::OnlineAction(TAction a) {
  if (a >= acRoom0 && a <= acRoom7) {
    PickRoom(a - acRoom0);
    return true;
  }
  if (a >= acSeat0 && a <= acSeat3) {
    if (FClient) FClient->TakeSeat(a - acSeat0);
    return true;
  }
  switch (a) {
    case acQuick:
      FRoomList = false;
      ConnectWith("quick");
      return true;
    case acCreate:
      ConnectWith("create");
      return true;
    case acList:
    case acRefresh:
      FRoomList = true;
      ConnectWith("rooms");
      return true;
    case acOnStart:
      if (FClient) FClient->StartGame();
      return true;
    case acCopy:
      if (OnCopyText) OnCopyText(InvitationText());
      FStatus = "Invitation copied.";
      Changed();
      return true;
    case acLeaveRoom:
      EndOnlineGame();
      return true;
    case acBack:
      FRoomList = false;
      if (FClient) {
        if (InRoom()) FClient->LeaveRoom();
        FClient->Disconnect();
      }
      ClearRejoin();
      if (FOnline) {
        EndOnlineGame();
      } else {
        FMode = mdMenu;
        Rebuild();
        Changed();
      }
      return true;
    case acLobby:
      FMode = mdOnline;
      if (FClient && FClient->IsHost && FClient->RoomState == "over") FClient->Rematch();
      Rebuild();
      Changed();
      return true;
    case acLeave:
      if (FLeaveConfirm) {
        EndOnlineGame();
      } else {
        FLeaveConfirm = true;
        FStatus = "Click Leave again to leave the game (a computer takes your seat).";
        Rebuild();
        Changed();
      }
      return true;
    default:
      return false;
  }
}

void TDravController::OnlineText(int32_t tag, const std::string& text) {
  const std::string code = RoomCodeOf(text);
  if (code.empty()) return;
  ConnectWith((tag == 3 ? "join " : "watch ") + code);
}

// The room's settings with one change; the room screen shows it when the
// server's next "lobby" line arrives.
void TDravController::HostConfig(TAction a) {
  if (!FClient || !FClient->IsHost) return;
  TRoomSettings s = FClient->Settings;
  if (a >= acPlayers2 && a <= acPlayers4) s.Players = 2 + (a - acPlayers2);
  if (a == acTeams) s.Teams = 1 - s.Teams;
  if (a == acEasy) s.Skill = 0;
  if (a == acNormal) s.Skill = 1;
  if (a >= acOptBack4 && a <= acOptKing) s.Opts ^= 1 << (a - acOptBack4);
  if (a >= acTimer0 && a <= acTimer120) s.Secs = TurnTimeChoices[static_cast<size_t>(a - acTimer0)];
  if (a == acPublic) s.Public = !s.Public;
  if (s.Players != 4) s.Teams = 0;
  FClient->Configure(s);
}

void TDravController::PickRoom(int32_t i) {
  if (!FClient || i >= RoomCount()) return;
  FRoomList = false;
  const TRoomInfo r = FClient->RoomAt(i);
  const bool joinable = r.State == "lobby" && r.Taken < r.Seats;
  ConnectWith((joinable ? "join " : "watch ") + r.Code);
}

// ------------------------------------------------------------ regions

// All three screens share one centred column.
struct TColumn {
  double C, L;
  double Half() const { return (C - 40) / 2 - 4; }
  double LeftX() const { return L + 20; }
  double RightX() const { return L + 28 + Half(); }
};

static TColumn ColumnFor(int32_t width) {
  const double c = width > 543 ? 520.0 : width - 24.0;
  return TColumn{c, (width - c) / 2};
}

void TDravController::ConnectRegions() {
  const TColumn col = ColumnFor(FWidth);
  const double R = std::clamp((FHeight - 40) / 11.0, 28.0, 46.0);
  const double T = std::max(8.0, (FHeight - 11 * R) / 2);
  double y = T + 1.6 * R;
  const double full = col.C - 40, h = R - 6;
  if (OnlineBusy()) {
    AddRegion(acBack, RectF(col.LeftX(), y + 1.2 * R, full, h), "Cancel", rkButton);
    return;
  }
  AddRegion(acName, RectF(col.LeftX(), y, full, h), "Your name: " + FName, rkButton);
  y += R;
  AddRegion(acServer, RectF(col.LeftX(), y, full, h), "Server: " + FServer, rkButton);
  y += 1.3 * R;
  AddRegion(acQuick, RectF(col.LeftX(), y, full, h), "Quick connect", rkButton);
  y += 1.2 * R;
  AddRegion(acCreate, RectF(col.LeftX(), y, col.Half(), h), "Make a room", rkButton);
  AddRegion(acJoin, RectF(col.RightX(), y, col.Half(), h), "Join a room", rkButton);
  y += R;
  AddRegion(acList, RectF(col.LeftX(), y, col.Half(), h), "List rooms", rkButton);
  AddRegion(acWatch, RectF(col.RightX(), y, col.Half(), h), "Watch a room", rkButton);
  y += 1.2 * R;
  AddRegion(acRules, RectF(col.LeftX(), y, col.Half(), h), "Rules", rkButton);
  AddRegion(acBack, RectF(col.RightX(), y, col.Half(), h), "Back", rkButton);
}

void TDravController::RoomListRegions() {
  const TColumn col = ColumnFor(FWidth);
  const double R = std::clamp((FHeight - 40) / 12.0, 28.0, 46.0);
  const double T = std::max(8.0, (FHeight - 12 * R) / 2);
  double y = T + 1.6 * R;
  const double full = col.C - 40, h = R - 6;
  if (OnlineBusy() || !FClient || !FClient->RoomsDone) {
    AddRegion(acBack, RectF(col.LeftX(), y + 1.2 * R, full, h), "Cancel", rkButton);
    return;
  }
  const int32_t rows = RoomCount();
  for (int32_t i = 0; i < rows; ++i) {
    const TRoomInfo r = FClient->RoomAt(i);
    const bool waiting = r.State == "lobby";
    std::string caption = r.Code + "   " + r.Name + "   " + std::to_string(r.Taken) + "/" +
                          std::to_string(r.Seats) + "   " +
                          (waiting ? std::to_string(r.Seats - r.Taken) + " free" : "playing, watch");
    if (r.Secs > 0) caption += "   " + std::to_string(r.Secs) + " s";
    AddRegion(static_cast<TAction>(acRoom0 + i), RectF(col.LeftX(), y, full, h), caption, rkButton, false,
              !(waiting && r.Taken >= r.Seats));
    y += R;
  }
  y += std::max(0, 3 - rows) * R;
  AddRegion(acRefresh, RectF(col.LeftX(), y, col.Half(), h), "Refresh", rkButton);
  AddRegion(acBack, RectF(col.RightX(), y, col.Half(), h), "Back", rkButton);
}

void TDravController::RoomRegions() {
  const TDravClient& c = *FClient;
  const TColumn col = ColumnFor(FWidth);
  const bool host = c.IsHost;
  const double N = host ? 23 : 12;
  const double R = std::clamp((FHeight - 24) / N, 24.0, 40.0);
  // Centred on the rows the screen really has (the title, the invitation,
  // the seats in use, the host's settings or the guest's description, the
  // buttons and the panel's margin), not on the rows R was sized for.
  int32_t seats = 0;
  for (int32_t s = 0; s < SeatCount; ++s) seats += c.SeatMark(s) != "x";
  const double used = 1.5 + 1.1 + seats + 0.3 + (host ? 12.1 : 2.6) + 1 + 0.6;
  const double T = std::max(6.0, (FHeight - used * R) / 2);
  double y = T + 1.5 * R;
  const double full = col.C - 40, h = R - 6;

  AddRegion(acCopy, RectF(col.L + col.C - 170, y, 150, h), "Copy invitation", rkButton);
  if (ChatAvailable()) AddRegion(acChat, RectF(col.L + col.C - 178 - h, y, h, h), "Chat", rkChat, FUnread > 0);
  y += 1.1 * R;

  const bool teams = c.Settings.Teams == 1 && c.Settings.Players == 4;
  for (int32_t s = 0; s < SeatCount; ++s) {
    const std::string mark = c.SeatMark(s);
    if (mark == "x") continue;
    std::string caption;
    if (mark == "+" || mark == "~") {
      caption = c.SeatName(s);
      if (mark == "~") caption += " (away)";
      if (s == c.MySeat && !c.Watching) caption += "  (you)";
    } else {
      caption = "open: a computer plays it";
    }
    if (teams) caption += s % 2 == 0 ? "   [team A]" : "   [team B]";
    AddRegion(static_cast<TAction>(acSeat0 + s), RectF(col.LeftX(), y, full, h), caption, rkChoice,
              s == c.MySeat && !c.Watching, mark == "_" && !c.Watching);
    y += R;
  }
  y += 0.3 * R;

  if (host) {
    const double x0 = col.L + 150, B = col.C - 160;
    for (int32_t p = 2; p <= 4; ++p)
      AddRegion(static_cast<TAction>(acPlayers2 + p - 2), RectF(x0 + (p - 2) * B / 3, y, B / 3 - 6, h),
                std::to_string(p), rkChoice, c.Settings.Players == p);
    y += R;
    // Toggles end where the rows of choices above and below them end.
    AddRegion(acTeams, RectF(x0, y, B - 6, h), "Teams of two", rkToggle, teams, c.Settings.Players == 4);
    y += R;
    AddRegion(acEasy, RectF(x0, y, B / 2 - 6, h), "Easy", rkChoice, c.Settings.Skill == 0);
    AddRegion(acNormal, RectF(x0 + B / 2, y, B / 2 - 6, h), "Normal", rkChoice, c.Settings.Skill != 0);
    y += R;
    static const char* const TimerCaptions[] = {"Off", "30", "60", "90", "120"};
    for (size_t i = 0; i < TurnTimeChoices.size(); ++i)
      AddRegion(static_cast<TAction>(acTimer0 + static_cast<int32_t>(i)),
                RectF(x0 + static_cast<double>(i) * B / 5, y, B / 5 - 6, h), TimerCaptions[i], rkChoice,
                c.Settings.Secs == TurnTimeChoices[i]);
    y += R;
    AddRegion(acPublic, RectF(x0, y, B - 6, h), "List this room (public)", rkToggle, c.Settings.Public);
    y += 1.9 * R;
    const TOptRules rules = TOptRules::FromMask(static_cast<uint32_t>(c.Settings.Opts));
    for (int32_t r = 0; r < OptRuleCount; ++r) {
      const auto rule = static_cast<TOptRule>(r);
      AddRegion(static_cast<TAction>(acOptBack4 + r), RectF(col.LeftX(), y, full, h), RuleShortText(rule),
                rkToggle, rules.Has(rule));
      y += R;
    }
    y += 0.2 * R;
    AddRegion(acOnStart, RectF(col.LeftX(), y, col.Half(), R - 4), "Start game", rkButton);
  } else {
    y += 2.6 * R;
  }
  AddRegion(acLeaveRoom, RectF(col.RightX(), y, col.Half(), R - 4), "Leave room", rkButton);
}

// ------------------------------------------------------------ the online game

void TDravController::StartOnlineGame(int32_t seed) {
  const TDravClient& c = *FClient;
  if (!FOnline) FSavedInGame = FInGame;
  FOnline = true;
  FInGame = true;
  FGame = FOnlineGame.get();
  FMySeat = c.MySeat;
  FWatching = c.Watching;
  FClockLeft = 0;
  FClockSeat = -1;
  FGame->SetQuiet(false);
  const TRoomSettings& s = c.Settings;
  FGame->NewGame(s.Players, s.Teams == 1, TOptRules::FromMask(static_cast<uint32_t>(s.Opts)), seed);
  FApplied = 0;
  FAwaitServer = false;
  FLastRejects = c.Rejects;
  FLeaveConfirm = false;
  // The same fresh table as a local new game, but nothing is saved.
  BeginPlay();
}

void TDravController::SendUserMove(const TWireMove& w, const std::string& status) {
  FClient->SendMove(FApplied, w);
  FStatus = status;
  FAwaitServer = true;
  FAwaitInput = false;
  ClearSelection();
}

bool TDravController::ApplyServerMove(const TNetMove& m, bool replay) {
  if (m.Seq != FApplied || FGame->Over() || m.Seat != FGame->Turn()) {
    Resync();
    return false;
  }
  const int32_t slot = m.Move.CardIdx;
  const bool hasCard = slot >= 0 && slot < FGame->HandCount(m.Seat);
  const int32_t card = hasCard ? FGame->HandCard(m.Seat, slot) : -1;
  FLastPlay.clear();
  if (!replay && !m.Move.IsDiscard && hasCard) {
    FLastPlay = SubjectVerb(m.Seat, "play", "plays") + " the " + CardName(card) + ".";
    FLastCard = card;
    FLastSeat = m.Seat;
  }
  if (!ApplyWireMove(*FGame, m.Move)) {
    Resync();
    return false;
  }
  ++FApplied;
  if (!m.Move.IsDiscard && hasCard) FSeatCard[static_cast<size_t>(m.Seat)] = card;
  if (replay)
    FGame->ClearEvents();
  else
    QueueEvents();
  if (m.HasChecksum && FGame->Checksum() != m.Checksum) {
    Resync();
    return false;
  }
  if (m.Seat == FMySeat) FAwaitServer = false;
  FAwaitInput = false;
  ClearSelection();
  return true;
}

// The replay after a (re)join: applied silently, then checked as a whole.
void TDravController::CatchUp() {
  if (!FClient || !FOnline) return;
  TNetMove m;
  while (FClient->NextIsReplay()) {
    FClient->TakeMove(m);
    if (!ApplyServerMove(m, true)) return;
  }
  int32_t sum = 0;
  if (!FClient->TakeLive(sum)) return;
  if (sum != FGame->Checksum()) {
    Resync();
    return;
  }
  FQueueHead = 0;
  FQueueCount = 0;
  FAnimating = false;
  SyncShown();
  FAwaitInput = false;
  FStatus.clear();
  Rebuild();
  Changed();
}

bool TDravController::ApplyNextLiveMove() {
  if (!FClient || !FOnline) return false;
  if (FClient->Rejects != FLastRejects) {
    FLastRejects = FClient->Rejects;
    FAwaitServer = false;
    FAwaitInput = false;
  }
  if (!FClient->HasMove() || FClient->NextIsReplay() || !FClient->Live) return false;
  TNetMove m;
  FClient->TakeMove(m);
  if (!ApplyServerMove(m, false)) return false;
  Rebuild();
  Changed();
  return true;
}

void TDravController::Resync() {
  ++FResyncCount;
  FAwaitServer = false;
  if (FResyncCount > MaxResyncs) {
    FStatus = OutOfStep;
    return;
  }
  FStatus = "Catching up with the server...";
  FClient->ForceRejoin();
}

void TDravController::TimeoutNotice(int32_t seat) {
  if (IsMe(seat))
    Announce("You ran out of time: the computer plays for you.", false);
  else
    Announce(PlayerName(seat) + " ran out of time: the computer plays for them.", false);
  Changed();
}

void TDravController::EndOnlineGame() {
  ClearRejoin();
  if (FClient) {
    if (InRoom()) FClient->LeaveRoom();
    FClient->Disconnect();
  }
  FOnline = false;
  FRoomList = false;
  ClearChat();
  FLastRoom.clear();
  FWatching = false;
  FClockLeft = 0;
  FAwaitServer = false;
  FLeaveConfirm = false;
  FGame = FLocalGame.get();
  FMySeat = 0;
  FInGame = FSavedInGame;
  FQueueHead = 0;
  FQueueCount = 0;
  FAnimating = false;
  FAwaitInput = false;
  ClearSelection();
  if (FInGame) SyncShown();
  FMode = mdMenu;
  FRulesOpen = false;
  FStatus.clear();
  FLogCount = 0;
  Rebuild();
  Changed();
}
