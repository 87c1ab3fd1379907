// The chat in the controller over a scripted link: receiving lines (mute,
// blocking, the user's own lines, unread count and sound), the commands and
// their notices, the block list's limits and persistence, the picker's
// names, the panel's layout, and the overlay of recent lines.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "ControllerTestUtil.h"
#include "FakeLink.h"

namespace {

using testutil::ControllerHarness;

class ChatTest : public ::testing::Test {
protected:
  void SetUp() override {
    C().LinkFactory = FakeLinkFactory(Link, Log);
    H.Boot();
    C().TextEntered(tpName, "Ann");
    EnterRoom();
  }
  TDravController& C() { return *H.Ctrl; }
  void Serve(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) Link->QueueLine(l);
    C().PollNet(50);
  }
  void EnterRoom(const std::string& room = "room ABCD 0 1 tok-a") {
    C().DoAction(acOnline);
    C().DoAction(acCreate);
    Link->QueueState(lsOpen);
    C().PollNet(50);
    Serve({"ok", room, "lobby 4 0 0 1 0 0 lobby +Ann +Bob ~Cid _ 1"});
    ASSERT_TRUE(C().ChatAvailable());
    Link->Sent.clear();
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (int32_t i = 0; i < C().Chat().Count; ++i) out.push_back(C().Chat().Lines[static_cast<size_t>(i)].Text);
    return out;
  }
  std::string LastText() { return C().Chat().Count ? C().Chat().Lines[static_cast<size_t>(C().Chat().Count - 1)].Text : ""; }
  void Type(const std::string& text) { C().TextEntered(tpChat, text); }

  ControllerHarness H;
  std::shared_ptr<TLinkLog> Log = std::make_shared<TLinkLog>();
  TFakeLink* Link = nullptr;
};

TEST_F(ChatTest, LinesCountAsUnreadWithASoundUnlessTheyAreOurOwn) {
  H.Sounds.clear();
  Serve({"chat 1 Bob hello", "chat 0 Ann hi all"});
  EXPECT_EQ(Texts(), (std::vector<std::string>{"hello", "hi all"}));
  EXPECT_EQ(C().Chat().Unread, 1);
  EXPECT_EQ(H.Sounds, std::vector<TSoundKind>{snPick});
  ASSERT_TRUE(H.Click(acChat));
  EXPECT_TRUE(C().Chat().Open);
  EXPECT_EQ(C().Chat().Unread, 0);
  Serve({"chat 1 Bob while open"});
  EXPECT_EQ(C().Chat().Unread, 0) << "read while the panel is open";
}

TEST_F(ChatTest, MuteAndBlockHideOthersButNeverTheUser) {
  C().DoAction(acChatMute);
  Serve({"chat 1 Bob muted away", "chat 0 Ann mine shows"});
  EXPECT_EQ(Texts(), std::vector<std::string>{"mine shows"});
  C().DoAction(acChatMute);
  Type("/BLOCK ann");
  EXPECT_EQ(LastText(), "You cannot block yourself.");
  Type("/block B-ob!");
  EXPECT_EQ(LastText(), "Bob is blocked: you will not see what they say.");
  // The server passes names as they come: "B-ob" and "bob" are Bob too.
  Serve({"chat 1 bob hidden", "chat 2 B-ob hidden too", "chat -1 Eve seen", "chat 0 Ann still mine"});
  EXPECT_EQ(LastText(), "still mine");
  EXPECT_EQ(C().Chat().Lines[static_cast<size_t>(C().Chat().Count - 2)].Text, "seen");
  EXPECT_NE(H.Config.Read("settings.ini").find("blocked=Bob"), std::string::npos);
}

TEST_F(ChatTest, CommandsAndTheirNotices) {
  const struct {
    std::string Typed;
    std::string Notice;  // empty: sent to the room instead
  } cases[] = {
      {"/blocked", "Nobody is blocked."},
      {"/block", "Type /block and the name."},
      {"/block !!!", "Type /block and the name."},
      {"/block Zed", "Zed is blocked: you will not see what they say."},
      {"/block zed", ""},  // already blocked: nothing at all
      {"/block Yul", "Yul is blocked: you will not see what they say."},
      {"/blocked", "Blocked: Zed, Yul."},
      {"/unblock ZED", "ZED is not blocked any more."},
      {"/unblock Ann", "Ann is not blocked any more."},
      {"/unblock", "Type /unblock and the name."},
      {"/blocked", "Blocked: Yul."},
  };
  for (const auto& c : cases) {
    const int32_t before = C().Chat().Count;
    Type(c.Typed);
    if (c.Notice.empty()) {
      EXPECT_EQ(C().Chat().Count, before) << c.Typed;
    } else {
      EXPECT_EQ(LastText(), c.Notice) << c.Typed;
      EXPECT_EQ(C().Chat().Lines[static_cast<size_t>(C().Chat().Count - 1)].Seat, -2);
    }
    EXPECT_TRUE(Link->Sent.empty()) << c.Typed;
  }
  Type("/shrug well");
  Type("  plain words  ");
  Type("   ");
  EXPECT_EQ(Link->Sent, (std::vector<std::string>{"say /shrug well", "say plain words"}));
  EXPECT_FALSE(C().Chat().Open) << "typing closes the panel";
}

