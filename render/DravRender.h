// Drawing of whole frames through TGfx only: the table (board, corners,
// marbles, highlights, banners), the side panel and the full-window screens.
// Drawing reads the controller and never changes it; what only the drawing
// can measure (how far the rules text scrolls) it offers as a function for
// the window to hand to the controller.
#pragma once

#include <string>
#include <vector>

#include "DravController.h"
#include "DravPalette.h"
#include "DravGfx.h"
#include "TextFit.h"

struct TRenderContext {
  TGfx* Gfx = nullptr;
  const TDravController* Ctl = nullptr;
  double Scale = 1;   // pixels per board unit
  double BoardX = 0;  // top-left corner of the board square in pixels
  double BoardY = 0;
};

// Board unit to pixel.
inline double BX(const TRenderContext& c, double x) { return (x + 500) * c.Scale + c.BoardX; }
inline double BY(const TRenderContext& c, double y) { return (y + 500) * c.Scale + c.BoardY; }

inline constexpr TColor WindowBackground = palette::WindowBackground;
// The keyboard's focus ring: unlike any of the table's other rings (white
// lit, gold chosen or hinted, green spots, blue turn), and edged in dark so
// that it shows on wood, felt and buttons alike.
inline constexpr TColor FocusRing = palette::FocusRing;
inline constexpr TColor FocusEdge = palette::WindowBackground;
// Indexed by seat (not by the side of the board it is drawn on).
inline constexpr TColor SeatLight[SeatCount] = {0xE8742A, 0x2FA05A, 0x3377E0, 0xE8C22E};
inline constexpr TColor SeatDark[SeatCount] = {0xA64A12, 0x1B6B3A, 0x1F4C9A, 0xA8861A};
inline constexpr int32_t SeatSuit[SeatCount] = {1, 3, 2, 0};  // suit shown in each seat's corner

// One complete frame of the window's current size.
void Render(TGfx& gfx, const TDravController& ctl);

// The sizes card faces are drawn at on this layout: the hand's, and the
// card each seat played last, which first shows well into a game. Known
// ahead, their faces are made before any frame needs them.
struct TCardSize {
  double W = 0;
  double H = 0;
};
std::vector<TCardSize> CardSizesInUse(const TLayout& lay);

// ---- the table (DravRender.cpp)
void DrawBoard(const TRenderContext& c);
void DrawCorners(const TRenderContext& c);
void DrawMarbles(const TRenderContext& c);
void DrawHighlights(const TRenderContext& c);
void DrawDealBanner(const TRenderContext& c);
void DrawOverPanel(const TRenderContext& c);
// A suit symbol (0 clubs .. 3 spades) centred on (cx, cy); size is about
// half its height in pixels.
void DrawSuit(TGfx& g, int32_t suit, double cx, double cy, double size, TColor color);

// ---- the side panel and the pieces every screen uses (DravPanel.cpp)
void DrawPanel(const TRenderContext& c);
void DrawRegion(const TRenderContext& c, const TRegion& r);

// ---- the chat over the room and the online table (DravChat.cpp)
// The ticker of the newest lines while the chat panel is closed, the panel
// while it is open; nothing where there is no chat.
void DrawChat(const TRenderContext& c);
// One drawn row of a chat line after wrapping: the first row of a line
// carries the speaker's dot and name, the others only go on with its text.
struct TChatRow {
  int32_t Seat = 0;
  std::string Name;
  std::string Text;
  bool First = false;
};
using TChatRows = std::vector<TChatRow>;
// Appends the rows of one line whose name and text fit into width.
void BuildChatRows(TGfx& g, const TChatLine& line, TChatRows& rows, double size, double width);

// ---- the full-window screens (DravScreens.cpp, DravRoomScreens.cpp)
void DrawMenu(const TRenderContext& c);
void DrawRules(const TRenderContext& c);
// How far the rules text scrolls on this layout: the height of the wrapped
// text beyond what its area shows, and one more line.
double RulesScrollLimit(TGfx& g, const TLayout& lay);
// The online screens: the lobby (connect screen and room list) while the
// user is not in a room, the room once they are.
void DrawLobby(const TRenderContext& c);
void DrawRoom(const TRenderContext& c);
// Past games (DravPastScreens.cpp): the list, and the replay's bar under
// the log with its step buttons.
void DrawPastList(const TRenderContext& c);
void DrawReplayBar(const TRenderContext& c);
void DrawStepButton(const TRenderContext& c, const TRegion& r, TColor face, TColor edge, TColor ink);

// Pieces the screens drawn around the controller's buttons share.
struct TBox {
  double MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;
};
// The first region with this kind of action, in region order; null when
// there is none.
const TRegion* FindRegion(const TDravController& ctl, TActionKind kind);
// The chat draws the open chat panel's own buttons, over the screen beneath.
inline bool IsChatPanelRegion(const TRegion& r) { return IsChatPanelAction(r.Action.Kind); }
// The tight box around the screen's regions (not the chat panel's).
TBox RegionsBox(const TDravController& ctl);
// That box widened by 12 pixels on either side and by the given margins
// above and below, where a screen puts its title and its messages.
TBox RegionsBounds(const TDravController& ctl, double marginTop, double marginBottom);
// The light card the screen's buttons lie on.
void DrawScreenPanel(TGfx& g, const TBox& b);
// The bold labels left of the option rows (players, partners, computer,
// timer) and above the optional rules, for whichever of those rows exist.
void DrawOptionLabels(const TRenderContext& c, double left, double rowH);
void DrawAllRegions(const TRenderContext& c);
