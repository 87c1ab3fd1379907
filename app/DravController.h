// The program's state between the window and everything else: modes and
// actions, settings and the saved game, the pacing and animation of turns,
// the clickable regions and the user's input, and the table layout.
//
// The controller never blocks or sleeps: all pacing comes from the
// milliseconds passed to Tick. Its parts live in files of their own:
// DravController.cpp (core), ControllerLayout.cpp, ControllerFlow.cpp,
// ControllerInput.cpp, ControllerOnline.cpp (the online screens and the
// online game in step with the server), ControllerChat.cpp and
// ControllerKeys.cpp (the keyboard's focus ring).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Drav.h"
#include "DravAI.h"
#include "DravGfx.h"
#include "DravSound.h"
#include "FileWriter.h"
#include "DravClient.h"
#include "ExpertWorker.h"
#include "Layout.h"

enum TMode : int32_t { mdMenu, mdPlaying, mdOver, mdOnline };
enum TOnlineScreen : int32_t { osConnect, osLobby };

enum TAction : int32_t {
  acNone, acNew, acHint, acRules, acStart, acResume, acClose,
  acPlayers2, acPlayers3, acPlayers4, acTeams, acEasy, acNormal, acExpert,
  acOptBack4, acOptFive, acOptSeven, acOptTen, acOptKing,
  acRulesUp, acRulesDown, acDismiss, acOnline, acBack, acName, acServer, acCreate, acJoin,
  acSeat0, acSeat1, acSeat2, acSeat3, acOnStart, acLeaveRoom, acCopy, acLobby, acLeave, acSound,
  acTimer0, acTimer30, acTimer60, acTimer90, acTimer120, acWatch, acQuick, acList, acRefresh,
  acPublic, acRoom0, acRoom1, acRoom2, acRoom3, acRoom4, acRoom5, acRoom6, acRoom7,
  acChat, acChatClose, acChatType, acChatMute,
  acPhrase0, acPhrase1, acPhrase2, acPhrase3, acPhrase4, acPhrase5, acPhrase6, acPhrase7,
  acChatBlock, acChatBlockDone,
  acBlock0, acBlock1, acBlock2, acBlock3, acBlock4, acBlock5, acBlock6, acBlock7
};
inline constexpr int32_t LastAction = acBlock7;

enum TRegionKind : int32_t { rkButton, rkToggle, rkChoice, rkSpeaker, rkChat };

// Who acts for a seat of the game shown: the user at this window, the
// program's own computer player (offline), or the server (online: other
// people, and the computers the server plays).
enum TSeatActor : int32_t { saUser, saComputer, saServer };

struct TRegion {
  TAction Action = acNone;
  TRectF Rect;
  std::string Caption;
  bool On = false;
  bool Enabled = true;
  TRegionKind Kind = rkButton;
};

// One green spot: where a move of the selected marble ends, in board units.
struct TTarget {
  double X = 0;
  double Y = 0;
  int32_t Move = -1;  // index into FMoves
};

struct TChatLine {
  int32_t Seat = 0;
  std::string Name;
  std::string Text;
  double Age = 0;
};

using TChangeEvent = std::function<void()>;
using TLinkFactory = std::function<std::unique_ptr<TNetLink>()>;
using TAskTextEvent = std::function<void(int32_t tag, const std::string& prompt,
                                         const std::string& defaultText)>;
using TCopyTextEvent = std::function<void(const std::string& s)>;
using TSoundEvent = std::function<void(TSoundKind kind)>;

class TDravController {
public:
  TDravController();
  ~TDravController();
  TDravController(const TDravController&) = delete;
  TDravController& operator=(const TDravController&) = delete;

  // ---------------------------------------------------- window interface
  void Resize(int32_t width, int32_t height);
  void Start();
  void MouseDown(double x, double y);
  void KeyPress(const std::string& key);
  void Wheel(double amount);
  void Tick(double ms);
  bool NeedsTimer() const;
  void TextEntered(int32_t tag, const std::string& text);
  void PollNet(double ms);
  bool NeedsPoll() const;

  // Hooks, set by the window right after construction.
  TChangeEvent OnChange;
  TSoundEvent OnSound;
  TAskTextEvent OnAskText;
  TCopyTextEvent OnCopyText;
  TLinkFactory LinkFactory;
  bool HasSound() const { return static_cast<bool>(OnSound); }
  bool CanOnline() const { return static_cast<bool>(LinkFactory); }

