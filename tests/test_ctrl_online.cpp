// Online play in the controller over a scripted link: the online screens'
// regions and texts, the prompts, the host's settings, seats, the invitation,
// the rejoin file, and the online game kept in step with the server's moves
// (replays, resynchronisation, the turn clock, time-outs, leaving).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ControllerTestUtil.h"
#include "DravWire.h"
#include "FakeLink.h"
#include "PastGames.h"

namespace {

using testutil::ControllerHarness;
using TLines = std::vector<std::string>;

// Fixture for a controller whose network connection is a scripted fake. A test performs an action
// that makes the controller connect, queues what the server would do through OpenLink, Serve and
// DropLink, and then reads the controller's state or Link->Sent. The helpers dereference Link, so
// they need an action that has already made a connection.
class OnlineTest : public ::testing::Test {
protected:
  // The factory is set before Boot because booting can itself connect: with a rejoin file on disk
  // the controller goes online at start-up, and it must find the fake link then.
  void SetUp() override {
    C().LinkFactory = FakeLinkFactory(Link, Log);
    H.Boot();
  }

  TDravController& C() { return *H.Ctrl; }
  // The server's lines, read at the next network poll.
  void Serve(const TLines& lines) {
    // The lines are queued first and one poll follows, so a batch reaches the controller together.
    // The 50 is the milliseconds that pass for the network timer, which also runs the reconnect
    // countdown and the life of the room's feedback text.
    for (const std::string& l : lines) Link->QueueLine(l);
    C().PollNet(50);
  }
  void OpenLink() {
    Link->QueueState(lsOpen);
    C().PollNet(50);
  }
  // The reason is the text that comes with the closed state. Queued without an lsOpen before it,
  // the close stands for a server that was never reached; after one, for a connection that broke.
  void DropLink(const std::string& reason) {
    Link->QueueState(lsClosed, reason);
    C().PollNet(50);
  }
  // Online, connected with the command sent after the server's "ok".
  void ConnectFor(TAction a) {
    // The order follows the handshake: the action makes the link, opening it brings out the hello,
    // and the server's "ok" lets the waiting command go. Without the "ok" the command would stay
    // unsent.
    C().DoAction(acOnline);
    C().DoAction(a);
    OpenLink();
    Serve({"ok"});
  }
  // The room line holds the code, the user's seat (-1 for a watcher), a host flag and the seat's
  // token. The lobby line holds players, teams, rules mask, computer strength, turn seconds, the
  // flag acPublic toggles, the phase and four seats: "+" present, "~" away, "_" open, "#" not in
  // use.
  void EnterRoom(const std::string& room = "room ABCD 0 1 tok-a",
                 const std::string& lobby = "lobby 4 0 0 1 0 0 lobby +Ann +Bob _ _ 0") {
    ConnectFor(acCreate);
    Serve({room, lobby});
    // A failed ASSERT in a helper returns from the helper alone, and the calling test runs on. On
    // success Sent is emptied, so a test sees just what the controller sends from inside the room,
    // without the hello and the create.
    ASSERT_TRUE(C().InRoom());
    Link->Sent.clear();
  }
  // Captions come in region order, and tests index into the result, so moving a button changes the
  // expected numbers as well as the screen.
  std::vector<std::string> Captions() {
    std::vector<std::string> out;
    for (int32_t i = 0; i < C().RegionCount(); ++i) out.push_back(C().GetRegion(i).Caption);
    return out;
  }
  // Gives null when no region carries the action, which tests use to check that a button is
  // absent. The pointer goes into the controller's own regions, so look it up again after anything
  // that may change the screen.
  const TRegion* Region(TAction a) {
    const int32_t i = H.RegionOf(a);
    return i < 0 ? nullptr : &C().GetRegion(i);
  }

  ControllerHarness H;
  // Shared with the factory, so host, port and the counts of connects and closes carry on across
  // links. Tests read a count before a step and compare it afterwards.
  std::shared_ptr<TLinkLog> Log = std::make_shared<TLinkLog>();
  // Set by the factory when the controller connects, and null until then. The fixture does not own
  // the link and never deletes it.
  TFakeLink* Link = nullptr;
};

// ------------------------------------------------------------ screens

TEST_F(OnlineTest, ConnectScreenAndItsBusyState) {
  C().DoAction(acOnline);
  EXPECT_EQ(C().Mode(), mdOnline);
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Your name: Player", "Server: 127.0.0.1:8765", "Quick connect",
                                                  "Make a room", "Join a room", "List rooms", "Watch a room", "Rules",
                                                  "Back"}));
  // Nothing has opened yet, but the screen is already busy and shrinks to the one Cancel button.
  // The hello goes out on opening and "quick" waits for the "ok", so the two are checked at
  // separate steps.
  C().DoAction(acQuick);
  EXPECT_TRUE(C().OnlineBusy());
  EXPECT_EQ(Captions(), std::vector<std::string>{"Cancel"});
  OpenLink();
  EXPECT_EQ(Link->Sent, TLines{"hello 4 " + std::string(GameVersion) + " Player"});
  Serve({"ok"});
  EXPECT_EQ(Link->Sent.back(), "quick");
  // Cancel has the same action as Back; while busy it closes the link and returns to the menu.
  ASSERT_TRUE(H.Click(acBack));  // Cancel
  EXPECT_EQ(C().Mode(), mdMenu);
  EXPECT_EQ(Link->State, lsClosed);
}

TEST_F(OnlineTest, RoomListRowsAndTheirCaptions) {
  ConnectFor(acList);
  EXPECT_EQ(Captions(), std::vector<std::string>{"Cancel"}) << "until the list has arrived";
  Serve({"rooms 9", "rl AAAA lobby 4 2 0 0 Ann", "rl BBBB lobby 2 2 30 0 Bob", "rl CCCC playing 3 3 0 1 Cid"});
  // Three rows above and six here make the nine that "rooms 9" announces. The controller keeps
  // eight, and with Refresh and Back that gives ten captions.
  for (int i = 0; i < 6; ++i) Serve({"rl ZZZ" + std::to_string(i) + " lobby 4 1 0 0 Z"});
  ASSERT_EQ(C().RoomCount(), 8);
  const auto captions = Captions();
  ASSERT_EQ(captions.size(), 10u) << "eight rows, Refresh and Back";
  EXPECT_EQ(captions[0], "AAAA   Ann   2/4   2 free");
  EXPECT_EQ(captions[1], "BBBB   Bob   2/2   0 free   30 s");
  EXPECT_EQ(captions[2], "CCCC   Cid   3/3   playing, watch");
  EXPECT_FALSE(Region({acRoom, 1})->Enabled) << "a full room waiting to start";
  EXPECT_TRUE(Region({acRoom, 2})->Enabled) << "a game to watch";

  // Picking a room goes through a handshake of its own, so the link is opened and answered again
  // before the watch command can appear.
  Link->Sent.clear();
  ASSERT_TRUE(H.Click({acRoom, 2}));
  OpenLink();
  Serve({"ok"});
  EXPECT_EQ(Link->Sent.back(), "watch CCCC");
}

