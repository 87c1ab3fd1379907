// A controller driven exactly as the window drives it, in a temporary
// configuration directory, with hooks that record what they are given.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DravController.h"
#include "FakeLink.h"
#include "GameBuilder.h"
#include "TextIni.h"

// Reaches the controller's state where a test sets up a situation that no
// operation makes (a hand-made position, a marble half way along its path)
// or reads what no query shows.
struct TControllerPeer {
  static TAnimState& Anim(TDravController& c) { return c.FAnim; }
  static TPlayTexts& Texts(TDravController& c) { return c.FTexts; }
  static TTurnSelection& Selection(TDravController& c) { return c.FSel; }
  static TMenuSettings& Settings(TDravController& c) { return c.FSettings; }
  static TChatState& Chat(TDravController& c) { return c.FChat; }
  static TRulesView& Rules(TDravController& c) { return c.FRules; }
  static TMode& Mode(TDravController& c) { return c.FMode; }
  static int32_t& RegionCount(TDravController& c) { return c.FRegionCount; }
  // The game shown, and the two kinds of game whether shown or not.
  static TDravGame& Game(TDravController& c) { return c.FTable->Game(); }
  static TLocalTable& Local(TDravController& c) { return c.FLocal; }
  static TOnlineTable& Online(TDravController& c) { return *c.FOnlineTable; }
};

using Peer = TControllerPeer;