  void DoAction(TAction a);

  // ------------------------------------------------ queries for drawing
  int32_t RegionCount() const { return FRegionCount; }
  const TRegion& GetRegion(int32_t i) const { return FRegions[static_cast<size_t>(i)]; }
  int32_t RegionAt(double x, double y) const;
  bool CanAct() const;
  bool CardPlayable(int32_t slot) const;
  int32_t TargetCount() const { return FTargetCount; }
  const TTarget& GetTarget(int32_t i) const { return FTargets[static_cast<size_t>(i)]; }
  bool IsLit(int32_t marble) const { return FLit[static_cast<size_t>(marble)]; }
  bool IsHintTarget(int32_t moveIndex) const { return FHintMove >= 0 && moveIndex == FHintMove; }
  int32_t SeatLastCard(int32_t seat) const { return FSeatCard[static_cast<size_t>(seat)]; }
  bool NoPlayDiscard() const;

  // Board point (board units) and lift of a marble as drawn now.
  void MarblePos(int32_t marble, double& x, double& y, double& lift) const;
  bool IsMoving(int32_t marble) const;
  bool IsRaised(int32_t marble) const;
  bool IsStruck(int32_t marble) const;
  double CatchProgress() const;
  double TurnPulse() const;
  std::string DealBannerText() const;
  bool IsMe(int32_t seat) const;
  TSeatActor WhoActs(int32_t seat) const;
  // Offline always; online while connected in the room with the game's
  // replay applied.
  bool InStepOnline() const;
  bool IsComputerTurn(int32_t seat) const { return WhoActs(seat) == saComputer; }
  std::string PlayerName(int32_t seat) const;
  std::string SubjectVerb(int32_t seat, const std::string& verbYou,
                          const std::string& verbOther) const;
  std::string Possessive(int32_t seat) const;
  std::string SeatLabel(int32_t seat) const;
  std::string InfoLine() const;
  std::string WinText() const;
  int32_t LogCount() const { return FLogCount; }
  const std::string& LogLine(int32_t i) const { return FLog[static_cast<size_t>(i)]; }
  int32_t MySeat() const { return FMySeat; }
  // Whole seconds left on a seat's online turn clock, 0 when none runs.
  int32_t ClockSecs(int32_t seat) const;

  // Online (ControllerOnline.cpp). The drawing reads the room through
  // Client(); these answer what it cannot read there directly.
  const TDravClient* Client() const { return FClient.get(); }
  // Whether the user is in an online room (the room screen and chat show).
  bool InRoom() const;
  bool ShowRoomList() const;
  // A connection or a request is under way.
  bool OnlineBusy() const;
  // Rooms of the list that get a row (at most 8).
  int32_t RoomCount() const;
  std::string OnlineNotice() const;
  std::string InvitationText() const;

  // Layout.
  void ComputeLayout();
  void LayoutPanel();
  TPointF BoardToScreen(double bx, double by) const;
  TPointF ScreenToBoard(double x, double y) const;
  TRectF CardRect(int32_t slot, int32_t count) const;
  TRectF OverPanelRect() const;
  int32_t ViewSeat(int32_t seat) const;
  int32_t ViewHole(int32_t hole) const;
  TPointF PlacePoint(int32_t marble, TPlace place, int32_t index) const;

