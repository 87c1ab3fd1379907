// The table's colours that more than one piece of drawing uses, or that the
// tests look for, each named once here. A file gives a colour its own role
// name (PanelFace, ButtonFace) but takes the value from this list.
#pragma once

#include "DravGfx.h"

namespace palette {

inline constexpr TColor WindowBackground = 0x14181E;
inline constexpr TColor Shade = 0x0A0C10;      // shadows, the game-over and chat dimming
inline constexpr TColor Shadow = 0x2B2016;     // under the board
inline constexpr TColor Ink = 0x23201D;        // text on parchment
inline constexpr TColor QuietInk = 0x8A7B5A;   // quiet text on parchment
inline constexpr TColor Slate = 0x2E3A4A;      // buttons, the chat ticker
inline constexpr TColor Walnut = 0x5C4026;     // edges of the board and the panels
inline constexpr TColor Maroon = 0x6E1317;
inline constexpr TColor Grey = 0x8E96A0;       // notes on the dark background
inline constexpr TColor Red = 0xB3262B;        // titles, the board's tiles, marks
inline constexpr TColor LobbyNotice = 0xA01820;
inline constexpr TColor RoomNotice = 0xFFB0A8;
inline constexpr TColor Gold = 0xE2B23A;       // chosen and hinted
inline constexpr TColor Parchment = 0xEADFC4;  // the panels and the board's wood
inline constexpr TColor Cream = 0xF6EEDC;      // text on dark faces
inline constexpr TColor Paper = 0xFBF5E6;      // check boxes, unchosen options
inline constexpr TColor White = 0xFFFFFF;
inline constexpr TColor IdleStart = 0x8B7F6C;  // a start hole nobody sits at
inline constexpr TColor MyTurn = 0x86CCFF;
inline constexpr TColor TargetGreen = 0x3FD98B;
inline constexpr TColor FocusRing = 0xFF4FD8;  // the keyboard's ring

}  // namespace palette
