// The screens of the program, and the order the controller asks them in:
// from the top down. An action or a key goes to the first screen that takes
// it; the regions are built from the bottom up, so that those of a panel lie
// over the screen beneath it and a click finds them first. Of the full
// screens only one is up at a time. A screen is added with its unit and a
// line here.
#include "Screen.h"

std::unique_ptr<TScreen> MakeChatPanel(TDravController& c);
std::unique_ptr<TScreen> MakeLostPanel(TDravController& c);
std::unique_ptr<TScreen> MakeOverPanel(TDravController& c);
std::unique_ptr<TScreen> MakeRulesScreen(TDravController& c);
std::unique_ptr<TScreen> MakeRoomScreen(TDravController& c);
std::unique_ptr<TScreen> MakeRoomListScreen(TDravController& c);
std::unique_ptr<TScreen> MakeConnectScreen(TDravController& c);
std::unique_ptr<TScreen> MakeMenuScreen(TDravController& c);
std::unique_ptr<TScreen> MakePlayScreen(TDravController& c);
std::unique_ptr<TScreen> MakePastListScreen(TDravController& c);
std::unique_ptr<TScreen> MakeReplayScreen(TDravController& c);

std::vector<std::unique_ptr<TScreen>> MakeScreens(TDravController& c) {
  std::vector<std::unique_ptr<TScreen>> screens;
  screens.push_back(MakeChatPanel(c));
  screens.push_back(MakeLostPanel(c));
  screens.push_back(MakeOverPanel(c));
  screens.push_back(MakeRulesScreen(c));
  // Before the menu: on the online screens the setting buttons are the room's.
  screens.push_back(MakeRoomScreen(c));
  screens.push_back(MakeRoomListScreen(c));
  screens.push_back(MakeConnectScreen(c));
  screens.push_back(MakeMenuScreen(c));
  screens.push_back(MakePlayScreen(c));
  screens.push_back(MakePastListScreen(c));
  screens.push_back(MakeReplayScreen(c));
  return screens;
}

bool TScreen::ScreenKey(const std::string& key, TAction onEscape) const {
  if (key == "Escape" && onEscape.Kind != acNone)
    C.DoAction(onEscape);
  else if (key == "r")
    C.DoAction(acRules);
  else if (key == "m" && C.HasSound())
    C.DoAction(acSound);
  return true;
}
