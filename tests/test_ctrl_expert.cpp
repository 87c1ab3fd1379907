// An expert computer seat in the controller: its search runs on a worker
// thread, the window's ticks never wait for it, the move comes no sooner
// than the usual pause and is the one the same seed gives anywhere else; the
// strength is kept as skill 2 in the settings and in the saved game.
#include <atomic>
#include <chrono>
#include <thread>

#include "ControllerTestUtil.h"
#include "DravAI.h"
#include "EngineTestUtil.h"

namespace {

using testutil::Card;
using testutil::ControllerHarness;

// Generous: only a broken worker comes near it.
constexpr auto SearchWaitLimit = std::chrono::seconds(20);

class ExpertSeat : public ::testing::Test {
protected:
  // West, a computer, to move in a local four-player game with a real
  // choice: an ace and a king both bring a marble out, the five cannot move.
  void SetUp() override {
    H.Boot();
    C().DoAction({acSkill, skExpert});
    TDravGame& g = G();
    g.NewGame(4, false, {}, 1);
    TGameBuilder build(g);
    for (int32_t s = 0; s < 4; ++s) build.Hand(s, {});
    testutil::SetHand(g, 1, {Card(1), Card(13, 1), Card(5, 2)});
    build.Turn(1).Await(false).Penalty(-1);
    g.ClearEvents();
    C().BeginPlay();
    Peer::Anim(C()).ThinkTime = 0;
  }

  TDravController& C() { return *H.Ctrl; }
  TDravGame& G() { return Peer::Local(*H.Ctrl).Game(); }

  // Waits on the wall clock, never ticking the controller, until the search
  // is over.
  bool WaitForSearch() {
    const auto end = std::chrono::steady_clock::now() + SearchWaitLimit;
    while (!Peer::Local(C()).Expert().Ready() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Peer::Local(C()).Expert().Ready();
  }

  // The card the search picks for West from a copy of the controller's
  // generator, as vaskel-sim would pick it.
  int32_t ExpectedCard(TRng& rng) {
    TExpertLimits limits;
    limits.Playouts = ExpertPlayouts;
    const TMove m = ExpertChooseMove(G(), rng, limits);
    return G().HandCard(1, m.CardIdx);
  }

  ControllerHarness H;
};

}  // namespace

TEST_F(ExpertSeat, TicksNeverWaitForAHeldSearch) {
  TRng rng = C().Rng();
  const int32_t card = ExpectedCard(rng);
  ASSERT_NE(card, Card(5, 2));

  std::atomic<bool> release{false}, otherThread{false};
  const std::thread::id window = std::this_thread::get_id();
  Peer::Local(C()).Expert().Search = [&](const TDravGame& g, TExpertDecision& d, const TExpertLimits& l) {
    otherThread = std::this_thread::get_id() != window;
    // Run on the window's thread, the search would wait here for ever: the
    // deadline turns that into a failure below.
    const auto end = std::chrono::steady_clock::now() + SearchWaitLimit;
    while (!release && !l.Cancel->load() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ExpertSearch(g, d, l);
  };
  // Ten seconds of the window's timer while the search cannot end: every
  // tick returns, and West goes on thinking.
  for (int32_t i = 0; i < 625; ++i) C().Tick(16);
  EXPECT_EQ(G().Plays(), 0);
  EXPECT_TRUE(Peer::Local(C()).Expert().Busy());
  EXPECT_EQ(C().Texts().Status, "West is thinking...");
  EXPECT_TRUE(C().NeedsTimer());

  release = true;
  ASSERT_TRUE(WaitForSearch());
  C().Tick(16);
  ASSERT_EQ(G().Plays(), 1);
  EXPECT_TRUE(otherThread);
  EXPECT_EQ(C().Texts().LastCard, card);
  EXPECT_EQ(C().Rng().State, rng.State);  // one draw, as in vaskel-sim
}

TEST_F(ExpertSeat, AQuickSearchStillWaitsForThePause) {
  C().Tick(1);  // the turn's first tick starts the search
  ASSERT_TRUE(WaitForSearch());
  C().Tick(698);
  EXPECT_EQ(G().Plays(), 0);
  C().Tick(1);
  EXPECT_EQ(G().Plays(), 1);
}

// Leaving for a new game stops the search under way; the next turn searches
// afresh rather than playing a move found for another position.
TEST_F(ExpertSeat, ANewGameDropsTheSearch) {
  std::atomic<bool> cancelled{false};
  Peer::Local(C()).Expert().Search = [&](const TDravGame&, TExpertDecision&, const TExpertLimits& l) {
    while (!l.Cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cancelled = true;
  };
  C().Tick(16);
  ASSERT_TRUE(Peer::Local(C()).Expert().Busy());
  C().DoAction(acNew);
  C().DoAction(acStart);
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(Peer::Local(C()).Expert().Busy());
}

TEST(ExpertSkill, KeptAsTwoInSettingsAndSavedGame) {
  ControllerHarness first;
  first.Boot();
  first.Ctrl->DoAction({acSkill, skExpert});
  first.Ctrl->DoAction(acStart);
  EXPECT_NE(first.Config.Read("settings.ini").find("\nskill=2\n"), std::string::npos);
  const std::string save = first.Config.Read("save.txt");
  ASSERT_GE(save.size(), 17u);
  EXPECT_EQ(save.substr(save.size() - 17), "[config]\nskill=2\n");

  // Each file alone brings the expert back: the settings for the menu, the
  // saved game over settings that say otherwise.
  ControllerHarness menu;
  menu.Config.Write("settings.ini", "[menu]\nskill=2\n");
  menu.Boot();
  EXPECT_EQ(menu.Ctrl->Settings().Skill, skExpert);

  ControllerHarness resumed;
  resumed.Config.Write("settings.ini", "[menu]\nskill=0\n");
  resumed.Config.Write("save.txt", save);
  resumed.Boot();
  EXPECT_EQ(resumed.Ctrl->Mode(), mdPlaying);
  EXPECT_EQ(resumed.Ctrl->Settings().Skill, skExpert);
}
