// What a click or a key asks the controller to do, and the clickable regions
// that offer it. An action is a kind and, for kinds that come as a row of
// like buttons (rooms, seats, phrases, players...), which one of the row.
#pragma once

#include <cstdint>
#include <string>

#include "DravGfx.h"

enum TActionKind : int32_t {
  acNone,
  // The table and the title menu.
  acNew, acHint, acRules, acStart, acClose, acRulesUp, acRulesDown, acDismiss, acSound,
  // Settings, in the menu and in a room. Index: the number of players, a
  // TSkill, a TOptRule, the turn time in seconds.
  acPlayers, acTeams, acSkill, acOptRule, acTimer, acPublic,
  // The online screens. Index: the listed room (to join it, or to watch
  // it), the seat.
  acOnline, acBack, acName, acServer, acCreate, acJoin, acWatch, acQuick, acList, acRefresh,
  acRoom, acWatchRoom, acSeat, acOnStart, acLeaveRoom, acCopy, acLobby, acLeave,
  // The panel over an online game whose connection is lost.
  acTryAgain, acLeaveLost,
  // Past games: the list (index: the row shown) and a replay's bar (index of
  // acReplaySpeed: the speed, 1, 2 or 4).
  acPast, acPastRow, acPastOpen, acPastBack, acReplayStart, acReplayBack, acReplayPlay, acReplayForward, acReplayEnd,
  acReplaySpeed, acReplaySave, acReplayClose,
  // The chat panel. Index: the set phrase, the listed name.
  acChat, acChatClose, acChatType, acChatMute, acPhrase, acChatBlock, acChatBlockDone, acBlock
};

struct TAction {
  TActionKind Kind = acNone;
  int32_t Index = 0;

  constexpr TAction() = default;
  constexpr TAction(TActionKind kind, int32_t index = 0) : Kind(kind), Index(index) {}
  friend constexpr bool operator==(const TAction&, const TAction&) = default;
};

// The chat panel's own buttons: while the panel is open they are the only
// ones a click reaches, and the panel draws them over the screen beneath.
bool IsChatPanelAction(TActionKind kind);

// The one-line prompts the window shows for the controller; the answer comes
// back with the same prompt.
// tpSaveCopy asks for a file to write (the window shows a file dialog).
enum TPrompt : int32_t { tpName, tpServer, tpRoomCode, tpWatchCode, tpChat, tpSaveCopy };

// How a region is drawn. rkStep: a replay's button, drawn as the symbol of
// its action (On: the play button shows pause).
enum TRegionKind : int32_t { rkButton, rkToggle, rkChoice, rkSpeaker, rkChat, rkStep };

struct TRegion {
  TAction Action;
  TRectF Rect;
  std::string Caption;
  bool On = false;
  bool Enabled = true;
  TRegionKind Kind = rkButton;
};