  // ------------------------------------------------------------- state
  // Read directly by the drawing code; changed only by the controller, except
  // FRulesScrollMax (and a clamp of FRulesScroll), which the rules drawing
  // writes because only it knows how the text wraps.
  TDravGame* FGame;
  std::unique_ptr<TDravGame> FLocalGame;
  std::unique_ptr<TDravGame> FOnlineGame;
  TMode FMode = mdMenu;
  bool FRulesOpen = false;
  double FRulesScroll = 0;
  double FRulesScrollMax = 0;
  bool FOverHidden = false;
  int32_t FWidth = 800;
  int32_t FHeight = 600;
  TLayout FLayout;
  std::array<TRegion, 48> FRegions;
  int32_t FRegionCount = 0;
  int32_t FPlayers = 4;
  bool FTeams = false;
  TOptRules FOpts;
  TSkill FSkill = skNormal;
  bool FInGame = false;
  TMoveList FMoves;
  bool FAwaitInput = false;
  int32_t FSelCard = -1;
  int32_t FSelMarble = -1;
  int32_t FHintMove = -1;
  std::array<bool, MarbleCount> FLit{};
  std::vector<TTarget> FTargets = std::vector<TTarget>(64);
  int32_t FTargetCount = 0;
  std::string FStatus;
  std::string FLastPlay;
  std::array<std::string, 40> FLog;
  int32_t FLogCount = 0;
  std::array<TMarble, MarbleCount> FShown{};
  std::vector<TEvent> FQueue = std::vector<TEvent>(64);
  int32_t FQueueHead = 0;
  int32_t FQueueCount = 0;
  bool FAnimating = false;
  bool FAnimStatic = false;
  int32_t FAnimCount = 0;
  std::array<int32_t, 2> FAnimMarble{};
  std::array<std::vector<TPointF>, 2> FAnimPath;
  std::array<TMarble, 2> FAnimTo{};
  double FAnimElapsed = 0;
  double FAnimDuration = 0;
  double FThinkTime = 0;
  bool FFast = false;
  TRng FRng;
  int32_t FLastCard = -1;
  int32_t FLastSeat = 0;
  std::array<int32_t, SeatCount> FSeatCard{-1, -1, -1, -1};
  bool FSoundOn = true;
  TSoundKind FPendingSound = snMove;
  bool FSoundAtEnd = false;
  bool FTurnAnnounced = false;
  bool FCatchAnim = false;
  int32_t FCatchMarble = -1;
  int32_t FCatchSeat = 0;
  int32_t FCatcher = -1;
  TPointF FCatchFrom;
  TPointF FCatchTo;
  std::string FCatchBanner;
  bool FRoomList = false;
  bool FWatching = false;
  int32_t FClockSeat = 0;
  double FClockLeft = 0;
  int32_t FTurnSeat = -1;
  double FTurnTime = 0;
  double FDealBanner = 0;
  int32_t FDealSeat = -1;
  std::array<TChatLine, 30> FChatLines;
  int32_t FChatCount = 0;
  bool FChatOpen = false;
  bool FChatMuted = false;
  int32_t FUnread = 0;
  std::array<std::string, 24> FBlocked;
  int32_t FBlockedCount = 0;
  bool FBlockPicker = false;
  std::array<std::string, 8> FCandidates;
  int32_t FCandidateCount = 0;
  std::string FLastRoom;
  TRectF FChatRect;
  TRectF FChatTextRect;
  int32_t FChatRows = 0;
  bool FOnline = false;
  bool FSavedInGame = false;
  int32_t FMySeat = 0;
  std::unique_ptr<TDravClient> FClient;  // made on the first online request
  std::string FName = "Player";
  std::string FServer = "127.0.0.1:8765";
  int32_t FApplied = 0;
  bool FAwaitServer = false;
  bool FLeaveConfirm = false;
  bool FRejoining = false;
  int32_t FLastRejects = 0;
  int32_t FResyncCount = 0;
  std::string FSavedToken;

  // -------------------------------------------------------- operations
  // Core.
  void Changed();
  void PlaySound(TSoundKind kind);
  void AskText(int32_t tag, const std::string& prompt, const std::string& defaultText);
  void LoadSettings();
  void SaveSettings();
  void SaveGame();
  void DeleteSave();
  // Waits until the settings and saved game asked for are on disk.
  void FlushFiles() { FFiles.Flush(); }
  void StartNewGame();
  void BeginPlay();
  void ShowMenu();
  bool ChatAvailable() const;
  bool GameOver() const { return FGame->Over(); }

  // Local play flow.
  void QueueEvents();
  void SyncShown();
  void NextEvent();
  void FinishAnim();
  void ComputerMove();
  bool FastMode() const;
  void Announce(const std::string& text, bool replaceLast);
  std::vector<TPointF> BuildPath(const TEvent& e) const;
  // Names the card about to be played (FLastPlay and friends), then plays.
  void PlayCardMove(int32_t seat, const TMove& move);

  // Input and regions.
  void Rebuild();
  void BuildRegions();
  void AddRegion(TAction action, const TRectF& rect, const std::string& caption,
                 TRegionKind kind, bool on = false, bool enabled = true);
  void PromptTurn();
  void ClearSelection();
  void SelectCard(int32_t slot);
  void SelectMarble(int32_t marble);
  void BuildTargets();
  TPointF TargetPoint(const TMove& move) const;
  void CardClick(int32_t slot);
  void BoardClick(double x, double y);
  void PlayUserMove(int32_t moveIndex);
  void Hint();
  int32_t CardAt(double x, double y) const;
  int32_t MarbleAt(double bx, double by) const;