TEST_F(ChatTest, LimitsOfLinesAndOfTheBlockList) {
  for (int i = 0; i < 31; ++i) Serve({"chat 1 Bob line" + std::to_string(i)});
  EXPECT_EQ(C().Chat().Count, 30);
  EXPECT_EQ(C().Chat().Lines[0].Text, "line1");
  for (int i = 0; i < 24; ++i) C().SetBlocked("N" + std::to_string(i), true);
  EXPECT_EQ(C().Chat().BlockedCount, 24);
  C().SetBlocked("Extra", true);
  EXPECT_EQ(LastText(), "The block list is full: unblock somebody first.");
  EXPECT_FALSE(C().IsBlocked("Extra"));
}

TEST(ChatSettings, BlockedNamesLoadCleanedAndSurviveARestart) {
  ControllerHarness h;
  h.Config.Write("settings.ini", "[online]\nname=Ann\nblocked=ann,,bob ,c d,Ann\n");
  h.Boot();
  ASSERT_EQ(h.Ctrl->Chat().BlockedCount, 4);
  EXPECT_EQ(h.Ctrl->Chat().Blocked[0], "ann");
  EXPECT_EQ(h.Ctrl->Chat().Blocked[1], "bob");
  EXPECT_EQ(h.Ctrl->Chat().Blocked[2], "cd");
  h.Ctrl->SetBlocked("Dee", true);
  ControllerHarness again;  // the same folder is not shared: read the file written
  again.Config.Write("settings.ini", h.Config.Read("settings.ini"));
  again.Boot();
  EXPECT_TRUE(again.Ctrl->IsBlocked("DEE"));
}

TEST_F(ChatTest, PickerOffersBlockedThenSeatedThenSpeakersOnce) {
  C().SetBlocked("Zed", true);
  Serve({"start 5 4 0 0 1 0"});  // an online game: the seated names count
  Serve({"chat 3 Yul one", "chat -1 Eve two", "chat 1 bob three", "chat 0 Ann four"});
  C().DoAction(acChat);
  C().DoAction(acChatBlock);
  std::vector<std::string> names(C().Chat().Candidates.begin(), C().Chat().Candidates.begin() + C().Chat().CandidateCount);
  EXPECT_EQ(names, (std::vector<std::string>{"Zed", "Bob", "Cid", "Eve", "Yul"}));
  EXPECT_EQ(C().BlockHint().rfind("Tap a name", 0), 0u);
  // A picked name flips.
  const int32_t i = H.RegionOf({acBlock, 1});
  ASSERT_GE(i, 0);
  EXPECT_EQ(C().GetRegion(i).Caption, "Block Bob");
  C().DoAction({acBlock, 1});
  EXPECT_TRUE(C().IsBlocked("Bob"));
  C().DoAction({acBlock, 1});
  EXPECT_FALSE(C().IsBlocked("Bob"));
}

// The picker's names stay where they are while it is open, whatever is
// tapped: the next tap must land on the name the user aims at.
TEST_F(ChatTest, PickerKeepsItsOrderWhileOpen) {
  Serve({"chat 1 Bob one", "chat 2 Cid two", "chat -1 Eve three"});
  C().DoAction(acChat);
  ASSERT_TRUE(H.Click(acChatBlock));
  const auto captions = [&] {
    std::vector<std::string> out;
    for (int32_t i = 0; i < C().Chat().CandidateCount; ++i)
      out.push_back(C().GetRegion(H.RegionOf({acBlock, i})).Caption);
    return out;
  };
  const std::vector<std::string> opened = captions();
  ASSERT_EQ(opened, (std::vector<std::string>{"Block Eve", "Block Cid", "Block Bob"}));
  for (const int32_t tap : {2, 1, 2, 0}) {
    ASSERT_TRUE(H.Click({acBlock, tap}));
    EXPECT_EQ(captions(), opened) << "after a tap on " << tap;
  }
  EXPECT_FALSE(C().IsBlocked("Bob"));
  EXPECT_TRUE(C().IsBlocked("Cid"));
  EXPECT_TRUE(C().IsBlocked("Eve"));
  // Somebody new while it is open comes last; reopened, the blocked lead.
  Serve({"chat 3 Yul hi"});
  EXPECT_EQ(captions().back(), "Block Yul");
  ASSERT_TRUE(H.Click(acChatBlockDone));
  ASSERT_TRUE(H.Click(acChatBlock));
  EXPECT_EQ(captions(), (std::vector<std::string>{"Block Cid", "Block Eve", "Block Yul", "Block Bob"}));
}

