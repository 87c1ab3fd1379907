// The keys the window answers, as the user reads them: in the rules' keys
// line and in `vaskel --help`. The manual page's KEYS section is checked
// against this table, so a key added here and forgotten there fails a test.
#pragma once

#include <array>
#include <string>
#include <string_view>

struct TKeyHelp {
  std::string_view Keys;  // as printed: "1 to 5", "Ctrl+Q"
  std::string_view What;  // what they do, a phrase that follows the keys
};

inline constexpr std::array KeyHelpTable = {
    TKeyHelp{"1 to 5", "pick a card"},
    TKeyHelp{"Tab, Shift+Tab, arrows", "move the focus ring: marbles, spots, buttons"},
    TKeyHelp{"Space or Enter", "plays or presses what it rings, or plays a hint"},
    TKeyHelp{"H", "hint"},
    TKeyHelp{"N", "opens the menu for a new game"},
    TKeyHelp{"R", "rules"},
    TKeyHelp{"M", "sound on or off"},
    TKeyHelp{"S", "swap where a Jack and a move share a spot"},
    TKeyHelp{"Enter", "starts a game from the menu"},
    TKeyHelp{"C", "chat in an online room (Enter too)"},
    TKeyHelp{"T", "types in the chat"},
    TKeyHelp{"Esc", "deselect or back"},
    TKeyHelp{"Home, End, Page Up, Page Down", "scroll the rules; Page Up and Down the chat"},
    TKeyHelp{"Left, Right, Space, Home, End", "step back and forward, play or pause, go to either end of a replay"},
    TKeyHelp{"Ctrl+Q", "quits"},
};

// "Keys: 1 to 5 pick a card; ...; Ctrl+Q quits."
std::string KeysSentence();