// A game under way with a seat the computer plays is joined from its row,
// or watched from the small button beside it.
TEST_F(OnlineTest, ARunningGameWithAFreeSeatIsJoinedOrWatched) {
  // Room CCCC has two of three seats taken, so its row joins and the small button watches. DDDD is
  // full, so its row itself watches and has no second button.
  const struct {
    TAction Click;
    std::string Sent;
  } cases[] = {{{acRoom, 0}, "join CCCC"}, {{acWatchRoom, 0}, "watch CCCC"}, {{acRoom, 1}, "watch DDDD"}};
  for (const auto& c : cases) {
    ConnectFor(acList);
    Serve({"rooms 2", "rl CCCC playing 3 2 0 1 Cid", "rl DDDD over 2 2 0 0 Dee"});
    EXPECT_EQ(Region({acRoom, 0})->Caption, "CCCC   Cid   2/3   playing, 1 free");
    EXPECT_EQ(Region({acRoom, 1})->Caption, "DDDD   Dee   2/2   playing, watch");
    EXPECT_EQ(Region({acWatchRoom, 1}), nullptr) << "a full game is watched from its row";
    const TRectF row = Region({acRoom, 0})->Rect, watch = Region({acWatchRoom, 0})->Rect;
    EXPECT_EQ(watch.Y, row.Y);
    EXPECT_LE(row.X + row.W, watch.X) << "side by side";
    // The watch button ends where the full-width row below ends: a joinable row is shortened to
    // make space for it, and the right edge of the list stays straight.
    EXPECT_EQ(watch.X + watch.W, Region({acRoom, 1})->Rect.X + Region({acRoom, 1})->Rect.W);
    ASSERT_TRUE(H.Click(c.Click));
    OpenLink();
    Serve({"ok"});
    EXPECT_EQ(Link->Sent.back(), c.Sent);
    C().DoAction(acBack);
  }
}

TEST_F(OnlineTest, EmptyRoomListStillOffersRefreshAndBack) {
  ConnectFor(acList);
  Serve({"rooms 0"});
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Refresh", "Back"}));
  // The difference of the two top edges, so zero means that both buttons stand on one line.
  const double gap = Region(acRefresh)->Rect.Y - Region(acBack)->Rect.Y;
  EXPECT_EQ(gap, 0) << "side by side";
}

TEST_F(OnlineTest, RoomScreenForTheHostAndForAGuest) {
  // Mask 9 is 1 + 8, which lights orBack4 and orTen and leaves orFive, whose bit is 2, dark. With
  // teams on, seats 0 and 2 are team A and seats 1 and 3 team B.
  EnterRoom("room ABCD 0 1 tok-a", "lobby 4 1 9 1 60 0 lobby +Ann ~Bob _ +Dee 2");
  auto captions = Captions();
  EXPECT_EQ(captions[0], "Copy invitation");
  EXPECT_EQ(captions[1], "Chat");
  EXPECT_EQ(captions[2], "Ann  (you)   [team A]");
  EXPECT_EQ(captions[3], "Bob (away)   [team B]");
  EXPECT_EQ(captions[4], "Computer 3  (open seat)   [team A]");
  EXPECT_EQ(captions[5], "Dee   [team B]");
  EXPECT_TRUE(Region({acSeat, 0})->On);
  EXPECT_TRUE(Region({acSeat, 2})->Enabled);
  EXPECT_FALSE(Region({acSeat, 3})->Enabled);
  EXPECT_TRUE(Region({acTimer, 60})->On);
  EXPECT_TRUE(Region(acTeams)->On);
  EXPECT_TRUE(Region({acOptRule, orBack4})->On);
  EXPECT_TRUE(Region({acOptRule, orTen})->On);
  EXPECT_FALSE(Region({acOptRule, orFive})->On);
  EXPECT_NE(Region(acOnStart), nullptr);

  // A guest sees the seats and "Leave room" only.
  Serve({"room ABCD 3 0 tok-d"});
  // A second room line, with host flag 0 and seat 3, is enough to turn the host's screen into a
  // guest's. The seats keep their places in the list, so Dee is still at index 5.
  EXPECT_EQ(Region(acOnStart), nullptr);
  EXPECT_EQ(Region({acPlayers, 2}), nullptr);
  EXPECT_NE(Region(acLeaveRoom), nullptr);
  EXPECT_EQ(Captions()[5], "Dee  (you)   [team B]");
  // The host is named when the server tells who it is.
  for (const auto& [line, seat, caption] :
       {std::tuple{"lobby 4 0 0 1 0 0 lobby +Ann ~Bob _ +Dee 0 0", 0, "Ann  (host)"},
        std::tuple{"lobby 4 0 0 1 0 0 lobby +Ann ~Bob _ +Dee 0 3", 3, "Dee  (you, host)"},
        std::tuple{"lobby 4 0 0 1 0 0 lobby +Ann ~Bob _ +Dee 0 1", 1, "Bob (away)  (host)"}}) {
    // The extra number at the end of these lines is the host's seat. The marks combine: the user's
    // own seat as host reads "(you, host)", while an absent host shows both "(away)" and "(host)".
    Serve({line});
    EXPECT_EQ(Region({acSeat, seat})->Caption, caption);
  }
  Serve({"lobby 4 1 9 1 60 0 lobby +Ann ~Bob _ +Dee 2"});

  // Every region stays inside the window, however narrow.
  for (const auto& [w, h] : {std::pair{1100, 760}, {600, 900}, {420, 480}}) {
    C().Resize(w, h);
    // Being host again brings back the settings buttons, so the bounds are checked on the fuller
    // of the two screens. The room line comes after the resize, so the regions are measured at the
    // new size.
    Serve({"room ABCD 0 1 tok-a"});
    for (int32_t i = 0; i < C().RegionCount(); ++i) {
      const TRectF r = C().GetRegion(i).Rect;
      EXPECT_GE(r.X, 0) << w;
      EXPECT_LE(r.X + r.W, w) << w << " " << C().GetRegion(i).Caption;
      EXPECT_LE(r.Y + r.H, h) << w;
    }
  }
}

TEST_F(OnlineTest, SeatsAndHostSettingsGoToTheServer) {
  // A room of three uses seats 0, 1 and 3, which is why seat 2 is "#" and the open seat asked for
  // below is 3. Mask 5 is the base for the rule cases: switching orFive on gives 7, switching
  // orBack4 off gives 4.
  EnterRoom("room ABCD 0 1 tok-a", "lobby 3 0 5 1 0 1 lobby +Ann _ # _ 0");
  const struct {
    TAction Action;
    std::string Sent;
  } cases[] = {
      {TAction{acTimer, 60}, "config 3 0 5 1 60 1"},  {TAction{acPlayers, 4}, "config 4 0 5 1 0 1"},
      {acTeams, "config 3 0 5 1 0 1"},     {TAction{acSkill, skEasy}, "config 3 0 5 0 0 1"},
      {TAction{acOptRule, orFive}, "config 3 0 7 1 0 1"},   {TAction{acOptRule, orBack4}, "config 3 0 4 1 0 1"},
      {acPublic, "config 3 0 5 1 0 0"},    {TAction{acSeat, 3}, "seat 3"},
      {TAction{acSkill, skExpert}, "config 3 0 5 2 0 1"}, {acOnStart, "start"},
  };
  // The actions run one after another in the same room, yet each config line starts from the
  // values of the lobby line: the first case asks for 60 seconds and the second still sends 0. The
  // controller does not take over a setting until the server confirms it.
  for (const auto& c : cases) {
    Link->Sent.clear();
    C().DoAction(c.Action);
    EXPECT_EQ(Link->Sent, TLines{c.Sent}) << c.Sent;
  }
  EXPECT_FALSE(Region({acTimer, 60})->On) << "shown only once the server's lobby line says so";
  Serve({"lobby 3 0 5 1 60 1 lobby +Ann _ # _ 0"});
  EXPECT_TRUE(Region({acTimer, 60})->On);
  // Each of the three strengths is offered, the room's lit.
  Serve({"lobby 3 0 5 2 60 1 lobby +Ann _ # _ 0"});
  for (const TSkill k : {skEasy, skNormal, skExpert}) EXPECT_EQ(Region({acSkill, k})->On, k == skExpert) << k;

  Serve({"room ABCD 0 0 tok-a"});  // no longer host
  Link->Sent.clear();
  // The action is called directly, not through a button, so this shows that the action itself
  // refuses a guest and does not rely on the button being hidden.
  C().DoAction({acTimer, 90});
  EXPECT_TRUE(Link->Sent.empty());
}