// Blocking hides what the person said before too, wherever lines show; the
// lines are kept, so unblocking shows them again. The user's own lines and
// the program's notices always show.
TEST_F(ChatTest, BlockingHidesEarlierLinesAndUnblockingShowsThem) {
  const auto shown = [&] {
    std::vector<std::string> out;
    for (int32_t i = 0; i < C().ShownChatCount(); ++i) out.push_back(C().ShownChatLine(i).Text);
    return out;
  };
  const auto recent = [&] {
    std::vector<std::string> out;
    for (int32_t i = 0; i < C().RecentCount(); ++i) out.push_back(C().RecentLine(i).Text);
    return out;
  };
  Serve({"chat 1 Bob hello", "chat 0 Ann mine", "chat 1 bob again", "chat -1 Eve hi"});
  C().SetBlocked("Bob", true);
  const std::string notice = "Bob is blocked: you will not see what they say.";
  EXPECT_EQ(shown(), (std::vector<std::string>{"mine", "hi", notice}));
  EXPECT_EQ(recent(), (std::vector<std::string>{"mine", "hi", notice}));
  C().SetBlocked("Bob", false);
  EXPECT_EQ(shown(), (std::vector<std::string>{"hello", "mine", "again", "hi", notice,
                                               "Bob is not blocked any more."}));
  EXPECT_EQ(Texts(), shown()) << "nothing was dropped";
}

TEST_F(ChatTest, OverlayShowsTheThreeNewestLinesForNineSeconds) {
  Serve({"chat 1 Bob a", "chat 1 Bob b", "chat 1 Bob c", "chat 1 Bob d"});
  ASSERT_EQ(C().RecentCount(), 3);
  EXPECT_EQ(C().RecentLine(0).Text, "b");
  EXPECT_EQ(C().RecentLine(2).Text, "d");
  C().PollNet(8800);  // with the 50 ms of each poll: a to d are 8,850 ms old
  Serve({"chat 1 Bob e"});
  EXPECT_EQ(C().RecentCount(), 3);
  C().PollNet(100);  // a, b, c and d are 9 s old now; e is not
  EXPECT_EQ(C().RecentCount(), 1);
  EXPECT_EQ(C().RecentLine(0).Text, "e");
  C().DoAction(acChat);
  EXPECT_EQ(C().RecentCount(), 0) << "not over an open panel";
  const TRectF r = C().RecentRect();
  EXPECT_GT(r.W, 0);
  EXPECT_LE(r.Y + r.H, C().Layout().Height);
}

TEST_F(ChatTest, PanelLayoutFollowsTheWindowHeight) {
  for (const auto& [w, h, rows, columns] : {std::tuple{1100, 760, 4, 2}, {800, 460, 2, 4}, {420, 479, 2, 4}}) {
    C().Resize(w, h);
    C().DoAction(acChat);
    EXPECT_EQ(C().Chat().Rows, rows) << h;
    const TRectF p = C().Chat().PanelRect;
    EXPECT_GE(p.Y, 0) << h;
    EXPECT_LE(p.Y + p.H, h) << h;
    // The phrases lie in as many columns as the height allows.
    std::set<double> rowsOfPhrases;
    for (int32_t a = 0; a < 8; ++a)
      rowsOfPhrases.insert(C().GetRegion(H.RegionOf({acPhrase, a})).Rect.Y);
    EXPECT_EQ(static_cast<int32_t>(rowsOfPhrases.size()), 8 / columns) << h;
    for (int32_t i = 0; i < C().RegionCount(); ++i) {
      const TRegion& reg = C().GetRegion(i);
      if (!IsChatPanelAction(reg.Action.Kind)) continue;
      EXPECT_GE(reg.Rect.X, p.X) << reg.Caption;
      EXPECT_LE(reg.Rect.X + reg.Rect.W, p.X + p.W) << reg.Caption;
      EXPECT_LE(reg.Rect.Y + reg.Rect.H, p.Y + p.H) << reg.Caption;
    }
    C().DoAction(acChatClose);
  }
}

