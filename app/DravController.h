// The program's state between the window and everything else: modes and
// actions, settings, the pacing and animation of turns, the clickable
// regions and the user's input, the table layout, and online play and chat
// as the user sees them. The game on the table comes from a table source
// (TableSource.h): the local game or the online one.
//
// The controller never blocks or sleeps: all pacing comes from the
// milliseconds passed to Tick. Its state is private, in the groups of
// ControllerState.h; the drawing reads it through the const queries below
// and never changes it. Its parts live in files of their own:
// DravController.cpp (start-up, settings, new games, actions and prompts),
// ControllerLayout.cpp, ControllerFlow.cpp (showing the game's events),
// ControllerInput.cpp (clicks, keys, the user's turn), ControllerKeys.cpp
// (the keyboard's focus ring), ControllerOnline.cpp (the connection, the
// online screens' state, the online game's start and end) and
// ControllerChat.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Actions.h"
#include "ControllerState.h"
#include "DravClient.h"
#include "FileWriter.h"
#include "Layout.h"
#include "LocalTable.h"
#include "OnlineTable.h"
#include "ReplayTable.h"

// mdPast: the list of past games; mdReplay: one of them on the table.
enum TMode : int32_t { mdMenu, mdPlaying, mdOver, mdOnline, mdPast, mdReplay };
inline constexpr size_t ModeCount = 6;

using TChangeEvent = std::function<void()>;
using TLinkFactory = std::function<std::unique_ptr<TNetLink>()>;
using TAskTextEvent = std::function<void(TPrompt prompt, const std::string& text,
                                         const std::string& defaultText)>;
using TCopyTextEvent = std::function<void(const std::string& s)>;
using TSoundEvent = std::function<void(TSoundKind kind)>;
// How far the rules text scrolls on a layout: only the drawing knows how it
// wraps.
using TMeasureEvent = std::function<double(const TLayout& layout)>;

class TScreen;

class TDravController : private TTableHost {
public:
  TDravController();
  ~TDravController();
  TDravController(const TDravController&) = delete;
  TDravController& operator=(const TDravController&) = delete;

  // ---------------------------------------------------- window interface
  void Resize(int32_t width, int32_t height);
  // An invitation given on the command line opens its room instead of the
  // room the rejoin file names; a game record given there opens in a replay
  // (and no room is rejoined).
  void Start(const std::string& invitation = {}, const std::string& record = {});
  void MouseDown(double x, double y);
  void KeyPress(const std::string& key);
  void Wheel(double amount);
  void Tick(double ms);
  bool NeedsTimer() const;
  void TextEntered(TPrompt prompt, const std::string& text);
  void PollNet(double ms);
  bool NeedsPoll() const;
  void DoAction(TAction a);
  // Waits until the settings and saved game asked for are on disk.
  void FlushFiles() { FFiles.Flush(); }
  // Where finished games are kept: PastGamesDir() unless set here; "" keeps
  // none (tools that play games of their own).
  void SetPastGamesDir(std::string dir) {
    FPastDir = std::move(dir);
    FPastDirSet = true;
  }

  // Hooks, set by the window right after construction.
  TChangeEvent OnChange;
  TSoundEvent OnSound;
  TAskTextEvent OnAskText;
  TCopyTextEvent OnCopyText;
  TLinkFactory LinkFactory;
  TMeasureEvent OnMeasureRules;
  bool HasSound() const { return static_cast<bool>(OnSound); }
  bool CanOnline() const { return static_cast<bool>(LinkFactory); }

  // ------------------------------------------------ queries for drawing
  TMode Mode() const { return FMode; }
  const TLayout& Layout() const { return FLayout; }
  const TRulesView& Rules() const { return FRules; }
  const TAnimState& Anim() const { return FAnim; }
  const TPlayTexts& Texts() const { return FTexts; }
  const TTurnSelection& Selection() const { return FSel; }
  const TFocus& Focus() const { return FFocus; }
  const TMenuSettings& Settings() const { return FSettings; }
  const TChatState& Chat() const { return FChat; }
  const TRng& Rng() const { return FRng; }
  // The game shown.
  const TDravGame& Game() const { return FTable->Game(); }
  bool GameOver() const { return Game().Over(); }
  bool OverPanelShown() const { return FMode == mdOver && !FOverHidden && !ConnectionLost(); }

  int32_t RegionCount() const { return FRegionCount; }
  const TRegion& GetRegion(int32_t i) const { return FRegions[static_cast<size_t>(i)]; }
  int32_t RegionAt(double x, double y) const;
  // The focused region's index, -1 when no button has the focus.
  int32_t FocusRegion() const;
  bool FocusShown() const;

