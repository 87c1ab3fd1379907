// What the list of past games says of one record, column by column: the
// list's regions carry it as one caption, the drawing sets it in columns.
#pragma once

#include <algorithm>
#include <string>

#include "Layout.h"
#include "PastGame.h"

// The list's screen: rows of the window's height for the title, the list,
// its buttons and a notice; the list itself shows PastListRows records.
inline constexpr int32_t PastScreenRows = 13;
inline constexpr int32_t PastListRows = 8;

// Rows as the online screens' lists have, in a wider column: a row holds a
// date, up to four names, a result and a length.
inline TLobbyRows PastListGeometry(const TLayout& lay) {
  TLobbyRows rows = LobbyRows(lay.Width, lay.Height, PastScreenRows, lay.Ui);
  const double c = std::min(lay.Width - 24.0, 760 * lay.Ui);
  rows.Col = TColumn{c, (lay.Width - c) / 2, lay.Ui};
  return rows;
}
// Where the buttons under the list go.
inline double PastButtonsY(const TLobbyRows& rows) { return rows.Y + (PastListRows + 0.2) * rows.R; }

struct TPastRowText {
  std::string Date;     // "2026-12-18 08:27"
  std::string Players;  // "Mira, West, North, East"
  std::string Result;   // "You won", "Unfinished"
  std::string Length;   // "312 moves"
  std::string Caption() const { return Date + "   " + Players + "   " + Result + "   " + Length; }
};

inline TPastRowText PastRowText(const TPastSummary& s) {
  TPastRowText t;
  t.Date = PastDateText(s.Started);
  for (int32_t seat = 0; seat < SeatCount; ++seat) {
    const TPastSeat& p = s.Seats[static_cast<size_t>(seat)];
    if (p.Name.empty()) continue;
    if (!t.Players.empty()) t.Players += ", ";
    t.Players += p.Name;
  }
  t.Result = PastResultText(s);
  t.Length = std::to_string(s.MoveCount) + (s.MoveCount == 1 ? " move" : " moves");
  return t;
}
