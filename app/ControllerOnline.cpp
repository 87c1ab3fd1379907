// Online play around the screens: the connection through the online client,
// what the client tells (digested in OnClientUpdate), the rejoin file, and
// the start and end of an online game, whose moves the online table keeps in
// step with the server (OnlineTable.cpp). The online screens are units of
// their own (screens/).
#include <algorithm>
#include <string>

#include "DravController.h"
#include "DravNet.h"
#include "SafeText.h"

namespace {

constexpr int32_t ListedRooms = 8;

const std::string BadAddress = "Type the server as host:port (the server's address, then a colon and its port).";

}  // namespace

// ------------------------------------------------------------ queries

bool TDravController::InRoom() const { return FClient && FClient->Phase == cpInRoom; }

bool TDravController::ShowRoomList() const { return FLobby.RoomList && FMode == mdOnline && !InRoom(); }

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
  return "vaskel: join room " + (FClient ? FClient->RoomCode : std::string()) + " on server " + FSettings.Server;
}

bool TDravController::NeedsPoll() const { return FClient && (FClient->Phase != cpOffline || FClient->Rejoin); }

void TDravController::PollNet(double ms) {
  if (!FClient) return;
  FClient->Poll();
  FClient->TickRetry(static_cast<int32_t>(ms));
  if (FChat.Count > 0) TickChat(ms);
}

// ------------------------------------------------------------ connecting

bool TDravController::EnsureClient() {
  if (FClient) return true;
  if (!LinkFactory) return false;
  FClient = std::make_unique<TDravClient>(LinkFactory());
  FClient->OnUpdate = [this] { OnClientUpdate(); };
  FOnlineTable = std::make_unique<TOnlineTable>(static_cast<TTableHost&>(*this), *FClient);
  return true;
}

// Every online request starts from a fresh connection: hello, then the
// command once the server says "ok".
void TDravController::ConnectWith(const std::string& firstCommand) {
  if (!EnsureClient()) return;
  SaveSettings();
  FLobby.FromList = false;
  FOnlineTable->Connected();
  const TServerAddress a = ParseServerAddress(FSettings.Server);
  if (!a.Ok) {
    FClient->Notice = BadAddress;
  } else {
    FClient->Connect(a.Host, a.Port, a.Path, a.Secure, FSettings.Name, firstCommand);
  }
  Rebuild();
  Changed();
}

void TDravController::RejoinAtStart() {
  const TRejoinData d = LoadRejoinFile();
  if (d.Code.empty() || !CanOnline()) return;
  FLobby.Rejoining = true;
  FMode = mdOnline;
  FRules.Open = false;
  ConnectWith("join " + d.Code + " " + d.Token);
}

void TDravController::SaveRejoin() {
  if (SaveRejoinFile(FClient->RoomCode, FClient->Token)) FLobby.SavedToken = FClient->Token;
}

void TDravController::ClearRejoin() {
  ClearRejoinFile();
  FLobby.SavedToken.clear();
}

void TDravController::OnClientUpdate() {
  TDravClient& c = *FClient;
  int32_t seed = 0;
  if (c.TakeStart(seed)) StartOnlineGame(seed);
  if (c.Phase == cpInRoom && !c.Token.empty() && c.Token != FLobby.SavedToken) SaveRejoin();
  if (c.Phase == cpInRoom) FLobby.Rejoining = false;
  if (FLobby.Rejoining && !c.Notice.empty()) {
    // Only a refusal by the server ends the seat; a connection that could
    // not be made (the network not up yet, the server restarting) keeps the
    // file for the next start, and the notice stays on the connect screen.
    const bool refused = c.VersionMismatch || c.Notice == NoticeReplaced || c.Phase != cpOffline;
    if (refused) {
      ClearRejoin();
      c.Notice.clear();
    }
    FLobby.Rejoining = false;
  }
  if (FOnlineTable->TakeRejects()) FSel.AwaitInput = false;  // prompted again
  if (c.RoomCode != FChat.LastRoom) {
    ClearChat();
    FChat.LastRoom = c.RoomCode;
  }
  TChatMsg msg;
  while (c.PopChat(msg)) ReceiveChat(msg);
  int32_t seat = 0, seconds = 0;
  if (c.TakeClock(seat, seconds)) FOnlineTable->SetClock(seat, seconds);
  if (c.TakeTimeout(seat)) TimeoutNotice(seat);
  if (FMode == mdPlaying || FMode == mdOver) {
    const std::string notice = FTable->StatusNotice();
    if (!notice.empty()) FTexts.Status = notice;
  }
  // What the client tells changes only the online screens and game.
  if (FMode == mdOnline || OnlineGameShown()) Rebuild();
  Changed();
}

// Back from the online screens to the menu: out of the room, offline, and
// out of the room's game too, if one is loaded.
void TDravController::LeaveOnline() {
  FLobby.RoomList = false;
  if (FClient) {
    if (InRoom()) FClient->LeaveRoom();
    FClient->Disconnect();
  }
  ClearRejoin();
  if (OnlineGameShown()) {
    EndOnlineGame();
    return;
  }
  FMode = mdMenu;
  Rebuild();
  Changed();
}

// ------------------------------------------------------------ the online game

void TDravController::StartOnlineGame(int32_t seed) {
  FTable = FOnlineTable.get();
  FOnlineTable->NewGame(seed);
  FLobby.LeaveConfirm = false;
  // The same fresh table as a local new game, but nothing is saved.
  BeginPlay();
}

void TDravController::TimeoutNotice(int32_t seat) {
  if (IsMe(seat))
    Announce("You ran out of time: the computer plays for you.", false);
  else
    Announce(PlayerName(seat) + " ran out of time: the computer plays for them.", false);
  Changed();
}

void TDravController::LeaveRoom() {
  const bool fromList = FLobby.FromList;
  EndOnlineGame();
  FMode = mdOnline;
  if (FClient) FClient->Notice.clear();  // a refusal in the room says nothing here
  if (fromList) {
    // A fresh list: the one seen before entering is out of date.
    FLobby.RoomList = true;
    ConnectWith("rooms");
    return;
  }
  Refresh();
}

void TDravController::EndOnlineGame() {
  ClearRejoin();
  if (FClient) {
    if (InRoom()) FClient->LeaveRoom();
    FClient->Disconnect();
  }
  FLobby.RoomList = false;
  ClearChat();
  FChat.LastRoom.clear();
  if (FOnlineTable) FOnlineTable->Left();
  FLobby.LeaveConfirm = false;
  FTable = &FLocal;
  FAnim.QueueHead = 0;
  FAnim.QueueCount = 0;
  FAnim.Animating = false;
  FSel.AwaitInput = false;
  ClearSelection();
  if (InGame()) SyncShown();
  FMode = mdMenu;
  FRules.Open = false;
  FTexts.Status.clear();
  FTexts.LogCount = 0;
  Rebuild();
  Changed();
}