  bool CanAct() const;
  bool CardPlayable(int32_t slot) const;
  int32_t TargetCount() const { return FSel.TargetCount; }
  const TTarget& GetTarget(int32_t i) const { return FSel.Targets[static_cast<size_t>(i)]; }
  bool IsLit(int32_t marble) const { return FSel.Lit[static_cast<size_t>(marble)]; }
  bool IsHintTarget(int32_t moveIndex) const { return FSel.HintMove >= 0 && moveIndex == FSel.HintMove; }
  int32_t SeatLastCard(int32_t seat) const { return FTexts.SeatCard[static_cast<size_t>(seat)]; }
  bool NoPlayDiscard() const;
  int32_t LogCount() const { return FTexts.LogCount; }
  const std::string& LogLine(int32_t i) const { return FTexts.Log[static_cast<size_t>(i)]; }

  // Board point (board units) and lift of a marble as drawn now.
  void MarblePos(int32_t marble, double& x, double& y, double& lift) const;
  bool IsMoving(int32_t marble) const;
  bool IsRaised(int32_t marble) const;
  bool IsStruck(int32_t marble) const;
  double CatchProgress() const;
  double TurnPulse() const;
  std::string DealBannerText() const;

  // Seats and their names.
  int32_t MySeat() const { return FTable->MySeat(); }
  bool Watching() const { return FTable->Watching(); }
  bool IsMe(int32_t seat) const { return FTable->IsMe(seat); }
  TSeatActor WhoActs(int32_t seat) const { return FTable->WhoActs(seat); }
  bool IsComputerTurn(int32_t seat) const { return WhoActs(seat) == saComputer; }
  // A game is on the table (a local game stays so after it is won).
  bool InGame() const { return FTable->InGame(); }
  bool OnlineGameShown() const { return FTable == FOnlineTable.get(); }
  std::string PlayerName(int32_t seat) const { return FTable->PlayerName(seat); }
  std::string SubjectVerb(int32_t seat, const std::string& verbYou,
                          const std::string& verbOther) const;
  std::string Possessive(int32_t seat) const;
  std::string SeatLabel(int32_t seat) const;
  std::string InfoLine() const;
  std::string WinText() const;
  // Whole seconds left on a seat's online turn clock, 0 when none runs.
  int32_t ClockSecs(int32_t seat) const;

  // Online. The drawing reads the room through Client(); these answer what
  // it cannot read there directly.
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
  // A word of feedback on the room screen ("Invitation copied."), empty once
  // its few seconds are over.
  std::string RoomFeedback() const;
  // The online game's connection is lost: a panel over the table says how
  // getting it back goes, and nothing invites a move.
  bool ConnectionLost() const;
  std::string LostText() const;
  // "Try again" is offered: no try is under way or planned.
  bool CanTryAgain() const;

  // Past games.
  const TPastList& PastList() const { return FPast; }
  const TReplayView& ReplayView() const { return FReplayView; }
  // The past game on the table, while one is (mdReplay).
  const TReplayTable* Replay() const { return FMode == mdReplay ? FReplayTable.get() : nullptr; }

  // Chat.
  bool ChatAvailable() const;
  // The lines the conversation shows, oldest first: all held lines but those
  // of people blocked now (their own and the program's notices always show).
  int32_t ShownChatCount() const;
  const TChatLine& ShownChatLine(int32_t i) const;
  // Whether a sender's name is on the block list (compared as cleaned names,
  // ignoring letter case).
  bool IsBlocked(const std::string& name) const;
  // The newest lines shown over the table or room while the panel is closed
  // (at most 3, each younger than 9 s), oldest first, and where they go.
  int32_t RecentCount() const;
  const TChatLine& RecentLine(int32_t i) const;
  TRectF RecentRect() const;
  std::string BlockHint() const;

  // The table's geometry (ControllerLayout.cpp).
  TPointF BoardToScreen(double bx, double by) const;
  TPointF ScreenToBoard(double x, double y) const;
  TRectF CardRect(int32_t slot, int32_t count) const;
  TRectF OverPanelRect() const;
  // The lost connection's panel: where the game-over panel lies.
  TRectF LostPanelRect() const { return OverPanelRect(); }
  int32_t ViewSeat(int32_t seat) const;
  int32_t ViewHole(int32_t hole) const;
  TPointF PlacePoint(int32_t marble, TPlace place, int32_t index) const;

  // -------------------------------------------------------- operations
  // Of the controller's parts (the screens, the table sources), and of tests.
  void Changed();
  void PlaySound(TSoundKind kind);
  void AskText(TPrompt prompt, const std::string& text, const std::string& defaultText);
  void SaveSettings();
  // The rules text is measured anew (it opened, or the window's size changed).
  void MeasureRules();