TEST_F(OnlineTest, PromptsAndTheirAnswers) {
  C().DoAction(acOnline);
  C().DoAction(acName);
  C().DoAction(acServer);
  C().DoAction(acJoin);
  C().DoAction(acWatch);
  // The harness records the questions instead of showing a dialog. The answers are given below
  // through TextEntered, whose first argument says which question is meant.
  ASSERT_EQ(H.Asked.size(), 4u);
  EXPECT_EQ(H.Asked[0].Prompt, "Your name");
  EXPECT_EQ(H.Asked[1].Default, "127.0.0.1:8765");
  EXPECT_EQ(H.Asked[2].Prompt, "Room code");
  EXPECT_EQ(H.Asked[3].Prompt, "Code of the room to watch");

  // Blanks and punctuation are dropped from a name, so " A-nn! " becomes "Ann". The cleaned name
  // is what the settings file gets.
  C().TextEntered(tpName, " A-nn! ");
  EXPECT_EQ(C().Settings().Name, "Ann");
  EXPECT_NE(H.Config.Read("settings.ini").find("name=Ann"), std::string::npos);

  C().TextEntered(tpServer, " example.org ");
  // The code is trimmed and put in capitals, and entering it connects at once to the server typed
  // just before.
  C().TextEntered(tpRoomCode, " abcd ");
  EXPECT_EQ(Log->Host, "example.org");
  EXPECT_EQ(Log->Port, 8765) << "no port: the default one";
  OpenLink();
  Serve({"ok"});
  EXPECT_EQ(Link->Sent.back(), "join ABCD");
  // A watch code entered while a connection is open starts over, so the handshake is played again
  // before the command is looked for.
  C().TextEntered(tpWatchCode, "wxyz");
  OpenLink();
  Serve({"ok"});
  EXPECT_EQ(Link->Sent.back(), "watch WXYZ");
  C().TextEntered(tpRoomCode, "   ");
  EXPECT_EQ(Link->State, lsOpen) << "an empty code does nothing";

  const int connects = Log->Connects;
  // Port 0 is not accepted. The unchanged connect count shows that the address is turned down
  // before a link is made, and the notice tells the user what form to type.
  C().TextEntered(tpServer, "example.org:0");
  C().DoAction(acQuick);
  EXPECT_EQ(Log->Connects, connects);
  EXPECT_EQ(C().OnlineNotice(),
            "Type the server as host:port (the server's address, then a colon and its port).");
}

TEST_F(OnlineTest, InvitationIsOneLineOnTheClipboardAndTheRoomSaysSo) {
  EnterRoom();
  C().DoAction(acCopy);
  // The three escaped bytes are the UTF-8 form of a long dash. The same text has the room and
  // server in words for a person and as a link at the end, and "Join a room" accepts the whole of
  // it.
  EXPECT_EQ(H.Copied, TLines{"vaskel: join room ABCD on server 127.0.0.1:8765 \xE2\x80\x94 "
                             "vaskel://127.0.0.1:8765/ABCD"});
  EXPECT_EQ(C().RoomFeedback(), "Invitation copied.");
  // For a few seconds of the network timer, then a repaint without it.
  for (int i = 0; i < 40; ++i) C().PollNet(50);
  EXPECT_EQ(C().RoomFeedback(), "Invitation copied.");
  const int changes = H.Changes;
  for (int i = 0; i < 40; ++i) C().PollNet(50);
  EXPECT_EQ(C().RoomFeedback(), "");
  EXPECT_GT(H.Changes, changes);
}

// A controller of its own over a scripted link, for cases that each need a
// fresh start.
struct TFreshStart {
  // Sets the link but does not boot, so a test can first write a rejoin file or start the
  // controller with a link from the command line.
  TFreshStart() { H.Ctrl->LinkFactory = FakeLinkFactory(Link, Log); }
  // The last line sent once the connection opened and the server said "ok".
  std::string SentAfterOk() {
    // Open and "ok" are handled in one poll, so the hello and the command are both out when it
    // returns, and the last line is the command. Link must be set by now, so call this after
    // something that connects.
    Link->QueueState(lsOpen);
    Link->QueueLine("ok");
    H.Ctrl->PollNet(50);
    return Link->Sent.empty() ? "" : Link->Sent.back();
  }
  ControllerHarness H;
  std::shared_ptr<TLinkLog> Log = std::make_shared<TLinkLog>();
  TFakeLink* Link = nullptr;
};

// "Join a room" takes what a friend sent, whichever part of it was pasted.
TEST(OnlineJoin, ACodeAnInvitationOrItsLinkJoinsAndJunkSaysWhy) {
  const std::string invitation =
      "vaskel: join room QWERTY on server games.example.org:9000 \xE2\x80\x94 "
      "vaskel://games.example.org:9000/QWERTY";
  const struct {
    std::string Pasted;
    std::string Server;  // the setting afterwards
    bool Secure;
    std::string Sent;  // after the server's "ok"; empty: no connection
  } cases[] = {
      {" qwerty\n", "127.0.0.1:8765", false, "join QWERTY"},
      {"\n" + invitation + "\n", "games.example.org:9000", false, "join QWERTY"},
      {"vaskel://games.example.org:9443/QWERTY?tls=1", "wss://games.example.org:9443", true, "join QWERTY"},
      {"vaskel: join room QWERTY on server games.example.org", "games.example.org", false, "join QWERTY"},
      {"please let me in", "127.0.0.1:8765", false, ""},
      {"vaskel://games.example.org:0/QWERTY", "127.0.0.1:8765", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Pasted);
    TFreshStart f;
    TDravController& ctl = *f.H.Ctrl;
    f.H.Boot();
    ctl.DoAction(acOnline);
    ctl.TextEntered(tpRoomCode, c.Pasted);
    EXPECT_EQ(ctl.Settings().Server, c.Server);
    if (c.Sent.empty()) {
      EXPECT_EQ(f.Log->Connects, 0);
      EXPECT_FALSE(ctl.OnlineNotice().empty());
      EXPECT_EQ(ctl.OnlineNotice().find("does not understand"), std::string::npos);
      continue;
    }
    // The line break belongs to the search: without it "server=games.example.org" would also be
    // found in a line that goes on with ":9000".
    EXPECT_NE(f.H.Config.Read("settings.ini").find("server=" + c.Server + "\n"), std::string::npos);
    ASSERT_EQ(f.Log->Connects, 1);
    EXPECT_EQ(f.Log->Secure, c.Secure);
    EXPECT_EQ(ParseServerAddress(c.Server).Host, f.Log->Host);
    EXPECT_EQ(f.SentAfterOk(), c.Sent);
  }
}

