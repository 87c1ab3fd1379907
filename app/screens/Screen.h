// One screen of the program, or a panel over one: the regions it offers, and
// what its actions, keys and prompts do, in one unit (app/screens/*.cpp).
// The controller asks its screens in the order of the screen table
// (ScreenTable.cpp), which lists them from the top down.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "DravController.h"

// A set of modes, for the modes a screen can be up in.
using TModeSet = uint32_t;
constexpr TModeSet InModes(std::initializer_list<TMode> modes) {
  TModeSet set = 0;
  for (const TMode m : modes) set |= 1u << m;
  return set;
}
inline constexpr TModeSet InAnyMode = (1u << ModeCount) - 1;

class TScreen {
public:
  TScreen(TDravController& c, TModeSet modes) : C(c), FModes(modes) {}
  virtual ~TScreen() = default;
  TScreen(const TScreen&) = delete;
  TScreen& operator=(const TScreen&) = delete;

  // Whether the screen is up: only then are its regions built and its
  // keys read. Shown says whether it is, in a mode it can be up in.
  bool Up() const { return CanBeUpIn(C.FMode) && Shown(); }
  bool CanBeUpIn(TMode mode) const { return (FModes >> mode & 1) != 0; }
  virtual bool Shown() const = 0;
  virtual void AddRegions() = 0;
  // Does the action when it is this screen's (whether shown or not, as
  // keys and the window may ask for any action): true when it was.
  virtual bool Act(TAction a) = 0;
  // A key: true when this screen took it. Asked whether shown or not.
  virtual bool Key(const std::string& /*key*/) { return false; }
  // The answer to a prompt: true when this screen asked it.
  virtual bool Answer(TPrompt /*prompt*/, const std::string& /*text*/) { return false; }
  virtual bool Wheel(double /*amount*/) { return false; }
  // A click the screen takes by where it is, before any region (a slider):
  // true when it did. Asked only while the screen is shown.
  virtual bool Press(double /*x*/, double /*y*/) { return false; }

protected:
  // The controller's state the screens work on; the controller's own
  // operations are called on C.
  TMode& Mode() const { return C.FMode; }
  bool& OverHidden() const { return C.FOverHidden; }
  TRulesView& Rules() const { return C.FRules; }
  TMenuSettings& Settings() const { return C.FSettings; }
  TTurnSelection& Selection() const { return C.FSel; }
  TPlayTexts& Texts() const { return C.FTexts; }
  TChatState& Chat() const { return C.FChat; }
  TLobbyState& Lobby() const { return C.FLobby; }
  TPastList& Past() const { return C.FPast; }
  TReplayView& ReplayView() const { return C.FReplayView; }
  TReplayTable* ReplayTable() const { return C.FReplayTable.get(); }
  TTableSource& Table() const { return *C.FTable; }
  TLocalTable& Local() const { return C.FLocal; }
  // The online client, when one has been made.
  TDravClient* Client() const { return C.FClient.get(); }
  const TLayout& Layout() const { return C.FLayout; }
  // The regions are rebuilt and the window repaints.
  void Refresh() const { C.Refresh(); }
  // The keys of a full screen, which takes every key whether it means
  // something there or not: Escape does onEscape (none: nothing), r opens
  // the rules, m switches the sound.
  bool ScreenKey(const std::string& key, TAction onEscape) const;

  TDravController& C;

private:
  TModeSet FModes;
};

// The screens in the order they are asked, from the top down.
std::vector<std::unique_ptr<TScreen>> MakeScreens(TDravController& c);