  // Games.
  void StartNewGame();
  // A local game from a given seed (the computer player's generator is
  // seeded apart, with SeedComputer), as tools replay a known game.
  void StartLocalGame(int32_t players, bool teams, TOptRules opts, int32_t seed);
  void SeedComputer(int32_t seed) { RngSeed(FRng, seed); }
  // The fresh table of a new game of the current source.
  void BeginPlay();
  void ShowMenu();

  // Showing the game's events (ControllerFlow.cpp).
  void QueueEvents() override;
  void SyncShown();
  void NextEvent();
  void FinishAnim();
  void Announce(const std::string& text, bool replaceLast);
  // The points a marble passes through for a move event, in board units.
  std::vector<TPointF> BuildPath(const TEvent& e) const;

  // The user's turn (ControllerInput.cpp).
  void Rebuild();
  // Appends a region; one past the list's room is ignored. Inline: every
  // screen adds its regions on every rebuild.
  void AddRegion(TAction action, const TRectF& rect, const std::string& caption,
                 TRegionKind kind, bool on = false, bool enabled = true) {
    if (FRegionCount >= static_cast<int32_t>(FRegions.size())) return;
    TRegion& r = FRegions[static_cast<size_t>(FRegionCount++)];
    r.Action = action;
    r.Rect = rect;
    r.Caption = caption;
    r.On = on;
    r.Enabled = enabled;
    r.Kind = kind;
  }
  void PromptTurn();
  // The turn's prompts name the keys when the last input was a key, and the
  // mouse's clicks after a click.
  std::string ByLastInput(const std::string& click, const std::string& keys) const;
  void PromptPickCard();
  void ClearSelection() override;
  void CardClick(int32_t slot);
  void BoardClick(double x, double y);
  void PlayUserMove(int32_t moveIndex);
  void Hint();

  // Online (ControllerOnline.cpp): every request starts from a fresh
  // connection, hello, then the command once the server says "ok".
  void ConnectWith(const std::string& firstCommand);
  // Every join by a room's code: with the saved seat token when the rejoin
  // file holds one for that room, so the user gets that seat back rather
  // than a second one. Quiet: a refusal leaves no notice (at start-up).
  void JoinRoom(const std::string& code, bool quiet = false);
  // The lost connection's "Try again": the room rejoined, the back-off anew.
  void TryAgain();
  // Back from the online screens to the menu.
  void LeaveOnline();
  // The server address as if the user had typed it.
  void SwitchServer(const std::string& server);
  // A room code, an invitation or its link, as pasted: its server becomes
  // the current one, then the room is joined (or watched).
  void FollowInvitation(const std::string& text, bool watch);
  // A sentence on the connect screen (or the room list's).
  void ShowOnlineNotice(const std::string& text);
  void ShowRoomFeedback(const std::string& text);
  // Leaves online play and goes back to the menu (where a local game waits).
  void EndOnlineGame();
  // Leaves the room (and its game) for the online screen the user came from:
  // the room list when the room was picked there, else the connect screen.
  void LeaveRoom();

  // Past games (ControllerReplay.cpp): the list read from the shelf, a
  // record opened from it or from a file (the command line), and the
  // replay's controls. A record that cannot be opened leaves its reason on
  // the list.
  void OpenPastGames();
  void OpenPastEntry(int32_t index);
  void OpenRecordFile(const std::string& path);
  void OpenReplay(const TPastGame& game);
  void ClosePastGames();
  void CloseReplay();
  // Moves the list's pick by delta rows, keeping it in view.
  void MovePastPick(int32_t delta);
  void ReplayJump(int32_t moves);
  void ReplayStep(int32_t delta);
  void ReplayTogglePlay();
  void ReplayNextSpeed();
  void SaveReplayCopy(const std::string& path);
  // The file "Save a copy..." offers first.
  std::string ReplayCopyName() const;

  // Chat and the block list (ControllerChat.cpp).
  void AddChatLine(int32_t seat, const std::string& name, const std::string& text, bool own = false);
  // A line from the program itself (a command's answer).
  void SystemChatLine(const std::string& text);
  // Moves the open conversation that many lines back (up) or, negative,
  // forward; never before the first line kept nor past the newest.
  void ScrollChat(int32_t lines);
  void SetBlocked(const std::string& name, bool block);
  void TickChat(double ms);
  // A typed line: a command, or said to the room.
  void SubmitChat(const std::string& text);
  void CloseChat();
  // The names the block picker offers, in the order it opens with; and
  // while it is open, names that turned up since, after those.
  void BuildCandidates();
  void AddNewCandidates();

private:
  friend class TScreen;           // the screens work on the state directly
  friend struct TControllerPeer;  // tests only: reaches state no operation sets