namespace testutil {

class TempConfig {
public:
  TempConfig() {
    char tmpl[] = "/tmp/vaskel-ctrl-XXXXXX";
    FDir = mkdtemp(tmpl);
    const char* old = std::getenv("XDG_CONFIG_HOME");
    FHadOld = old != nullptr;
    if (old) FOld = old;
    setenv("XDG_CONFIG_HOME", FDir.c_str(), 1);
    // Past games are kept here as well, never among the user's.
    const char* oldData = std::getenv("XDG_DATA_HOME");
    FHadOldData = oldData != nullptr;
    if (oldData) FOldData = oldData;
    setenv("XDG_DATA_HOME", FDir.c_str(), 1);
  }
  ~TempConfig() {
    if (FHadOld)
      setenv("XDG_CONFIG_HOME", FOld.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    if (FHadOldData)
      setenv("XDG_DATA_HOME", FOldData.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  // Path of a file in the program's configuration directory.
  std::string File(const std::string& name) const { return FDir + "/vaskel/" + name; }
  // The folder of past games (the data directory is the same one).
  std::string GamesDir() const { return FDir + "/vaskel/games/"; }
  void Write(const std::string& name, const std::string& text) const {
    if (BeforeRead) BeforeRead();
    std::filesystem::create_directories(FDir + "/vaskel");
    ASSERT_TRUE(WriteFileText(File(name), text));
  }
  std::string Read(const std::string& name) const {
    if (BeforeRead) BeforeRead();
    std::string text;
    ReadFileText(File(name), text);
    return text;
  }
  bool Exists(const std::string& name) const {
    if (BeforeRead) BeforeRead();
    return std::filesystem::exists(File(name));
  }
  // The controller writes in the background: reads wait for it first.
  std::function<void()> BeforeRead;

private:
  std::string FDir, FOld, FOldData;
  bool FHadOld = false;
  bool FHadOldData = false;
};

struct TPut {
  int32_t Marble;
  TPlace Place;
  int32_t Index;
};

// A hand-made position of the running local game: marbles not put anywhere
// wait in their break areas, the user (seat 0) holds the given cards, nothing
// is being shown, and the user is prompted at once.
inline void SetUserTurn(TDravController& c, const std::vector<TPut>& marbles,
                        const std::vector<int32_t>& hand, TOptRules opts = {},
                        bool await = false) {
  TDravGame& g = Peer::Local(c).Game();
  TGameBuilder build(g);
  build.AllInBreak();
  for (const TPut& p : marbles) build.Put(p.Marble, p.Place, p.Index);
  build.Hand(0, hand).Opts(opts).Turn(0).Await(await).Penalty(-1).SevenLeft(0);
  g.ClearEvents();
  Peer::Anim(c).QueueHead = Peer::Anim(c).QueueCount = 0;
  Peer::Anim(c).Animating = false;
  Peer::Anim(c).DealBanner = 0;
  Peer::Texts(c).Status.clear();
  c.SyncShown();
  Peer::Selection(c).AwaitInput = false;
  c.PromptTurn();
}

// Takes the controller into a started online game of four players, the test
// playing the server's part on link: the user holds seat, or watches with -1.
inline void JoinOnlineGame(TDravController& c, TFakeLink*& link, int32_t seat) {
  c.LinkFactory = FakeLinkFactory(link);
  c.DoAction(acOnline);
  c.DoAction(acQuick);
  link->QueueState(lsOpen);
  const std::string room = "room ABCD " + std::to_string(seat) + (seat < 0 ? " 0 -" : " 0 tok-a");
  for (const std::string& line : {std::string("ok"), room,
                                  std::string("lobby 4 0 0 1 0 0 lobby +Ann +Bob +Cid +Dee 0"),
                                  std::string("start 1 4 0 0 1 0")})
    link->QueueLine(line);
  c.PollNet(50);
}

struct TAsked {
  TPrompt Tag;
  std::string Prompt, Default;
};

// Owns a temporary configuration and a controller with recording hooks.
class ControllerHarness {
public:
  explicit ControllerHarness(bool withSound = true) : Ctrl(std::make_unique<TDravController>()) {
    Config.BeforeRead = [this] { Ctrl->FlushFiles(); };
    Ctrl->OnChange = [this] { ++Changes; };
    if (withSound) Ctrl->OnSound = [this](TSoundKind k) { Sounds.push_back(k); };
    Ctrl->OnAskText = [this](TPrompt tag, const std::string& p, const std::string& d) {
      Asked.push_back({tag, p, d});
    };
    Ctrl->OnCopyText = [this](const std::string& s) { Copied.push_back(s); };
  }
  // Resize and Start, as the window does after creating the controller.
  void Boot(int32_t w = 1100, int32_t h = 760) {
    Ctrl->Resize(w, h);
    Ctrl->Start();
  }
  // Passes time in timer-sized steps until pred holds or the budget runs out.
  template <class Pred>
  bool TickUntil(Pred pred, double budgetMs = 600000, double step = 16) {
    for (double t = 0; t < budgetMs; t += step) {
      if (pred()) return true;
      Ctrl->Tick(step);
    }
    return pred();
  }
  // Index of the region with this action, or -1.
  int32_t RegionOf(TAction a) const {
    for (int32_t i = 0; i < Ctrl->RegionCount(); ++i)
      if (Ctrl->GetRegion(i).Action == a) return i;
    return -1;
  }
  // Clicks the middle of the region with this action; false when there is none.
  bool Click(TAction a) {
    const int32_t i = RegionOf(a);
    if (i < 0) return false;
    const TRectF r = Ctrl->GetRegion(i).Rect;
    Ctrl->MouseDown(r.X + r.W / 2, r.Y + r.H / 2);
    return true;
  }
  void ClickBoard(double bx, double by) {
    const TPointF p = Ctrl->BoardToScreen(bx, by);
    Ctrl->MouseDown(p.X, p.Y);
  }
  void ClickCard(int32_t slot) {
    const TRectF r = Ctrl->CardRect(slot, Ctrl->Game().HandCount(Ctrl->MySeat()));
    Ctrl->MouseDown(r.X + r.W / 2, r.Y + r.H / 2);
  }

  TempConfig Config;  // first: the controller reads it
  std::unique_ptr<TDravController> Ctrl;
  int Changes = 0;
  std::vector<TSoundKind> Sounds;
  std::vector<TAsked> Asked;
  std::vector<std::string> Copied;
};

}  // namespace testutil
