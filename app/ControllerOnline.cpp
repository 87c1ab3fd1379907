// Online play around the screens: the connection through the online client,
// what the client tells (digested in OnClientUpdate), the rejoin file, and
// the start and end of an online game, whose moves the online table keeps in
// step with the server (OnlineTable.cpp). The online screens are units of
// their own (screens/).
#include <algorithm>
#include <string>

#include "DravController.h"
#include "DravNet.h"
#include "Invitation.h"
#include "SafeText.h"

namespace {

constexpr int32_t ListedRooms = 8;
// How long a word of feedback on the room screen stays.
constexpr double FeedbackMs = 3000;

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
  return ::InvitationText(FSettings.Server, FClient ? FClient->RoomCode : std::string());
}

std::string TDravController::RoomFeedback() const { return FLobby.FeedbackMs > 0 ? FLobby.Feedback : ""; }

bool TDravController::NeedsPoll() const { return FClient && (FClient->Phase != cpOffline || FClient->Rejoin); }

void TDravController::PollNet(double ms) {
  if (!FClient) return;
  FClient->Poll();
  FClient->TickRetry(static_cast<int32_t>(ms));
  if (FChat.Count > 0) TickChat(ms);
  if (FLobby.FeedbackMs > 0) {
    FLobby.FeedbackMs -= ms;
    if (FLobby.FeedbackMs <= 0) Changed();
  }
  // The panel's countdown to the next try.
  if (ConnectionLost() && FClient->RetrySecs() != FLobby.ShownRetrySecs) {
    FLobby.ShownRetrySecs = FClient->RetrySecs();
    Changed();
  }
}

void TDravController::ShowRoomFeedback(const std::string& text) {
  FLobby.Feedback = text;
  FLobby.FeedbackMs = FeedbackMs;
  Changed();
}

bool TDravController::ConnectionLost() const {
  return FLobby.LinkLost && FClient && OnlineGameShown() && (FMode == mdPlaying || FMode == mdOver);
}

std::string TDravController::LostText() const {
  if (!FClient) return "";
  const TDravClient& c = *FClient;
  if (c.Rejoin) {
    const int32_t secs = c.RetrySecs();
    return "Connection lost. Reconnecting\xE2\x80\xA6 (try " + std::to_string(std::max(1, c.RetryIndex)) +
           (secs > 0 ? ", " + std::to_string(secs) + " s)" : ")");
  }
  if (OnlineBusy()) return "Connection lost. Reconnecting\xE2\x80\xA6";
  return c.Notice.empty() ? NoticeUnreachable : c.Notice;
}

bool TDravController::CanTryAgain() const { return ConnectionLost() && !FClient->Rejoin && !OnlineBusy(); }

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

void TDravController::ShowOnlineNotice(const std::string& text) {
  if (!EnsureClient()) return;
  FClient->Notice = text;
  Rebuild();
  Changed();
}

// Whatever the notice said was about the old address, or an attempt made
// with it.
void TDravController::SwitchServer(const std::string& server) {
  FSettings.Server = server;
  SaveSettings();
  if (FClient) FClient->Notice.clear();
}

void TDravController::JoinRoom(const std::string& code, bool quiet) {
  const TRejoinData saved = LoadRejoinFile();
  FLobby.Rejoining = !code.empty() && !saved.Token.empty() && saved.Code == code;
  FLobby.QuietRefusal = FLobby.Rejoining && quiet;
  ConnectWith(FLobby.Rejoining ? "join " + code + " " + saved.Token : "join " + code);
}

void TDravController::FollowInvitation(const std::string& text, bool watch) {
  const TInvitation inv = ReadInvitation(text);
  if (inv.Empty) return;
  if (!inv.Ok) {
    ShowOnlineNotice(inv.Problem);
    return;
  }
  if (!inv.Server.empty()) SwitchServer(inv.Server);
  if (watch)
    ConnectWith("watch " + inv.Code);
  else
    JoinRoom(inv.Code);
}

void TDravController::OpenInvitationAtStart(const std::string& text) {
  if (!CanOnline()) return;
  FMode = mdOnline;
  FRules.Open = false;
  FollowInvitation(text, false);
}

void TDravController::RejoinAtStart() {
  const TRejoinData d = LoadRejoinFile();
  if (d.Code.empty() || !CanOnline()) return;
  FMode = mdOnline;
  FRules.Open = false;
  JoinRoom(d.Code, true);
}

// The room's own code and token when the client still has them (it gave up
// trying); after a refusal the user asked for it: a join by the code alone
// if the seat is gone.
void TDravController::TryAgain() {
  if (!FClient || !CanTryAgain()) return;
  if (!FClient->TryAgain()) JoinRoom(FLobby.LostRoom);
  Refresh();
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
  ForgetRefusedSeat();
  TrackConnection();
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

// Only a refusal by the server ends the seat, whether the client was
// rejoining by itself or a join by code brought the token; a connection that
// could not be made (the network not up yet, the server restarting) keeps
// the file for the next try, and the notice stays. Nothing else is sent:
// whether to join the room afresh is the user's choice.
void TDravController::ForgetRefusedSeat() {
  TDravClient& c = *FClient;
  const bool refused = c.Refused || (FLobby.Rejoining && !c.Notice.empty() &&
                                     (c.VersionMismatch || c.Notice == NoticeReplaced || c.Phase != cpOffline));
  c.Refused = false;
  if (refused) {
    ClearRejoin();
    if (FLobby.Rejoining && FLobby.QuietRefusal) c.Notice.clear();
  }
  if (!c.Notice.empty()) FLobby.Rejoining = false;
}

// The online game's link dropped: until the server has replayed the game,
// nothing on the table may invite a move or count down, and what was up
// (the user's prompt, a banner, chat lines over the table) goes.
void TDravController::TrackConnection() {
  const TDravClient& c = *FClient;
  if (!FLobby.LinkLost && c.Dropped && OnlineGameShown()) {
    FLobby.LinkLost = true;
    FLobby.LostRoom = c.RoomCode;
    FSel.AwaitInput = false;
    ClearSelection();
    ClearFocus();
    FTexts.Status.clear();
    FAnim.DealBanner = 0;
    FadeRecentChat();
  } else if (FLobby.LinkLost && (FTable->InStep() || !OnlineGameShown())) {
    FLobby.LinkLost = false;
  }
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
  // A game left while it runs is kept as far as it went.
  if (FOnlineTable) KeepPastGame(*FOnlineTable);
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
  FLobby.LinkLost = false;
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