  // Online screens and connection.
  bool EnsureClient();
  void ConnectWith(const std::string& firstCommand);
  void OnClientUpdate();
  void HostConfig(TAction a);
  void PickRoom(int32_t i);
  void SaveRejoin();
  void ClearRejoin();
  void RejoinAtStart();
  bool OnlineAction(TAction a);
  void OnlineText(int32_t tag, const std::string& text);

  // The online game in step with the server.
  void StartOnlineGame(int32_t seed);
  void SendUserMove(const TWireMove& w, const std::string& status);
  bool ApplyServerMove(const TNetMove& m, bool replay);
  void CatchUp();
  bool ApplyNextLiveMove();
  void Resync();
  void EndOnlineGame();
  void TimeoutNotice(int32_t seat);

  // Chat and the block list (ControllerChat.cpp).
  bool ChatAction(TAction a);
  void ReceiveChat(const TChatMsg& m);
  void AddChatLine(int32_t seat, const std::string& name, const std::string& text);
  void SystemChatLine(const std::string& text);
  // Whether a sender's name is on the block list (compared as cleaned names,
  // ignoring letter case).
  bool IsBlocked(const std::string& name) const;
  void SetBlocked(const std::string& name, bool block);
  void SubmitChat(const std::string& text);
  bool ChatCommand(const std::string& text);
  void CloseChat();
  void TickChat(double ms);
  void ClearChat();
  // The newest lines shown over the table or room while the panel is closed
  // (at most 3, each younger than 9 s), oldest first, and where they go.
  int32_t RecentCount() const;
  const TChatLine& RecentLine(int32_t i) const;
  TRectF RecentRect() const;
  void BuildCandidates();
  void ChatPanelRegions();
  std::string BlockHint() const;

  // [flow extras] members added by the local-flow part go here.
  // An expert computer seat searches on a worker thread from the first tick
  // of its turn; the move is played once the search is over and the usual
  // pause has passed. Easy and normal seats choose on the spot.
  TExpertWorker FExpert;
  int32_t FExpertPlayouts = ExpertPlayouts;
  void ExpertTurn();
  // Plays what the computer chose for the seat to move: the slot while the
  // game awaits a discard, the move otherwise.
  void ComputerPlays(int32_t slot, const TMove& move);

  // [input extras] members added by the input part go here.
  // A jack's eleven steps can end on the opponent it could also swap with:
  // two moves of one marble share a spot. The first click on that spot only
  // names both (these hold their indices into FMoves, -1 when no choice is
  // open); a second click on it moves, the s key swaps.
  int32_t FSpotStep = -1;
  int32_t FSpotSwap = -1;
  bool SpotChoiceOpen() const { return FSpotStep >= 0 && FSpotSwap >= 0; }

  // The keyboard's focus ring (ControllerKeys.cpp): on the table a lit
  // marble or a target spot of the picked card, elsewhere a button (kept by
  // its action, as the regions are rebuilt all the time). It shows only
  // after Tab or an arrow and goes with a click.
  enum TFocusKind : int32_t { fkNone, fkMarble, fkTarget, fkRegion };
  TFocusKind FFocusKind = fkNone;
  int32_t FFocusMarble = -1;
  int32_t FFocusTarget = -1;  // index into the targets
  TAction FFocusAction = acNone;
  // The focused region's index, -1 when no button has the focus.
  int32_t FocusRegion() const;
  bool FocusShown() const;
  void ClearFocus();
  // Keys of the focus ring; true when the key was theirs.
  bool FocusKey(const std::string& key);
  void ScrollRulesTo(double y);
  void MoveTableFocus(int32_t dir);
  bool TableChoose();
  void MoveRegionFocus(int32_t dir);

private:
  void PlayBarRegions();
  void OverPanelRegions();
  void RulesRegions();
  void MenuRegions();
  void ConnectRegions();
  void RoomListRegions();
  void RoomRegions();
  void AddTarget(const TTarget& t);
  void QueueAppend(const TEvent& e);
  int32_t NewSeed();
  // Settings and the saved game are written off the user-interface thread.
  TFileWriter FFiles;
  // The general-purpose generator for new game seeds, seeded from the clock
  // at start-up (the computer player uses FRng).
  std::mt19937 FSeedRng;
};