TEST_F(ChatTest, PhrasesGoToTheRoomAndTheButtonFollowsTheChat) {
  C().DoAction(acChat);
  C().DoAction({acPhrase, 7});
  EXPECT_EQ(Link->Sent, std::vector<std::string>{"say Good luck!"});
  EXPECT_FALSE(C().Chat().Open);
  EXPECT_GE(H.RegionOf(acChat), 0) << "the room screen's chat button";
  C().KeyPress("c");
  EXPECT_TRUE(C().Chat().Open);
  C().KeyPress("Escape");
  EXPECT_FALSE(C().Chat().Open);
  // Leaving the room closes the chat and forgets its lines.
  Serve({"chat 1 Bob bye"});
  C().DoAction(acLeaveRoom);
  EXPECT_FALSE(C().ChatAvailable());
  EXPECT_EQ(C().Chat().Count, 0);
}

}  // namespace

// The open conversation scrolls by whole lines with the wheel (a notch a
// line, up to read back) and the page keys (a panel's rows), never before
// the first line kept nor past the newest; a line that comes while the user
// reads back keeps their place and is marked, one at the bottom shows.
TEST_F(ChatTest, ConversationScrollsWithinTheLinesKept) {
  for (int i = 0; i < 40; ++i) Serve({"chat 1 Bob line" + std::to_string(i)});
  const int32_t kept = C().Chat().Count;
  ASSERT_EQ(kept, static_cast<int32_t>(C().Chat().Lines.size()));  // the limit stays as it was
  C().DoAction(acChat);
  const int32_t page = C().Chat().Rows;
  const struct {
    const char* Input;  // a key name, or "wheel" with Amount
    double Amount;
    int32_t Back;
  } steps[] = {
      {"wheel", 40, 0},        // down at the bottom: nothing below
      {"wheel", -40, 1},       // one notch up
      {"wheel", -120, 4},      // three notches
      {"PageDown", 0, 0},      // a page down, stopped at the newest
      {"PageUp", 0, page},     // a page up
      {"wheel", -4000, kept - 1},  // far up: the first line kept at the bottom
      {"PageUp", 0, kept - 1},
      {"wheel", 10, kept - 2},     // a touchpad's small step still moves a line
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.Input) + " " + std::to_string(s.Amount));
    if (std::string(s.Input) == "wheel")
      C().Wheel(s.Amount);
    else
      C().KeyPress(s.Input);
    EXPECT_EQ(C().Chat().Back, s.Back);
    EXPECT_FALSE(C().Chat().NewBelow);
  }

  // Read back: new lines keep the lines read in view and are marked, also
  // when the oldest line makes way for them.
  C().Wheel(10000);
  C().Wheel(-80);
  ASSERT_EQ(C().Chat().Back, 2);
  Serve({"chat 1 Bob new"});
  EXPECT_EQ(C().Chat().Back, 3);
  EXPECT_TRUE(C().Chat().NewBelow);
  EXPECT_EQ(C().Chat().Count, kept);
  C().KeyPress("PageDown");
  EXPECT_EQ(C().Chat().Back, 0);
  EXPECT_FALSE(C().Chat().NewBelow) << "read to the end";
  // At the bottom a new line simply shows.
  Serve({"chat 1 Bob newer"});
  EXPECT_EQ(C().Chat().Back, 0);
  EXPECT_FALSE(C().Chat().NewBelow);

  // Reopened, the panel starts on the newest lines; closed, the wheel and
  // the page keys are not the chat's.
  C().Wheel(-80);
  C().DoAction(acChatClose);
  C().DoAction(acChat);
  EXPECT_EQ(C().Chat().Back, 0);
  C().DoAction(acChatClose);
  C().Wheel(-80);
  C().KeyPress("PageUp");
  EXPECT_EQ(C().Chat().Back, 0);
}

// The panel grows with the window: more rows of conversation on a tall
// window, and at a large one the same panel as at the design size, larger.
TEST_F(ChatTest, PanelGrowsWithTheWindow) {
  C().DoAction(acChat);
  C().Resize(1100, 760);
  const TRectF design = C().Chat().PanelRect;
  const int32_t rows = C().Chat().Rows;
  C().Resize(1100, 1100);
  EXPECT_GT(C().Chat().Rows, rows) << "tall";
  C().Resize(2200, 1520);  // twice the design size
  EXPECT_EQ(C().Chat().Rows, rows);
  EXPECT_NEAR(C().Chat().PanelRect.W, 2 * design.W, 1);
  EXPECT_NEAR(C().Chat().PanelRect.H, 2 * design.H, 1);
}