// The notice on the connect screen is about an address or an attempt: a
// new address, or a new attempt, takes it away.
TEST_F(OnlineTest, ANoticeGoesWithTheAddressOrTheAttemptItWasAbout) {
  const struct {
    const char* Name;
    // The link is passed as a reference to the pointer because the factory sets it during the
    // cause itself. A copy taken before acQuick would not point to the link that acQuick makes.
    std::function<void(TDravController&, TFakeLink*&)> Cause, Clear;
  } cases[] = {
      {"a bad address, then a new one",
       [](TDravController& c, TFakeLink*&) {
         c.TextEntered(tpServer, "example.org:0");
         c.DoAction(acQuick);
       },
       [](TDravController& c, TFakeLink*&) { c.TextEntered(tpServer, "example.org:8765"); }},
      {"a server out of reach, then another server",
       [](TDravController& c, TFakeLink*& l) {
         c.DoAction(acQuick);
         l->QueueState(lsClosed, "Cannot reach 127.0.0.1:8765 (refused)");
         c.PollNet(50);
       },
       [](TDravController& c, TFakeLink*&) { c.TextEntered(tpServer, "example.org"); }},
      {"a server out of reach, then a new attempt",
       [](TDravController& c, TFakeLink*& l) {
         c.DoAction(acQuick);
         l->QueueState(lsClosed, "Cannot reach 127.0.0.1:8765 (refused)");
         c.PollNet(50);
       },
       [](TDravController& c, TFakeLink*&) { c.DoAction(acCreate); }},
      {"a pasted invitation that cannot be read, then a code",
       [](TDravController& c, TFakeLink*&) { c.TextEntered(tpRoomCode, "no such thing"); },
       [](TDravController& c, TFakeLink*&) { c.TextEntered(tpRoomCode, "ABCD"); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    C().DoAction(acOnline);
    k.Cause(C(), Link);
    // Makes sure the cause did raise a notice; otherwise the check for an empty one after the
    // clearing step would prove nothing.
    ASSERT_FALSE(C().OnlineNotice().empty());
    k.Clear(C(), Link);
    EXPECT_EQ(C().OnlineNotice(), "");
    C().DoAction(acBack);
  }
}

// A link from the command line opens its room, taking back a seat kept for
// that room, and goes before the rejoin file's own room.
TEST(OnlineStart, ALinkOnTheCommandLineJoinsItsRoom) {
  // The token is sent just when the kept code equals the link's code. With ABCD kept, a link to
  // QWERTY joins plainly.
  const struct {
    std::string Kept;  // online.ini
    std::string Sent;
  } cases[] = {
      {"", "join QWERTY"},
      {"[rejoin]\ncode=QWERTY\ntoken=tok-q\n", "join QWERTY tok-q"},
      {"[rejoin]\ncode=ABCD\ntoken=tok-a\n", "join QWERTY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Kept);
    TFreshStart f;
    TDravController& ctl = *f.H.Ctrl;
    if (!c.Kept.empty()) f.H.Config.Write("online.ini", c.Kept);
    ctl.Resize(1100, 760);
    // Start takes the link here, which is why the test sizes and starts the controller itself. The
    // code in lower case is sent in capitals, and the single connect shows that the room in the
    // rejoin file is not tried as well.
    ctl.Start("vaskel://games.example.org:9000/qwerty");
    EXPECT_EQ(ctl.Mode(), mdOnline);
    EXPECT_EQ(ctl.Settings().Server, "games.example.org:9000");
    ASSERT_EQ(f.Log->Connects, 1);
    EXPECT_EQ(f.Log->Host, "games.example.org");
    EXPECT_EQ(f.Log->Port, 9000);
    EXPECT_EQ(f.SentAfterOk(), c.Sent);
  }
}

// ------------------------------------------------------------ the rejoin file

TEST_F(OnlineTest, RejoinFileIsPrivateAndNeverAWatchers) {
  EnterRoom("room ABCD 1 0 tok-b");
  ASSERT_TRUE(H.Config.Exists("online.ini"));
  EXPECT_NE(H.Config.Read("online.ini").find("token=tok-b"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(H.Config.File("online.ini").c_str(), &st), 0);
  // The token is what takes the seat back, so the file must be readable and writable by its owner
  // alone. The mask drops the file type bits and leaves the permissions to compare with 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  C().DoAction(acLeaveRoom);
  EXPECT_FALSE(H.Config.Exists("online.ini"));

  ConnectFor(acWatch);
  C().TextEntered(tpWatchCode, "ABCD");
  OpenLink();
  // A watcher's room line has seat -1 and "-" for the token. There is no seat to take back, so no
  // file is written although the controller is in the room.
  Serve({"ok", "room ABCD -1 0 -", "lobby 4 0 0 1 0 0 lobby +Ann _ _ _ 1"});
  EXPECT_TRUE(C().InRoom());
  EXPECT_FALSE(H.Config.Exists("online.ini"));
}

// At start-up: a refusal by the server ends the seat; a connection that
// cannot be made keeps it for the next start.
TEST(OnlineStart, RejoinFileKeptOnAFailedConnectionAndDeletedOnARefusal) {
  // What decides is whether the server answered. A close before or just after opening says nothing
  // about the seat, so the file stays; an "err" after the "ok", or "reload" in place of it, is an
  // answer and deletes it.
  const struct {
    const char* Name;
    std::function<void(TFakeLink&)> Server;
    bool Kept;
  } cases[] = {
      {"server not reachable", [](TFakeLink& l) { l.QueueState(lsClosed, "Cannot reach 127.0.0.1:8765 [127.0.0.1] (refused)"); },
       true},
      {"closed before the hello's answer",
       [](TFakeLink& l) {
         l.QueueState(lsOpen);
         l.QueueState(lsClosed, "");
       },
       true},
      {"room gone",
       [](TFakeLink& l) {
         l.QueueState(lsOpen);
         l.QueueLine("ok");
         l.QueueLine("err There is no room with that code.");
       },
       false},
      {"another version",
       [](TFakeLink& l) {
         l.QueueState(lsOpen);
         l.QueueLine("reload 0.9.0");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ControllerHarness h;
    auto log = std::make_shared<TLinkLog>();
    TFakeLink* link = nullptr;
    h.Ctrl->LinkFactory = FakeLinkFactory(link, log);
    h.Config.Write("online.ini", "[rejoin]\ncode=ABCD\ntoken=tok-a\n");
    // The file is written before booting, since it is the boot that reads it and connects; the
    // link is therefore set without any action by the user.
    h.Boot();
    EXPECT_EQ(h.Ctrl->Mode(), mdOnline);
    ASSERT_NE(link, nullptr);
    c.Server(*link);
    h.Ctrl->PollNet(50);
    EXPECT_EQ(h.Config.Exists("online.ini"), c.Kept);
    EXPECT_FALSE(h.Ctrl->InRoom());
    if (c.Kept) {
      EXPECT_FALSE(h.Ctrl->OnlineNotice().empty()) << "the reason shows on the connect screen";
    }
  }
}

// ------------------------------------------------------------ the online game

// A room of two (Ann on seat 0 is the user, Bob on seat 2) whose game has
// started; Game is the test's own copy, played along with the server lines.
class OnlineGameTest : public OnlineTest {
public:
  // The controller deals from the seed in the start line and the test's Game from the same seed
  // and rules, so their checksums can be compared. "live" with the checksum marks the end of the
  // replay, empty here. Seq is not reset, so a test that starts a second game must set it to 0
  // itself.
  void StartGame(int32_t seed = 77, const std::string& room = "room ABCD 0 1 tok-a") {
    EnterRoom(room, "lobby 2 0 31 1 30 0 lobby +Ann # +Bob # 0");
    Game.NewGame(2, false, TOptRules::FromMask(31), seed);
    Game.ClearEvents();
    Serve({"start " + std::to_string(seed) + " 2 0 31 1 30", "live " + std::to_string(Game.Checksum()),
           "lobby 2 0 31 1 30 0 playing +Ann # +Bob # 0"});
    ASSERT_TRUE(C().OnlineGameShown());
  }
  // The server line of the next move of the seat to move (the first legal).
  std::string NextMoveLine(bool withSum = true, int32_t seqShift = 0) {
    // Plays the move on the test's Game as well as writing it, so lines have to be served once and
    // in the order they were made. Leaving out the sum or shifting the number alters the text
    // alone; Game and Seq go on as for a good line.
    TWireMove w;
    if (Game.Await()) {
      w = WireDiscard(0);
    } else {
      TMoveList list;
      Game.LegalMoves(Game.Turn(), list);
      w = WireFromMove(list[0]);
    }
    // Read before the move is applied, because the move may pass the turn to the other seat. The
    // checksum is the opposite case: it describes the game after the move.
    const int32_t seat = Game.Turn();
    EXPECT_TRUE(ApplyWireMove(Game, w));
    Game.ClearEvents();
    const std::string line = "mv " + std::to_string(Seq + seqShift) + " " + std::to_string(seat) + " " +
                             WireText(w) + (withSum ? " " + std::to_string(Game.Checksum()) : "");
    ++Seq;
    return line;
  }

  TDravGame Game;
  // Number of the next move, counted from 0 in each game; it must return to 0 whenever Game is
  // dealt again, or the controller sees a wrong number.
  int32_t Seq = 0;
};

TEST_F(OnlineGameTest, StartShowsTheTableAndNamesTheSeats) {
  StartGame();
  EXPECT_EQ(C().Mode(), mdPlaying);
  EXPECT_TRUE(C().OnlineGameShown());
  EXPECT_EQ(C().Game().Checksum(), Game.Checksum());
  EXPECT_EQ(C().PlayerName(0), "You");
  EXPECT_EQ(C().PlayerName(2), "Bob");
  EXPECT_NE(C().InfoLine().find("   Room ABCD"), std::string::npos);
  EXPECT_EQ(C().GetRegion(0).Caption, "Leave");
  EXPECT_FALSE(H.Config.Exists("save.txt")) << "an online game is never saved";
  // A computer is named by its seat's place among the seats in use, and
  // keeps the name when someone takes another seat.
  const struct {
    // The number in a computer's name counts the seats in use. With "#" on seat 2, seat 3 is the
    // third and is called "Computer 3"; in a room of two, seat 2 is "Computer 2". In the second
    // row Dee takes seat 3 and seat 1 keeps its name.
    std::string Lobby;
    std::vector<std::pair<int32_t, std::string>> Names;
  } rooms[] = {
      {"lobby 4 0 0 1 0 0 playing +Ann _ ~Bob _ 0", {{1, "Computer 2"}, {3, "Computer 4"}, {2, "Bob"}}},
      {"lobby 4 0 0 1 0 0 playing +Ann _ ~Bob +Dee 0", {{1, "Computer 2"}, {3, "Dee"}}},
      {"lobby 3 0 0 1 0 0 playing +Ann _ # _ 0", {{1, "Computer 2"}, {3, "Computer 3"}}},
      {"lobby 2 0 0 1 0 0 playing +Ann # _ # 0", {{2, "Computer 2"}}},
  };
  for (const auto& r : rooms) {
    Serve({r.Lobby});
    for (const auto& [seat, name] : r.Names) EXPECT_EQ(C().PlayerName(seat), name) << r.Lobby;
  }
  EXPECT_EQ(C().SeatLabel(2), "Computer 2");
  Serve({"lobby 4 0 0 1 0 0 playing +Ann _ ~Bob _ 0"});
  EXPECT_EQ(C().SeatLabel(2), "Bob (away)");
}

TEST_F(OnlineGameTest, AReplayIsAppliedSilentlyAndCheckedAtItsEnd) {
  EnterRoom("room ABCD 2 0 tok-b", "lobby 2 0 31 1 0 0 playing +Ann # +Bob # 0");
  Game.NewGame(2, false, TOptRules::FromMask(31), 5);
  TLines lines = {"start 5 2 0 31 1 0"};
  // Moves between "start" and "live" are a replay. They are served in one batch with the closing
  // checksum, so the controller must apply thirty moves without queueing an animation, playing a
  // sound or leaving a last play to show.
  for (int i = 0; i < 30; ++i) lines.push_back(NextMoveLine());
  lines.push_back("live " + std::to_string(Game.Checksum()));
  H.Sounds.clear();
  Serve(lines);
  C().Tick(16);
  EXPECT_EQ(Peer::Online(C()).Applied(), 30);
  EXPECT_EQ(C().Game().Checksum(), Game.Checksum());
  EXPECT_FALSE(C().Anim().Animating);
  EXPECT_EQ(C().Anim().QueueCount - C().Anim().QueueHead, 0) << "nothing is shown of a replay";
  EXPECT_TRUE(H.Sounds.empty());
  EXPECT_TRUE(C().Texts().LastPlay.empty());
  EXPECT_NE(C().Texts().Status, "Catching up with the server...");
}

TEST_F(OnlineGameTest, MovesOutOfStepMakeTheClientRejoin) {
  const struct {
    const char* Name;
    // Builds the bad line when the case runs, not when the table is made, because it needs the
    // game just started and moves the fixture's Game and Seq on.
    std::function<std::string(OnlineGameTest&)> Line;
  } cases[] = {
      {"wrong number", [](OnlineGameTest& t) { return t.NextMoveLine(true, 1); }},
      {"wrong checksum",
       [](OnlineGameTest& t) {
         std::string l = t.NextMoveLine(false);
         return l + " 12345";
       }},
      {"wrong seat",
       [](OnlineGameTest& t) {
         std::string l = t.NextMoveLine();
         // For "mv 0 2 ..." the search from position 3 finds the blank after the move number, and
         // the next character is the seat. It is swapped between 0 and 2, the two seats of this
         // room, so the line names a real player whose turn it is not.
         const size_t a = l.find(' ', 3) + 1;
         l[a] = l[a] == '0' ? '2' : '0';
         return l;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    StartGame();
    const int closes = Log->Closes;
    Serve({c.Line(*this)});
    EXPECT_TRUE(H.TickUntil([&] { return C().Texts().Status == "Catching up with the server..."; }, 20000));
    EXPECT_EQ(Log->Closes, closes + 1) << "the client drops the link to rejoin";
    C().DoAction(acLeaveRoom);
    // StartGame deals anew in the next case, so the count starts again; otherwise that case would
    // fail on the move number and not on the fault it is about.
    Seq = 0;
  }
}

TEST_F(OnlineGameTest, TheSixthResyncGivesUp) {
  StartGame();
  // Six calls with no good replay between them. Connects is read after them, so the one connection
  // counted below comes from the long poll.
  for (int i = 1; i <= 6; ++i) Peer::Online(C()).Resync();
  EXPECT_EQ(C().Texts().Status, "The game got out of step with the server. Please leave and join again.");
  const int connects = Log->Connects;
  C().PollNet(10000);
  EXPECT_EQ(Log->Connects, connects + 1) << "the fifth rejoin's reconnect, none for the sixth";
}

TEST_F(OnlineGameTest, UsersMoveGoesToTheServerAndCountsOnlyWhenEchoed) {
  StartGame();
  // Let the server play until it is the user's turn.
  for (int guard = 0; guard < 50 && Game.Turn() != 0; ++guard) Serve({NextMoveLine()});
  // The test's Game is already at the user's turn, but the controller still has to show the moves
  // it was served, so it gets up to a minute of ticks to catch up.
  ASSERT_TRUE(H.TickUntil([&] { return C().CanAct() && C().Selection().AwaitInput; }, 60000));
  Link->Sent.clear();
  const int32_t before = C().Game().Checksum();
  // Which way applies depends on the deal. When a discard is due, the first click picks the card
  // and the second confirms it; otherwise the first of the listed moves is played.
  if (C().Game().Await()) {
    H.ClickCard(0);
    H.ClickCard(0);
    EXPECT_EQ(C().Texts().Status, "Sending...");
  } else {
    C().PlayUserMove(0);
    EXPECT_EQ(C().Texts().Status, "Sending your move...");
  }
  ASSERT_EQ(Link->Sent.size(), 1u);
  EXPECT_EQ(Link->Sent[0].rfind("mv " + std::to_string(Seq) + " ", 0), 0u) << Link->Sent[0];
  EXPECT_EQ(C().Game().Checksum(), before) << "not applied before the echo";
  EXPECT_FALSE(C().CanAct());
  C().PlayUserMove(0);
  EXPECT_EQ(Link->Sent.size(), 1u) << "a second try meanwhile does nothing";

  // A refusal prompts the user again; the echo applies the move.
  Serve({"rej"});
  ASSERT_TRUE(H.TickUntil([&] { return C().CanAct() && C().Selection().AwaitInput; }, 5000));
  // The line sent is "mv", the number and the move, so parsing starts at word 2. The server's echo
  // has the seat after the number as well, so it is put together anew instead of being sent back
  // as it is.
  const std::vector<std::string> w = SplitWords(Link->Sent[0]);
  TWireMove move;
  ASSERT_TRUE(ParseWire(w, 2, move));
  ASSERT_TRUE(ApplyWireMove(Game, move));
  Game.ClearEvents();
  Serve({"mv " + std::to_string(Seq) + " 0 " + WireText(move) + " " + std::to_string(Game.Checksum())});
  C().Tick(16);
  // Seq was not raised for this move, as the line was not made by NextMoveLine; the number applied
  // is therefore one more than Seq.
  EXPECT_EQ(Peer::Online(C()).Applied(), Seq + 1);
  EXPECT_EQ(C().Game().Checksum(), Game.Checksum());
}

TEST_F(OnlineGameTest, TurnClockAndTimeOuts) {
  StartGame();
  Serve({"clock 2 30"});
  // Seconds are rounded up. After 1 ms 29.999 s remain and 30 shows; after 1001 ms it is 29; at
  // 29000 ms exactly 1 is left, at 29999 ms still 1, and 0 appears only when the full 30000 ms
  // have gone.
  const struct {
    double Ms;
    int32_t Shown;
  } steps[] = {{0, 30}, {1, 30}, {1000, 29}, {27999, 1}, {999, 1}, {1, 0}};
  for (const auto& s : steps) {
    // Empties the animation queue so that the tick finds the table at rest, and the result depends
    // on the milliseconds of the step alone.
    Peer::Anim(C()).QueueHead = Peer::Anim(C()).QueueCount = 0;
    Peer::Anim(C()).Animating = false;
    C().Tick(s.Ms);
    EXPECT_EQ(C().ClockSecs(2), s.Shown) << s.Ms;
    EXPECT_EQ(C().ClockSecs(0), 0);
  }
  Serve({"timeout 2"});
  EXPECT_EQ(C().Texts().Status, "Bob ran out of time: the computer plays for them.");
  Serve({"timeout 0"});
  EXPECT_EQ(C().Texts().Status, "You ran out of time: the computer plays for you.");
}

TEST_F(OnlineGameTest, LeavingAskedTwiceHandsTheSeatOver) {
  H.Config.Write("save.txt", "");  // stands for nothing: only its survival matters below
  StartGame();
  ASSERT_TRUE(H.Click(acLeave));
  EXPECT_EQ(C().GetRegion(0).Caption, "Sure?");
  EXPECT_EQ(C().Texts().Status, "Click Leave again to leave the game (a computer takes your seat).");
  C().DoAction(acHint);
  EXPECT_EQ(C().GetRegion(0).Caption, "Leave") << "any other action withdraws it";
  // The question was withdrawn by the hint, so leaving takes two clicks again: the first asks, the
  // second sends "leave".
  ASSERT_TRUE(H.Click(acLeave));
  ASSERT_TRUE(H.Click(acLeave));
  EXPECT_EQ(Link->Sent.back(), "leave");
  EXPECT_EQ(C().Mode(), mdOnline) << "the connect screen";
  EXPECT_FALSE(C().OnlineGameShown());
  // Compares addresses, not contents: after leaving, Game() must hand out the local game's object
  // and no longer the online one.
  EXPECT_EQ(&C().Game(), &Peer::Local(C()).Game());
  EXPECT_FALSE(H.Config.Exists("online.ini"));
}

TEST_F(OnlineGameTest, NothingOfflineStartsOverALoadedOnlineGame) {
  StartGame();
  const int32_t sum = C().Game().Checksum();
  // Tries the key, the new game and the start one after another. Any of them acting would change
  // the mode, the game object or its checksum, which are checked together below.
  C().KeyPress("n");
  C().DoAction(acNew);
  C().DoAction(acStart);
  EXPECT_TRUE(C().OnlineGameShown());
  EXPECT_EQ(&C().Game(), &Peer::Online(C()).Game());
  EXPECT_EQ(C().Game().Checksum(), sum);
  EXPECT_EQ(C().Mode(), mdPlaying);
}

// After a game everyone goes back to the room, by the panel's button or,
// having looked at the board, by the play bar's or Escape; nothing is sent
// until the host starts the next game, with the settings changed or not.
TEST_F(OnlineGameTest, AfterAGameEveryoneIsBackInTheRoom) {
  const struct {
    const char* Way;
    // In the guest cases the user is still on seat 0; just the host flag of the room line differs.
    // This isolates what the flag controls, the start button and the settings.
    bool Host;
  } cases[] = {{"panel", true}, {"panel", false}, {"bar", true}, {"bar", false}, {"Escape", true}, {"Escape", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Way) + (c.Host ? ", host" : ", guest"));
    StartGame(77, c.Host ? "room ABCD 0 1 tok-a" : "room ABCD 0 0 tok-a");
    Serve({"lobby 2 0 31 1 30 0 over +Ann # +Bob # 0"});
    // The end is set directly instead of playing a whole game: the controller's own game is marked
    // over, then the mode, and Rebuild makes the regions that belong to them. Without it the
    // clicks below would meet the buttons of the running game.
    TGameBuilder(Peer::Game(C())).Over(true);
    Peer::Mode(C()) = mdOver;
    C().Rebuild();
    Link->Sent.clear();
    if (std::string(c.Way) == "panel") {
      ASSERT_TRUE(H.Click(acLobby));
    } else {
      // Puts the panel away to look at the board; after that the button on the play bar and Escape
      // are the ways back that these cases try.
      ASSERT_TRUE(H.Click(acDismiss));
      ASSERT_NE(Region(acLobby), nullptr) << "a way back on the play bar";
      EXPECT_EQ(Region(acLobby)->Caption, "Room");
      if (std::string(c.Way) == "bar")
        ASSERT_TRUE(H.Click(acLobby));
      else
        C().KeyPress("Escape");
    }
    EXPECT_EQ(C().Mode(), mdOnline);
    EXPECT_TRUE(C().InRoom());
    EXPECT_TRUE(Link->Sent.empty()) << Link->Sent[0];
    EXPECT_EQ(Region(acOnStart) != nullptr, c.Host);
    EXPECT_EQ(Region({acTimer, 60}) != nullptr, c.Host) << "the host may change the room";
    if (c.Host) {
      ASSERT_TRUE(H.Click({acTimer, 60}));
      ASSERT_TRUE(H.Click(acOnStart));
      // The whole record is compared, so the order counts as well: the changed clock goes out
      // first and the start follows it. Going back to the room added nothing to it.
      EXPECT_EQ(Link->Sent, (TLines{"config 2 0 31 1 60 0", "start"}));
      Game.NewGame(2, false, TOptRules::FromMask(31), 78);
      Game.ClearEvents();
      Serve({"start 78 2 0 31 1 60", "live " + std::to_string(Game.Checksum())});
      EXPECT_EQ(C().Mode(), mdPlaying) << "the next game";
    }
    C().DoAction(acLeaveRoom);
    Seq = 0;
  }
}

// ------------------------------------------------------------ a lost connection

const std::string Reconnecting = "Connection lost. Reconnecting\xE2\x80\xA6 ";

// Until the server has replayed the game nothing invites a move: no prompt,
// no lit hint, no playable card, no turn clock running, no chat line over
// the table; the chat button stays, greyed. The panel counts down to each try.
TEST_F(OnlineGameTest, ALostConnectionHoldsTheTableUnderAPanel) {
  StartGame();
  for (int guard = 0; guard < 50 && Game.Turn() != 0; ++guard) Serve({NextMoveLine()});
  Serve({"clock 0 30", "chat 2 Bob hello"});
  ASSERT_TRUE(H.TickUntil([&] { return C().CanAct() && C().Selection().AwaitInput; }, 60000));
  // Together with the clock below, this makes sure there is a chat line and a running clock to
  // lose. Otherwise the checks after the drop would hold for a table that never had them.
  ASSERT_GT(C().RecentCount(), 0);
  const int32_t clock = C().ClockSecs(0);
  ASSERT_GT(clock, 0);

  DropLink("reset");
  ASSERT_TRUE(C().ConnectionLost()) << "within one poll";
  EXPECT_FALSE(C().CanAct());
  EXPECT_FALSE(C().Selection().AwaitInput);
  EXPECT_EQ(C().Texts().Status.find("Your turn"), std::string::npos) << C().Texts().Status;
  for (int32_t slot = 0; slot < C().Game().HandCount(0); ++slot) EXPECT_FALSE(C().CardPlayable(slot));
  EXPECT_FALSE(Region(acHint)->Enabled);
  ASSERT_NE(Region(acChat), nullptr) << "the chat button stays where it was";
  EXPECT_FALSE(Region(acChat)->Enabled);
  EXPECT_EQ(C().RecentCount(), 0);
  EXPECT_NE(Region(acLeaveLost), nullptr);
  EXPECT_EQ(Region(acTryAgain), nullptr) << "tries are under way";
  const int32_t sum = C().Game().Checksum();
  // Keys and a click that would pick a card, show a hint or move the focus on a live table. No
  // card may be chosen and the game must not change while the panel is up.
  for (const char* key : {"1", "h", "Space", "Tab"}) C().KeyPress(key);
  H.ClickCard(0);
  EXPECT_EQ(C().Selection().Card, -1);
  EXPECT_EQ(C().Game().Checksum(), sum);

  const struct {
    const char* Step;
    double PollMs;
    bool Drop;
    std::string Text;
  } steps[] = {
      {"dropped", 0, false, Reconnecting + "(try 1, 1 s)"},
      {"first try", 1000, false, Reconnecting + "(try 1)"},
      {"refused", 0, true, Reconnecting + "(try 2, 2 s)"},
      {"a second on", 1000, false, Reconnecting + "(try 2, 1 s)"},
      {"second try", 1000, false, Reconnecting + "(try 2)"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.Step);
    if (s.Drop) DropLink("refused");
    if (s.PollMs > 0) C().PollNet(s.PollMs);
    EXPECT_EQ(C().LostText(), s.Text);
    // The condition is never true, so this just runs 2 seconds of ticks; over the five steps that
    // is 10 seconds in which the turn clock must not move. Ticks do not shorten the wait for the
    // next try either, which PollNet alone counts.
    H.TickUntil([] { return false; }, 2000);
    EXPECT_EQ(C().ClockSecs(0), clock) << "the clock stands";
  }

  // The server is back: the replay puts the game in step and the panel goes.
  Link->Sent.clear();
  OpenLink();
  Serve({"ok"});
  EXPECT_EQ(Link->Sent.back(), "join ABCD tok-a");
  TLines replay = {"room ABCD 0 1 tok-a", "lobby 2 0 31 1 30 0 playing +Ann # +Bob # 0", "start 77 2 0 31 1 30"};
  Game.NewGame(2, false, TOptRules::FromMask(31), 77);
  Game.ClearEvents();
  // Remembers how many moves were served, then deals the same seed again. NextMoveLine picks the
  // first legal move each time, so the replay repeats the same moves with the same numbers and
  // sums.
  const int32_t moves = Seq;
  Seq = 0;
  for (int32_t i = 0; i < moves; ++i) replay.push_back(NextMoveLine());
  Serve(replay);
  EXPECT_TRUE(C().ConnectionLost()) << "in the room, the replay not yet in";
  // The panel goes with this line and not with the room or the moves, because it is here that the
  // controller can tell its game agrees with the server's.
  Serve({"live " + std::to_string(Game.Checksum())});
  EXPECT_FALSE(C().ConnectionLost());
  EXPECT_TRUE(H.TickUntil([&] { return C().CanAct() && C().Selection().AwaitInput; }, 60000));
  EXPECT_TRUE(Region(acChat)->Enabled);
}

// After the last try: the panel says so and offers Try again, which rejoins
// with the token at once; Escape leaves online play.
TEST_F(OnlineGameTest, GivingUpOffersTryAgainAndLeave) {
  StartGame();
  DropLink("reset");
  // A poll of 30000 ms outlasts the wait before a try, and the refusal ends that try. The loop
  // stops when the controller no longer asks to be polled; the 100 keeps the test from hanging if
  // it never does.
  for (int i = 0; i < 100 && C().NeedsPoll(); ++i) {
    C().PollNet(30000);
    DropLink("refused");
  }
  ASSERT_TRUE(C().ConnectionLost());
  EXPECT_EQ(C().LostText(), "The server cannot be reached.");
  ASSERT_NE(Region(acTryAgain), nullptr);
  ASSERT_NE(Region(acLeaveLost), nullptr);
  EXPECT_TRUE(H.Config.Exists("online.ini")) << "the seat is still ours";

  const int connects = Log->Connects;
  // With the panel up, Enter does what Try again does. The connect count rises without a poll, so
  // the try starts at once and not after a wait.
  C().KeyPress("Enter");
  EXPECT_EQ(Log->Connects, connects + 1);
  EXPECT_EQ(C().LostText(), Reconnecting + "(try 1)");
  EXPECT_EQ(Region(acTryAgain), nullptr);
  OpenLink();
  Link->Sent.clear();
  Serve({"ok"});
  EXPECT_EQ(Link->Sent, (TLines{"join ABCD tok-a"}));
  // The next wait is 2 seconds, the same as after the first refused try of a fresh loss, though
  // the earlier round had run through its whole series.
  DropLink("refused");
  EXPECT_EQ(C().LostText(), Reconnecting + "(try 2, 2 s)") << "the back-off starts afresh";

  // Escape gives the seat up for good: it ends at the menu, the rejoin file is deleted and polling
  // stops, so no try can follow later.
  C().KeyPress("Escape");
  EXPECT_EQ(C().Mode(), mdMenu);
  EXPECT_FALSE(C().OnlineGameShown());
  EXPECT_FALSE(C().ConnectionLost());
  EXPECT_FALSE(H.Config.Exists("online.ini"));
  EXPECT_FALSE(C().NeedsPoll()) << "no more tries";
}

// A join by code brings the saved token for that room, whichever way the
// code came; other rooms are joined plainly.
TEST_F(OnlineTest, AJoinByCodeRejoinsTheSavedSeat) {
  const struct {
    const char* Name;
    const char* Saved;
    std::function<void()> Join;
    std::string Sent;
  } cases[] = {
      {"typed, saved room", "ABCD", [this] { C().TextEntered(tpRoomCode, " abcd "); }, "join ABCD tok-a"},
      {"typed, another room", "WXYZ", [this] { C().TextEntered(tpRoomCode, "ABCD"); }, "join ABCD"},
      {"typed, nothing saved", nullptr, [this] { C().TextEntered(tpRoomCode, "ABCD"); }, "join ABCD"},
      {"picked from the list", "ABCD",
       [this] {
         ConnectFor(acList);
         Serve({"rooms 1", "rl ABCD lobby 4 2 0 0 Ann"});
         ASSERT_TRUE(H.Click({acRoom, 0}));
       },
       "join ABCD tok-a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Saved)
      H.Config.Write("online.ini", std::string("[rejoin]\ncode=") + c.Saved + "\ntoken=tok-a\n");
    C().DoAction(acOnline);
    c.Join();
    OpenLink();
    // Emptied after the opening, when the hello has gone out, so the comparison below sees the
    // join command and nothing else.
    Link->Sent.clear();
    Serve({"ok"});
    EXPECT_EQ(Link->Sent, TLines{c.Sent});
    C().DoAction(acBack);
  }
}

// A rejoin the server refuses because the seat is gone forgets the token,
// and nothing joins the room afresh unless the user asks for it.
TEST_F(OnlineGameTest, ARefusedRejoinForgetsTheTokenAndJoinsNothing) {
  const std::string gone = "Your seat in that room is no longer there.";
  const struct {
    const char* Name;
    std::function<void()> Rejoin;
  } cases[] = {
      {"by code",
       [this] {
         H.Config.Write("online.ini", "[rejoin]\ncode=ABCD\ntoken=tok-a\n");
         C().DoAction(acOnline);
         C().TextEntered(tpRoomCode, "ABCD");
       }},
      {"retried in the game",
       [this] {
         StartGame();
         DropLink("reset");
         // One second is the wait before the first retry, so this poll makes the new connection
         // that the server then refuses.
         C().PollNet(1000);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Seq = 0;
    c.Rejoin();
    // The token must still be there at this point, or its absence after the refusal would say
    // nothing.
    ASSERT_TRUE(H.Config.Exists("online.ini"));
    OpenLink();
    Serve({"ok", "err " + gone});
    EXPECT_FALSE(H.Config.Exists("online.ini"));
    Link->Sent.clear();
    // Twenty polls of 30 seconds stand for ten minutes, far beyond the waits between tries, in
    // which the controller must send nothing by itself.
    for (int i = 0; i < 20; ++i) C().PollNet(30000);
    EXPECT_TRUE(Link->Sent.empty()) << "no plain join of its own";
    // The two ways end on different screens. A rejoin from within the game keeps the panel with
    // the server's reason, and Try again now sends a join without a token; a rejoin by code shows
    // the reason as the notice on the connect screen.
    if (C().ConnectionLost()) {
      EXPECT_EQ(C().LostText(), gone);
      ASSERT_TRUE(H.Click(acTryAgain));  // the user asks: a plain join
      OpenLink();
      Link->Sent.clear();
      Serve({"ok"});
      EXPECT_EQ(Link->Sent, TLines{"join ABCD"});
      C().KeyPress("Escape");
    } else {
      EXPECT_EQ(C().OnlineNotice(), gone) << "the user sees why";
      C().DoAction(acBack);
    }
  }
}

// Leaving lands on the online screen the room was entered from.
TEST_F(OnlineGameTest, LeavingLandsWhereTheRoomWasEntered) {
  const struct {
    bool FromList;
    TAction Leave;
  } cases[] = {{false, acLeaveRoom}, {true, acLeaveRoom}, {false, acLeave}, {true, acLeave}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.FromList ? "from the list, " : "by code, ") << c.Leave.Kind);
    if (c.FromList) {
      ConnectFor(acList);
      Serve({"rooms 1", "rl ABCD lobby 2 1 0 0 Bob"});
      ASSERT_TRUE(H.Click({acRoom, 0}));
      OpenLink();
      Serve({"ok"});
      EXPECT_EQ(Link->Sent.back(), "join ABCD");
    } else {
      ConnectFor(acCreate);
    }
    // The refusal at the end is there on purpose: it gives the room a message, so that the empty
    // notice checked after leaving shows it was not carried along.
    Serve({"room ABCD 0 1 tok-a", "lobby 2 0 31 1 30 0 lobby +Ann # +Bob # 0", "err Only the host can do that."});
    if (c.Leave == TAction(acLeave)) {
      Game.NewGame(2, false, TOptRules::FromMask(31), 77);
      Game.ClearEvents();
      Serve({"start 77 2 0 31 1 30", "live " + std::to_string(Game.Checksum())});
      ASSERT_EQ(C().Mode(), mdPlaying);
      // In a running game this first click just asks; the click after the block confirms it. In
      // the room, where no game runs, that later click is the single one needed.
      ASSERT_TRUE(H.Click(acLeave));
    }
    ASSERT_TRUE(H.Click(c.Leave));
    EXPECT_EQ(C().Mode(), mdOnline);
    EXPECT_FALSE(C().InRoom());
    EXPECT_FALSE(C().OnlineGameShown());
    EXPECT_EQ(C().ShowRoomList(), c.FromList);
    EXPECT_EQ(C().OnlineNotice(), "") << "the room's last refusal stays behind";
    if (c.FromList) {
      // Coming back to the list connects again, since what it held before the room may be out of
      // date; "rooms" goes out after the new "ok".
      OpenLink();
      Serve({"ok"});
      EXPECT_EQ(Link->Sent.back(), "rooms") << "the list asked for afresh";
    } else {
      EXPECT_NE(Region(acQuick), nullptr);
    }
    C().DoAction(acBack);
  }
}

// A watcher has no hint and nothing to lose: one click on Leave leaves.
TEST_F(OnlineGameTest, AWatchersPlayBar) {
  EnterRoom("room ABCD -1 0 -", "lobby 2 0 31 1 30 0 lobby +Ann # +Bob # 1");
  Game.NewGame(2, false, TOptRules::FromMask(31), 77);
  Game.ClearEvents();
  Serve({"start 77 2 0 31 1 30", "live " + std::to_string(Game.Checksum())});
  ASSERT_EQ(C().Mode(), mdPlaying);
  EXPECT_EQ(Region(acHint), nullptr);
  ASSERT_NE(Region(acLeave), nullptr);
  // The hint button is missing for a watcher, and Leave is wider than the Rules button beside it
  // instead of leaving a gap.
  EXPECT_GT(Region(acLeave)->Rect.W, Region(acRules)->Rect.W) << "Leave takes the hint's place";
  // One click is enough here, unlike for a player, whose first click turns the caption into
  // "Sure?".
  ASSERT_TRUE(H.Click(acLeave));
  EXPECT_EQ(Link->Sent.back(), "leave");
  EXPECT_EQ(C().Mode(), mdOnline);
}

// ------------------------------------------------------------ records

// A game left while it runs is kept as far as it went, from its first deal:
// a watcher who came in late gets the moves before as the replay, and a
// rejoin that replays the game again does not count its moves twice.
TEST_F(OnlineGameTest, ALeftGameIsKeptFromItsFirstDeal) {
  const struct {
    const char* Name;
    const char* Room;
    TPastWhere Where;
    int32_t Me;
    bool Rejoin;
  } cases[] = {
      {"a watcher who came in late", "room ABCD -1 0 -", pwWatched, -1, false},
      {"a player whose game was replayed", "room ABCD 2 0 tok-b", pwOnline, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Clears the records of the case before, so that the single entry expected below is the one
    // made by this case.
    std::filesystem::remove_all(H.Config.GamesDir());
    EnterRoom(c.Room, "lobby 2 0 31 1 0 0 playing +Ann # +Bob # 1");
    Game.NewGame(2, false, TOptRules::FromMask(31), 5);
    Game.ClearEvents();
    Seq = 0;
    TLines lines = {"start 5 2 0 31 1 0"};
    for (int i = 0; i < 20; ++i) lines.push_back(NextMoveLine());
    lines.push_back("live " + std::to_string(Game.Checksum()));
    if (c.Rejoin) {
      // The server starts the game again from its seed and replays it.
      lines.push_back("start 5 2 0 31 1 0");
      // Both the game and the count go back to the start, as on the server. The second replay has
      // 25 moves, of which the first 20 repeat the earlier ones; the record must end up with 25
      // and not 45.
      Game.NewGame(2, false, TOptRules::FromMask(31), 5);
      Game.ClearEvents();
      Seq = 0;
      for (int i = 0; i < 25; ++i) lines.push_back(NextMoveLine());
      lines.push_back("live " + std::to_string(Game.Checksum()));
    }
    Serve(lines);
    C().Tick(16);
    ASSERT_EQ(C().Game().Checksum(), Game.Checksum());
    // Leaving is what stores the unfinished game. The files are flushed before the folder is
    // listed, so that the record is on disk by then.
    C().DoAction(acLeaveRoom);
    C().FlushFiles();

    const std::vector<TPastEntry> kept = TPastGames(H.Config.GamesDir()).List();
    ASSERT_EQ(kept.size(), 1u);
    TPastGame g;
    std::string error;
    ASSERT_TRUE(ReadPastGameFile(kept[0].Path, g, error)) << error;
    EXPECT_EQ(g.Moves.size(), c.Rejoin ? 25u : 20u);
    EXPECT_EQ(g.FinalChecksum, Game.Checksum());
    EXPECT_FALSE(g.Finished);
    EXPECT_EQ(g.Where, c.Where);
    EXPECT_EQ(g.Me, c.Me);
    // The record uses the names of the lobby line even for the user's own seat: in the second case
    // the user is on seat 2 and is kept as "Bob", not as "You".
    EXPECT_EQ(g.Seats[0].Name, "Ann");
    EXPECT_EQ(g.Seats[2].Name, "Bob") << "everybody as the room names them";
    EXPECT_EQ(g.Seats[2].Strength, PersonStrength);
  }
}

}  // namespace