  // What a table source may do to the table (TTableHost).
  void NamePlay(int32_t seat, int32_t card) override;
  void ForgetPlay() override { FTexts.LastPlay.clear(); }
  void ShowSeatCard(int32_t seat, int32_t card) override {
    FTexts.SeatCard[static_cast<size_t>(seat)] = card;
  }
  void EndPrompt() override { FSel.AwaitInput = false; }
  void ShowAsItStands() override;
  void ShowAtOnce() override;
  void SetStatus(const std::string& text) override { FTexts.Status = text; }
  void Refresh() override;

  // Core (DravController.cpp).
  void LoadSettings();
  int32_t NewSeed();
  // The table's game goes on the shelf of past games, finished or not, once.
  void KeepPastGame(TTableSource& table);
  // The shelf's folder; empty: none.
  std::string PastDir() const { return FPastDirSet ? FPastDir : PastGamesDir(); }

  // Layout.
  void ComputeLayout();
  void LayoutPanel();

  // Showing the game's events: one moving marble, a caught one flying home,
  // two swapping places, or none moving; each returns how long it shows.
  double ShowTravel(const TEvent& e);
  double ShowCatch(const TEvent& e);
  double ShowSwap(const TEvent& e);
  double ShowStill(const TEvent& e);
  bool FastMode() const;
  void QueueAppend(const TEvent& e);
  // Back to the local game's table after another was shown.
  void RestoreLocalTable();
  void ReplayJumpClean();

  // Regions and the user's turn.
  void BuildRegions();
  void SelectCard(int32_t slot);
  void SayTurn(const std::string& click, const std::string& keys);
  void SayPickMarble();
  void SelectMarble(int32_t marble);
  void BuildTargets();
  void AddTarget(const TTarget& t);
  TPointF TargetPoint(const TMove& move) const;
  void ClickTarget(TTarget hit);
  int32_t CardAt(double x, double y) const;
  int32_t MarbleAt(double bx, double by) const;

  // The keyboard's focus ring (ControllerKeys.cpp); true when the key was its.
  bool FocusKey(const std::string& key);
  void ClearFocus();
  void MoveTableFocus(int32_t dir);
  bool TableChoose();
  bool TableHasChoice() const;
  void MoveRegionFocus(int32_t dir);

  // Online (ControllerOnline.cpp).
  bool EnsureClient();
  void OnClientUpdate();
  void SaveRejoin();
  void ClearRejoin();
  void RejoinAtStart();
  void OpenInvitationAtStart(const std::string& text);
  void ForgetRefusedSeat();
  void TrackConnection();
  void StartOnlineGame(int32_t seed);
  void TimeoutNotice(int32_t seat);

  // Chat (ControllerChat.cpp).
  void ReceiveChat(const TChatMsg& m);
  bool LineShown(const TChatLine& l) const;
  bool ChatCommand(const std::string& text);
  void ClearChat();
  // The lines shown over the table go (the chat keeps them).
  void FadeRecentChat();

  // ------------------------------------------------------------- state
  TMode FMode = mdMenu;
  bool FOverHidden = false;  // the game-over panel, put away to see the board
  TLayout FLayout;
  std::array<TRegion, 48> FRegions;
  int32_t FRegionCount = 0;
  TRulesView FRules;
  TMenuSettings FSettings;
  TAnimState FAnim;
  TPlayTexts FTexts;
  TTurnSelection FSel;
  TFocus FFocus;
  bool FLastInputKey = false;
  TChatState FChat;
  TLobbyState FLobby;
  TPastList FPast;
  TReplayView FReplayView;
  // Events shown at once make no sound.
  bool FSilent = false;
  TRng FRng;  // the computer player's, also for the hint
  // Settings and the saved game are written off the user-interface thread.
  TFileWriter FFiles;
  std::string FPastDir;
  bool FPastDirSet = false;
  // The general-purpose generator for new game seeds, seeded from the clock
  // at start-up (the computer player uses FRng).
  std::mt19937 FSeedRng;
  // The two kinds of game, and the one shown.
  TLocalTable FLocal;
  std::unique_ptr<TDravClient> FClient;  // made on the first online request
  std::unique_ptr<TOnlineTable> FOnlineTable;  // made with the client
  std::unique_ptr<TReplayTable> FReplayTable;  // made with the first replay
  TTableSource* FTable = &FLocal;
  // The screens, from the top down (screens/ScreenTable.cpp), and for each
  // mode those that can be up in it from the bottom up: what lies on top
  // is added last, so that a click finds it first.
  std::vector<std::unique_ptr<TScreen>> FScreens;
  std::array<std::vector<TScreen*>, ModeCount> FRegionOrder;
};
