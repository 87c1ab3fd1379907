// The controller's state, in the groups its parts work on. The controller
// keeps them private; the drawing reads them through its const accessors.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Actions.h"
#include "Drav.h"
#include "DravAI.h"
#include "DravGfx.h"
#include "DravSound.h"
#include "PastGames.h"

// The events of the game being shown one by one, the animation of the one
// shown now, and the pacing of the turns around them.
struct TAnimState {
  // Waiting to be shown: Queue[QueueHead] up to Queue[QueueCount - 1].
  std::vector<TEvent> Queue = std::vector<TEvent>(64);
  int32_t QueueHead = 0;
  int32_t QueueCount = 0;
  // Where every marble is drawn while it does not move: the board keeps
  // showing a marble's old place until its move has been shown.
  std::array<TMarble, MarbleCount> Shown{};

  // The event being shown: none, one moving marble or two (a swap), or
  // none moving (Static) while its sentence is read.
  bool Animating = false;
  bool Static = false;
  int32_t Count = 0;
  std::array<int32_t, 2> Marble{};
  std::array<std::vector<TPointF>, 2> Path;  // board units
  std::array<TMarble, 2> To{};
  double Elapsed = 0;
  double Duration = 0;
  // The landing sound waits for the marble to arrive.
  TSoundKind PendingSound = snMove;
  bool SoundAtEnd = false;

  // A catch being shown: the caught marble flies from CatchFrom to its
  // break area, the one that caught it (Catcher, -1 none) stands raised.
  bool Catching = false;
  int32_t CatchMarble = -1;
  int32_t CatchSeat = 0;
  int32_t Catcher = -1;
  TPointF CatchFrom;
  TPointF CatchTo;
  std::string CatchBanner;

  // Pacing: the computer's pause since the last event, the hurry a click
  // asks for, the turn pulse of the seat to move, the deal banner.
  double ThinkTime = 0;
  bool Fast = false;
  int32_t TurnSeat = -1;
  double TurnTime = 0;
  bool TurnAnnounced = false;
  double DealBanner = 0;
  int32_t DealSeat = -1;
};

// What the status line, the message log and the seats say about play.
struct TPlayTexts {
  std::string Status;
  // The sentence naming the play whose events are being shown.
  std::string LastPlay;
  std::array<std::string, 40> Log;  // oldest first
  int32_t LogCount = 0;
  int32_t LastCard = -1;
  int32_t LastSeat = 0;
  // The card each seat played last, drawn beside it until the next deal.
  std::array<int32_t, SeatCount> SeatCard{-1, -1, -1, -1};
};

// One green spot: where a move of the selected marble ends, in board units.
struct TTarget {
  double X = 0;
  double Y = 0;
  int32_t Move = -1;  // index into the legal moves
};

// The user's turn: the legal moves while the user is prompted, and what is
// picked of them.
struct TTurnSelection {
  TMoveList Moves;
  bool AwaitInput = false;
  int32_t Card = -1;  // hand slot
  int32_t Marble = -1;
  int32_t HintMove = -1;  // index into Moves
  std::array<bool, MarbleCount> Lit{};
  std::vector<TTarget> Targets = std::vector<TTarget>(64);
  int32_t TargetCount = 0;
  // A jack's eleven steps can end on the opponent it could also swap with:
  // two moves of one marble share a spot. The first click on that spot only
  // names both (these hold their indices into Moves, -1 when no choice is
  // open); a second click on it moves, the s key swaps.
  int32_t SpotStep = -1;
  int32_t SpotSwap = -1;
  bool SpotChoiceOpen() const { return SpotStep >= 0 && SpotSwap >= 0; }
};

// The keyboard's focus ring: on the table a lit marble or a target spot of
// the picked card, elsewhere a button. The regions are rebuilt all the time,
// so a button is kept by its action and by which of the buttons with that
// action it is: the game-over panel and the play bar both offer "New game".
// It shows only after Tab or an arrow and goes with a click.
enum TFocusKind : int32_t { fkNone, fkMarble, fkTarget, fkRegion };

struct TFocus {
  TFocusKind Kind = fkNone;
  int32_t Marble = -1;
  int32_t Target = -1;  // index into the targets
  TAction Action;
  int32_t Nth = 0;  // 0: the first region with Action, 1: the second...
};

// What the title menu sets and the settings file keeps, with the name and
// server the online screens use.
struct TMenuSettings {
  int32_t Players = 4;
  bool Teams = false;
  TOptRules Opts;
  TSkill Skill = skNormal;
  bool SoundOn = true;
  std::string Name = "Player";
  std::string Server = "127.0.0.1:8765";
};

struct TChatLine {
  int32_t Seat = 0;
  std::string Name;
  std::string Text;
  double Age = 0;
  // The user's own line: never hidden by the block list.
  bool Own = false;
};

// The chat of an online room and its game, and the block list that lives in
// the settings.
struct TChatState {
  // The last ones, oldest first, with those of people blocked since they
  // were said (hidden while they are blocked, see ShownChatLine).
  std::array<TChatLine, 30> Lines;
  int32_t Count = 0;
  bool Open = false;
  bool Muted = false;
  int32_t Unread = 0;
  std::array<std::string, 24> Blocked;
  int32_t BlockedCount = 0;
  // The panel lists names to block instead of the set phrases. Their order
  // is made when it opens and kept while it is open, so that a tap never
  // moves the name the next tap is aimed at.
  bool BlockPicker = false;
  std::array<std::string, 8> Candidates;
  int32_t CandidateCount = 0;
  // The room the lines were said in.
  std::string LastRoom;
  // Where the open panel and its conversation lie, and how many rows it shows.
  TRectF PanelRect;
  TRectF TextRect;
  int32_t Rows = 0;
  // How many of the newest lines lie below the part of the conversation
  // shown (0: it ends with the newest), and whether any came while the
  // user was reading back.
  int32_t Back = 0;
  bool NewBelow = false;
};

// The online screens around the game: which one shows, a rejoin with the
// saved token under way, the "Leave" that was clicked once, and the lost
// connection of an online game.
struct TLobbyState {
  bool RoomList = false;
  bool Rejoining = false;
  // The rejoin began at start-up: a refusal leaves no notice behind.
  bool QuietRefusal = false;
  // The token the rejoin file holds.
  std::string SavedToken;
  bool LeaveConfirm = false;
  // A word of feedback on the room screen, and how long it still shows.
  std::string Feedback;
  double FeedbackMs = 0;
  // The online game's connection dropped: the table waits under a panel
  // until the game is in step with the server again. LostRoom is the room's
  // code, for "Try again"; ShownRetrySecs the countdown last drawn.
  bool LinkLost = false;
  std::string LostRoom;
  int32_t ShownRetrySecs = 0;
  // The room was entered from the room list.
  bool FromList = false;
};

// The rules screen over any other.
struct TRulesView {
  bool Open = false;
  double Scroll = 0;
  // How far the text scrolls at the window's size: measured by the drawing,
  // which alone knows how the text wraps.
  double ScrollMax = 0;
};

// The list of past games: the records on the shelf, newest first, the row
// picked and the first row shown, and a sentence about a record that could
// not be opened.
struct TPastList {
  std::vector<TPastEntry> Entries;
  int32_t Picked = 0;
  int32_t Top = 0;
  std::string Notice;
};

// A replay's controls: whether it plays by itself, and how fast.
struct TReplayView {
  bool Playing = false;
  int32_t Speed = 1;  // 1, 2 or 4
};
