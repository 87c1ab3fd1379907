// The online client driven through a scripted link: the lines it sends, the
// server lines it understands (and the malformed ones it refuses), its phases,
// queues, reconnects and the rejoin file; and the wire form of moves checked
// against the rules engine.
#include "DravClient.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "FakeLink.h"
#include "GameBuilder.h"
#include "TextIni.h"

using namespace std::string_literals;

namespace {

// Makes inputs whose length in bytes differs from their length in characters. 250 copies of a
// two-byte letter are 500 bytes but 250 characters, which shows which of the two a limit counts.
std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// ------------------------------------------------------------ fake link

class ClientTest : public ::testing::Test {
protected:
  // The client takes ownership of the link, so the fixture keeps a plain pointer to script it.
  // That pointer is taken before the move, after which `l` is empty, and it dangles once the
  // client is destroyed.
  void SetUp() override {
    auto l = std::make_unique<TFakeLink>(log);
    link = l.get();
    client = std::make_unique<TDravClient>(std::move(l));
    client->OnUpdate = [this] { ++updates; };
  }

  // All lines are queued before the single Poll, so a batch reaches the client in one go with no
  // chance to take anything in between. A test that must look between two lines has to feed them
  // separately.
  void Feed(std::initializer_list<std::string> lines) {
    for (const std::string& l : lines) link->QueueLine(l);
    client->Poll();
  }
  // Reports the link as open, which makes the client send its hello and wait in the handshake
  // phase for the server's "ok".
  void Open() {
    link->QueueState(lsOpen);
    client->Poll();
  }
  // Ends the connection from the far side. Whether a retry follows depends on the client's state:
  // inside a room it arms the countdown, elsewhere it leaves only a notice.
  void Drop(const std::string& reason = "") {
    link->QueueState(lsClosed, reason);
    client->Poll();
  }
  // Goes through the whole handshake. The command is held back until "ok" arrives, so afterwards
  // Sent holds the hello and then the command, if one was given.
  void ConnectIdle(const std::string& command = "") {
    client->Connect("example.org", 9000, "/ws", true, "Ann", command);
    Open();
    Feed({"ok"});
  }
  // Puts the client into room ABCD by default at seat 1, as host, with the token tok-1. Many tests
  // below rely on these values, for example when they expect "join ABCD tok-1".
  void EnterRoom(const std::string& roomLine = "room ABCD 1 1 tok-1") {
    ConnectIdle("create");
    Feed({roomLine, "lobby 4 0 0 1 0 0 lobby _ +Ann _ _ 0"});
    ASSERT_EQ(client->Phase, cpInRoom);
    // Drops the hello and the create request, so a test that looks at Sent sees just what it
    // caused itself.
    link->Sent.clear();
  }
  // Ticks the reconnect countdown in 50 ms steps until a new connection
  // attempt starts; the milliseconds it took.
  int32_t TicksUntilConnect() {
    // A new attempt is recognised by the link's count of Connect calls, not by the phase, so the
    // wait is measured up to the call itself.
    const int before = log->Connects;
    int32_t waited = 0;
    // The limit ends the loop when no retry is armed; the caller then gets 60000, which is twice
    // the longest wait of 30000. A wait of 1000 ms takes 20 ticks of 50.
    while (log->Connects == before && waited < 60000) {
      client->TickRetry(50);
      waited += 50;
    }
    return waited;
  }
  // Empties the move queue, so a test that calls it after each line starts the next one without
  // leftovers.
  std::vector<TNetMove> TakeAll() {
    std::vector<TNetMove> out;
    TNetMove m;
    while (client->TakeMove(m)) out.push_back(m);
    return out;
  }

  // Shared with the fake link and so still readable after the client has destroyed that link. The
  // tests of closing and destruction depend on this.
  std::shared_ptr<TLinkLog> log = std::make_shared<TLinkLog>();
  // Not owned; valid just as long as the client lives.
  TFakeLink* link = nullptr;
  std::unique_ptr<TDravClient> client;
  int updates = 0;
};

// ------------------------------------------------------------ lifecycle

TEST_F(ClientTest, OwnsTheLinkAndSilencesItOnDestruction) {
  EXPECT_TRUE(link->OnLine);
  EXPECT_TRUE(link->OnState);
  // From here on `link` dangles, which is why the checks below read the log alone.
  client.reset();
  EXPECT_TRUE(log->Destroyed);
  EXPECT_EQ(log->Closes, 1);
  EXPECT_FALSE(log->HandlersSetAtLastClose) << "handlers must be cleared before Close";
}

TEST_F(ClientTest, HelloAndPhasesThroughARoomVisit) {
  EXPECT_EQ(client->Phase, cpOffline);
  client->Connect("example.org", 9000, "/ws", true, "Ann", "create");
  EXPECT_EQ(client->Phase, cpConnecting);
  EXPECT_EQ(log->Host, "example.org");
  EXPECT_EQ(log->Port, 9000);
  EXPECT_EQ(log->Path, "/ws");
  EXPECT_TRUE(log->Secure);

  // The hello goes out when the link opens, not at Connect, and the command given to Connect has
  // to wait for the "ok".
  Open();
  EXPECT_EQ(client->Phase, cpHandshake);
  EXPECT_EQ(link->Sent, std::vector<std::string>{"hello 4 " + std::string(GameVersion) + " Ann"});

  Feed({"ok"});
  EXPECT_EQ(client->Phase, cpIdle);
  // The create request is under way and stays so until the server answers it; the room line below
  // clears the flag.
  EXPECT_TRUE(client->Busy);
  EXPECT_EQ(link->Sent.back(), "create");
  EXPECT_TRUE(client->PendingCommand.empty());
  Feed({"ok"});  // the command goes once only
  // The hello and the one create. A second "ok" finds PendingCommand empty and so sends nothing.
  EXPECT_EQ(link->Sent.size(), 2u);

  Feed({"room ABCD 2 1 tok-9"});
  EXPECT_EQ(client->Phase, cpInRoom);
  EXPECT_FALSE(client->Busy);
  EXPECT_TRUE(client->Rejoin);

  Feed({"ok"});  // "ok" always means idle, even in a room
  EXPECT_EQ(client->Phase, cpIdle);
  Feed({"room ABCD 2 1 tok-9"});

  // Leaving takes effect at once, without waiting for the server to confirm it. Code and token go
  // too, so a later drop has no room to rejoin.
  client->LeaveRoom();
  EXPECT_EQ(client->Phase, cpIdle);
  EXPECT_EQ(link->Sent.back(), "leave");
  EXPECT_FALSE(client->Rejoin);
  EXPECT_TRUE(client->RoomCode.empty());
  EXPECT_TRUE(client->Token.empty());

  client->Disconnect();
  EXPECT_EQ(client->Phase, cpOffline);
  EXPECT_EQ(link->State, lsClosed);
}

TEST_F(ClientTest, OnUpdateForEveryWordedLineOnly) {
  ConnectIdle();
  updates = 0;
  // Six lines, of which the last two hold no word, so four updates are expected. A malformed line
  // such as "lobby too short" still counts as an update.
  Feed({"over 3", "nonsense words here", "lobby too short", "chat 1", "", "    "});
  EXPECT_EQ(updates, 4);
}

// A line handed over after the close was reported must not put the client
// into a room on a dead link.
TEST_F(ClientTest, LinesAfterTheCloseAreIgnored) {
  // The quick request is still unanswered here, so the room line queued below would be a fitting
  // answer to it if the link were alive.
  ConnectIdle("quick");
  link->QueueState(lsClosed, "reset");
  link->QueueLine("room ABCD 1 0 tok");
  updates = 0;
  client->Poll();
  EXPECT_EQ(client->Phase, cpOffline);
  EXPECT_TRUE(client->RoomCode.empty());
  EXPECT_FALSE(client->Rejoin);
  EXPECT_EQ(updates, 1);  // the close only
}

// ------------------------------------------------------------ lines sent

TEST_F(ClientTest, RequestsAreSentVerbatim) {
  EnterRoom();
  // On the wire the card, marble, target index and Other appear as the 1, 4, 30 and 9 of "m 1 5 4
  // 0 1 30 9". Steps is not set here and travels as 0.
  TMove swap;
  swap.CardIdx = 1;
  swap.Kind = mkSwap;
  swap.Marble = 4;
  swap.ToPlace = plRing;
  swap.ToIndex = 30;
  swap.Other = 9;
  struct Case {
    std::function<void()> act;
    std::string line;
  } cases[] = {
      {[&] { client->TakeSeat(2); }, "seat 2"},
      {[&] { client->Configure({3, 0, 5, 0, 60, true}); }, "config 3 0 5 0 60 1"},
      {[&] { client->Configure({4, 1, 31, 1, 0, false}); }, "config 4 1 31 1 0 0"},
      {[&] { client->StartGame(); }, "start"},
      {[&] { client->Rematch(); }, "rematch"},
      {[&] { client->SendMove(7, WireDiscard(2)); }, "mv 7 d 2"},
      {[&] { client->SendMove(8, WireFromMove(swap)); }, "mv 8 m 1 5 4 0 1 30 9"},
      {[&] { client->Say("  hi  there \t"); }, "say hi  there"},
      {[&] { client->LeaveRoom(); }, "leave"},
  };
  // The cases share one client and run in order. LeaveRoom has to stay last, because outside a
  // room the client no longer sends chat.
  for (const Case& c : cases) {
    link->Sent.clear();
    c.act();
    EXPECT_EQ(link->Sent, std::vector<std::string>{c.line});
  }
}

TEST_F(ClientTest, NothingIsSentOnAClosedLink) {
  EnterRoom();
  // Sent was emptied on entering the room, so the check at the end also shows that Disconnect
  // itself sends no line.
  client->Disconnect();
  client->TakeSeat(1);
  client->StartGame();
  client->SendMove(0, WireDiscard(0));
  client->LeaveRoom();
  EXPECT_TRUE(link->Sent.empty());
}

TEST_F(ClientTest, SayTrimsCleansAndLimits) {
  // Outgoing text is limited to 200 bytes, so 50 of these letters are lost. Chat received from the
  // server is limited in characters instead.
  const std::string long250(250, 'a');
  // 199 ASCII bytes and a two-byte letter: cutting at 200 would split it.
  const std::string straddle = std::string(199, 'b') + "\xC3\xA9" + "tail";
  struct Case {
    std::string text;
    // No value means that nothing may be sent: text that is empty after cleaning and trimming does
    // not become a bare "say". Of an escape sequence just the control byte goes, so "\x1b[2J"
    // leaves "[2J".
    std::optional<std::string> sent;
  } cases[] = {
      {long250, "say " + std::string(200, 'a')},
      {straddle, "say " + std::string(199, 'b')},
      {"a\x1b[2Jb\nc", "say a[2Jbc"},
      {"   ", std::nullopt},
      {"\x07\x08", std::nullopt},
  };
  EnterRoom();
  for (const Case& c : cases) {
    link->Sent.clear();
    client->Say(c.text);
    if (c.sent)
      EXPECT_EQ(link->Sent, std::vector<std::string>{*c.sent}) << c.text;
    else
      EXPECT_TRUE(link->Sent.empty()) << c.text;
  }
  client->LeaveRoom();  // idle, not in a room
  link->Sent.clear();
  client->Say("hello");
  EXPECT_TRUE(link->Sent.empty());
}

// ------------------------------------------------------------ server lines

TEST_F(ClientTest, RoomLineIsCheckedBeforeAnythingIsKept) {
  // The longest code that is accepted. The same code with one more letter is among the refused
  // lines, as is a token of 65 characters.
  const std::string code64(64, 'Z');
  struct Case {
    std::string line;
    bool accepted;
    // The fields from here on are compared for accepted lines only, so the refused cases leave
    // them at their defaults.
    int32_t seat = 0;
    bool watching = false;
    bool host = false;
    std::string token{};
  } cases[] = {
      {"room ABCD 2 1 tok-1", true, 2, false, true, "tok-1"},
      {"room ABCD 0 0 a_b-C9", true, 0, false, false, "a_b-C9"},
      {"room ABCD -1 1 whatever", true, 0, true, true, ""},
      {"room ABCD -1 0 not.a.token", true, 0, true, false, ""},  // a spectator's token is unused
      {"room " + code64 + " 3 0 tok", true, 3, false, false, "tok"},
      {"room ABCD 4 0 tok", false},
      {"room ABCD -2 0 tok", false},
      {"room ABCD 2147483647 0 tok", false},
      // A number word that is not a 32-bit integer spoils the whole line.
      {"room ABCD x 0 tok", false},
      {"room ABCD 2147483648 1 tok", false},
      {"room ABCD 1e3 1 tok", false},
      {"room ABCD 1 2 tok", false},
      {"room ABCD 1 yes tok", false},
      {"room " + code64 + "Z 1 0 tok", false},
      {"room AB/CD 1 0 tok", false},
      {"room ABCD 1 0 tok;rm", false},
      {"room ABCD 1 0 " + std::string(65, 't'), false},
      {"room ABC\x01 1 0 tok", false},
      {"room ABCD 1 0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Connecting anew for each case clears the room kept by the case before. The "quick" request
    // sets Busy, so the test can tell whether the line was taken as its answer.
    ConnectIdle("quick");
    // Planted after connecting, because Connect clears the notice. An accepted room line wipes it,
    // while a refused one must leave it as it was.
    client->Notice = "old notice";
    Feed({c.line});
    if (!c.accepted) {
      EXPECT_EQ(client->Phase, cpIdle);
      EXPECT_TRUE(client->RoomCode.empty());
      // A refused line is not an answer, so the client goes on waiting for the one it asked for.
      EXPECT_TRUE(client->Busy);
      EXPECT_FALSE(client->Rejoin);
      EXPECT_EQ(client->Notice, "old notice");
      continue;
    }
    EXPECT_EQ(client->Phase, cpInRoom);
    EXPECT_FALSE(client->Busy);
    EXPECT_TRUE(client->Rejoin);
    EXPECT_TRUE(client->Notice.empty());
    // For a watcher the -1 of the line is stored as seat 0 with Watching set. MySeat alone
    // therefore does not tell a watcher from the player at seat 0.
    EXPECT_EQ(client->MySeat, c.seat);
    EXPECT_EQ(client->Watching, c.watching);
    EXPECT_EQ(client->IsHost, c.host);
    EXPECT_EQ(client->Token, c.token);
  }
}

TEST_F(ClientTest, LobbyLineKeepsOnlyWhatARoomCanBe) {
  ConnectIdle();
  // The words are players, teams, options, skill, seconds, public, state, four seats and the
  // number of watchers. With the leading "lobby" that makes 13, the fewest a valid line can have.
  const std::string good = "lobby 3 1 21 0 60 1 waiting +Ann ~Bob _ # 2";
  Feed({good});
  EXPECT_EQ(client->Settings.Players, 3);
  EXPECT_EQ(client->Settings.Teams, 1);
  EXPECT_EQ(client->Settings.Opts, 21);
  EXPECT_EQ(client->Settings.Skill, 0);
  EXPECT_EQ(client->Settings.Secs, 60);
  EXPECT_TRUE(client->Settings.Public);
  EXPECT_EQ(client->RoomState, "waiting");
  EXPECT_EQ(client->Watchers, 2);
  EXPECT_EQ(client->SeatEntries[1], "~Bob");

  // Options of 31 and a clock of 120 seconds are accepted here; among the refused lines below are
  // options of 32 and a clock of 45.
  Feed({"lobby 4 0 31 1 120 0 lobby +A +B +C +D 0 extra words are fine"});
  EXPECT_EQ(client->Settings.Opts, 31);
  EXPECT_EQ(client->Settings.Secs, 120);
  EXPECT_EQ(client->RoomState, "lobby");
  Feed({"lobby 4 0 31 2 120 0 lobby +A +B +C +D 0"});
  EXPECT_EQ(client->Settings.Skill, skExpert);

  // Each of these leaves the room as the good line made it.
  const char* const refused[] = {
      "lobby x 0 0 1 0 0 lobby + + + + 0",
      "lobby 99 7 -1 5 -30 2 playing + + + + 0",
      "lobby 1 0 0 1 0 0 lobby + + + + 0",
      "lobby 5 0 0 1 0 0 lobby + + + + 0",
      "lobby 4 2 0 1 0 0 lobby + + + + 0",
      "lobby 4 0 32 1 0 0 lobby + + + + 0",
      "lobby 4 0 -1 1 0 0 lobby + + + + 0",
      "lobby 4 0 0 3 0 0 lobby + + + + 0",
      "lobby 4 0 0 1 45 0 lobby + + + + 0",
      "lobby 4 0 0 1 -30 0 lobby + + + + 0",
      "lobby 4 0 0 1 0 2 lobby + + + + 0",
      "lobby 4 0 0 1 0 0 lobby + + + + -1",
      "lobby 4 0 0 1 0 0 lobby + + + + 2147483648",
      "lobby 4 0 0 1 1e2 0 lobby + + + + 0",
      "lobby 2 0 0 1 0 0 lobby + + + +",  // 12 words
  };
  for (const char* line : refused) {
    // Fed again before each case, so that a bad line which got through by mistake fails under its
    // own name and does not spoil the cases after it.
    Feed({good});
    Feed({line});
    // Every value is compared, not just the spoilt one, because a line must be checked whole
    // before any of it is stored. "lobby 4 0 0 1 0 2 ..." has a good player count, yet 4 must not
    // replace 3.
    EXPECT_EQ(client->Settings.Players, 3) << line;
    EXPECT_EQ(client->Settings.Teams, 1) << line;
    EXPECT_EQ(client->Settings.Opts, 21) << line;
    EXPECT_EQ(client->Settings.Skill, 0) << line;
    EXPECT_EQ(client->Settings.Secs, 60) << line;
    EXPECT_TRUE(client->Settings.Public) << line;
    EXPECT_EQ(client->RoomState, "waiting") << line;
    EXPECT_EQ(client->SeatEntries[0], "+Ann") << line;
    EXPECT_EQ(client->Watchers, 2) << line;
  }
}

TEST_F(ClientTest, SeatMarksAndNames) {
  ConnectIdle();
  // Seats can be asked about before any lobby line has come, and then answer "x" with no name,
  // just as a seat number out of range does.
  EXPECT_EQ(client->SeatMark(0), "x");  // nothing received yet
  EXPECT_EQ(client->SeatName(0), "");
  // The literal is split before the "b" because the compiler would otherwise read it as another
  // digit of \x85. The control characters U+0007 and U+0085 are dropped from the name, which
  // leaves "Bob".
  Feed({"lobby 4 0 0 1 0 0 lobby +Ann ~B\x07o\xC2\x85"
        "b _Cpu #Dan 0"});
  // A computer's seat "_Cpu" gives the mark but no name, and the mark "#" is reported as "x". The
  // seats -1, 4 and 1000 show that callers need not check the range first.
  struct Case {
    int32_t seat;
    std::string mark;
    std::string name;
  } cases[] = {
      {0, "+", "Ann"}, {1, "~", "Bob"}, {2, "_", ""}, {3, "x", ""},
      {-1, "x", ""},   {4, "x", ""},    {1000, "x", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client->SeatMark(c.seat), c.mark) << c.seat;
    EXPECT_EQ(client->SeatName(c.seat), c.name) << c.seat;
  }
  // A mark that is not known counts as a taken seat, "+", but its text is not used as a name.
  Feed({"lobby 4 0 0 1 0 0 lobby ?Odd + + + 0"});
  EXPECT_EQ(client->SeatMark(0), "+");
  EXPECT_EQ(client->SeatName(0), "");

  // Names are cut, and lose what could turn the text around them.
  Feed({"lobby 4 0 0 1 0 0 lobby +" + std::string(60000, 'n') + " ~\xE2\x80\xAEnnA\xE2\x80\xA8 +\xFF\xFEx _ 0"});
  EXPECT_EQ(client->SeatName(0), std::string(MaxNameChars, 'n'));
  // The characters that change direction or break the line are removed and the letters around them
  // keep their stored order, so "nnA" is not turned into "Ann".
  EXPECT_EQ(client->SeatName(1), "nnA");
  // Each of the two invalid bytes becomes one replacement character, and the valid "x" after them
  // is kept.
  EXPECT_EQ(client->SeatName(2), "\xEF\xBF\xBD\xEF\xBF\xBDx");
  EXPECT_EQ(client->RoomState, "lobby");
  // An overlong state word is cut to MaxWordChars and does not make the line invalid.
  Feed({"lobby 4 0 0 1 0 0 " + std::string(5000, 's') + " + + + + 0"});
  EXPECT_EQ(client->RoomState, std::string(MaxWordChars, 's'));
}

TEST_F(ClientTest, RoomListCountsAreBounded) {
  ConnectIdle("rooms");
  // A list announced as empty is complete at once, since no entry will follow to finish it.
  Feed({"rooms 0"});
  EXPECT_TRUE(client->RoomsDone);
  EXPECT_FALSE(client->Busy);

  // Two entries are announced and three arrive. The third is ignored, so RoomsGot stays at 2 and
  // asking for index 2 gives an empty room.
  Feed({"rooms 2", "rl AAAA lobby 4 1 30 7 Ann\x1b", "rl BBBB playing 2 0 0 0 Bob",
        "rl CCCC lobby 4 0 0 0 Cid"});
  EXPECT_TRUE(client->RoomsDone);
  EXPECT_EQ(client->RoomsGot, 2);
  const TRoomInfo a = client->RoomAt(0);
  EXPECT_EQ(a.Code, "AAAA");
  EXPECT_EQ(a.State, "lobby");
  EXPECT_EQ(a.Name, "Ann");
  EXPECT_EQ(a.Seats, 4);
  EXPECT_EQ(a.Taken, 1);
  EXPECT_EQ(a.Secs, 30);
  EXPECT_EQ(a.Watchers, 7);
  const TRoomInfo b = client->RoomAt(1);
  EXPECT_EQ(b.Seats, 2);
  EXPECT_EQ(b.Taken, 0);
  EXPECT_EQ(b.Secs, 0);
  EXPECT_EQ(b.State, "playing");
  EXPECT_EQ(client->RoomAt(2).Code, "");
  EXPECT_EQ(client->RoomAt(-1).Code, "");

  // A new "rooms" line starts the list over, so the two rooms from before are gone. The entry is
  // one word short of the eight needed, which leaves the list unfinished.
  Feed({"rooms 1", "rl DDDD lobby 4 1 30 7"});  // 7 words: ignored
  EXPECT_FALSE(client->RoomsDone);
  EXPECT_EQ(client->RoomsGot, 0);

  // An entry that no room could have is not kept (nor counted).
  const char* const refused[] = {
      "rl DDDD lobby 1 0 0 0 Dee",  "rl DDDD lobby 5 0 0 0 Dee",  "rl DDDD lobby 3 -1 0 0 Dee",
      "rl DDDD lobby 3 4 0 0 Dee",  "rl DDDD lobby 4 0 45 0 Dee", "rl DDDD lobby 4 0 -30 0 Dee",
      "rl DDDD lobby 4 0 0 -1 Dee", "rl DDDD lobby x 0 0 0 Dee",  "rl DDDD lobby 4 0 0 1e3 Dee",
      "rl DD/D lobby 4 0 0 0 Dee",  "rl DDDD lobby 4 0 0 2147483648 Dee",
  };
  // The list from "rooms 1" is still open for one entry, so a bad line that was accepted would
  // show as RoomsGot 1.
  for (const char* line : refused) {
    Feed({line});
    EXPECT_EQ(client->RoomsGot, 0) << line;
  }
  // A full room is valid: 3 of 3 seats taken passes, while 4 of 3 is among the refused entries
  // above.
  Feed({"rl DDDD \xE2\x80\xAEplaying 3 3 120 64 " + std::string(300, 'h')});
  EXPECT_EQ(client->RoomsGot, 1);
  EXPECT_EQ(client->RoomAt(0).State, "playing");
  EXPECT_EQ(client->RoomAt(0).Name, std::string(MaxNameChars, 'h'));

  Feed({"rooms 1"});
  for (const char* count : {"-5", "x", "-2147483648", "2147483648", "1e3"}) {
    // A count that cannot be used must not even restart the list: the total of 1 and the single
    // slot stay.
    Feed({"rooms "s + count});
    EXPECT_EQ(client->RoomsTotal, 1) << count;
    EXPECT_FALSE(client->RoomsDone) << count;
    EXPECT_EQ(client->Rooms.size(), 1u) << count;
  }

  // The slots are made as soon as the count arrives, so the count is capped first. Otherwise one
  // line could make the client allocate over two thousand million entries.
  Feed({"rooms 2147483647"});
  EXPECT_EQ(client->RoomsTotal, MaxRooms);
  EXPECT_EQ(client->Rooms.size(), static_cast<size_t>(MaxRooms));
  // Twenty entries more than there are slots, to show that the surplus is not stored past the end.
  for (int32_t i = 0; i < MaxRooms + 20; ++i) link->QueueLine("rl R" + std::to_string(i) + " lobby 4 0 0 0 n");
  client->Poll();
  EXPECT_EQ(client->RoomsGot, MaxRooms);
  EXPECT_TRUE(client->RoomsDone);
  EXPECT_EQ(client->Rooms.size(), static_cast<size_t>(MaxRooms));
}

TEST_F(ClientTest, StartLineOncePerStart) {
  EnterRoom();
  // Belongs to whatever went before the start and must not be played into the new game, so the
  // start below throws it away.
  Feed({"mv 0 1 d 0"});
  // The words are the seed, players, teams, options, skill and seconds. The start also replaces
  // the settings of the lobby and sets the room state to "playing".
  Feed({"start 42 3 0 4 0 90"});
  int32_t seed = 0;
  EXPECT_TRUE(client->HasWork());
  EXPECT_FALSE(client->HasMove()) << "a start empties the move queue";
  ASSERT_TRUE(client->TakeStart(seed));
  EXPECT_EQ(seed, 42);
  // Taking the start uses it up, so one start line cannot set up the game twice.
  EXPECT_FALSE(client->TakeStart(seed));
  EXPECT_EQ(client->Settings.Players, 3);
  EXPECT_EQ(client->Settings.Opts, 4);
  EXPECT_EQ(client->Settings.Skill, 0);
  EXPECT_EQ(client->Settings.Secs, 90);
  EXPECT_EQ(client->RoomState, "playing");
  // A start does not make the game live by itself; that takes the "live" line which ends the
  // replay.
  EXPECT_FALSE(client->Live);

  // The whole 32-bit range is allowed for the seed, so no seed value can serve as a mark for
  // "none".
  Feed({"start -2147483648 2 0 31 1 120"});
  ASSERT_TRUE(client->TakeStart(seed));
  EXPECT_EQ(seed, INT32_MIN);

  // None of these starts a game, and none changes the settings.
  const char* const refused[] = {
      "start q q q q q q",           "start x 4 0 0 1 0",      "start 99999999999 4 0 0 1 0",
      "start 1e3 4 0 0 1 0",         "start 5 1 0 0 1 0",      "start 5 9 0 0 1 0",
      "start 5 4 2 0 1 0",           "start 5 4 0 32 1 0",     "start 5 4 0 0 3 0",
      "start 5 4 0 0 1 -30",         "start 5 4 0 0 1 31",     "start 5 4 0 0 1",  // six words
  };
  for (const char* line : refused) {
    Feed({line});
    EXPECT_FALSE(client->TakeStart(seed)) << line;
    // Players 2 and options 31 come from the last good start above, so any other value here means
    // that a refused line was partly stored.
    EXPECT_EQ(client->Settings.Players, 2) << line;
    EXPECT_EQ(client->Settings.Opts, 31) << line;
  }
}

TEST_F(ClientTest, MoveLines) {
  struct Case {
    std::string line;
    bool queued;
    int32_t seq = 0;
    int32_t seat = 0;
    bool discard = false;
    int32_t card = 0;
    // Tells a missing checksum from one that is 0, since the sum reads 0 in both cases. A checksum
    // that is present but not a 32-bit number spoils the whole line.
    bool hasSum = false;
    int32_t sum = 0;
  } cases[] = {
      {"mv 3 1 d 2 777", true, 3, 1, true, 2, true, 777},
      {"mv 3 1 d 2", true, 3, 1, true, 2, false, 0},
      {"mv 3 1 m 0 1 4 5 1 23 -1", true, 3, 1, false, 0, false, 0},
      {"mv 3 1 m 4 1 4 5 1 23 -1 -99", true, 3, 1, false, 4, true, -99},
      {"mv 0 3 d 4", true, 0, 3, true, 4, false, 0},
      {"mv 3 1 d 7 777", false},
      {"mv 3 1 d -1", false},
      {"mv 3 1 d x", false},
      {"mv 3 1 d", false},
      {"mv 3 1 m 0 1 4 5 1 23", false},
      {"mv 3 1 m 0 1 4 five 1 23 -1", false},
      {"mv 3 1 x 0 1 4 5 1 23 -1", false},
      {"mv -1 1 d 2", false},
      {"mv q 1 d 2", false},
      {"mv 3 -1 d 2", false},
      {"mv 3 4 d 2", false},
      {"mv 3 x d 2", false},
      {"mv 3 1 d 2 zz", false},  // a checksum that is not a number
      {"mv 2147483648 1 d 2", false},
      {"mv 1e3 1 d 2", false},
      {"mv 3 1 m 0 1 4 5 1 23 -1 2147483648", false},
      {"mv 3 1 d 2 777 trailing words", true, 3, 1, true, 2, true, 777},
  };
  EnterRoom();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Feed({c.line});
    // Takes out whatever the line produced, so a move queued by mistake is charged to its own case
    // and not to the next.
    const auto got = TakeAll();
    if (!c.queued) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    const TNetMove& m = got[0];
    EXPECT_EQ(m.Seq, c.seq);
    EXPECT_EQ(m.Seat, c.seat);
    EXPECT_EQ(m.Move.IsDiscard, c.discard);
    EXPECT_EQ(m.Move.CardIdx, c.card);
    EXPECT_EQ(m.HasChecksum, c.hasSum);
    EXPECT_EQ(m.Checksum, c.sum);
  }
}

TEST_F(ClientTest, ReplayEndsWithLive) {
  EnterRoom();
  // All five lines are handled in one Poll before anything is taken. Each move must therefore
  // remember whether it arrived before or after "live".
  Feed({"start 9 4 0 0 1 0", "mv 0 1 d 0", "mv 1 2 d 1", "live 12345", "mv 2 3 d 2"});
  int32_t seed = 0, sum = 0;
  EXPECT_TRUE(client->TakeStart(seed));
  // Asks about the first move in the queue, not about the connection. Live is already true here,
  // yet move 0 came before the "live" line and still counts as replay.
  EXPECT_TRUE(client->NextIsReplay());
  EXPECT_TRUE(client->Live);
  ASSERT_TRUE(client->TakeLive(sum));
  EXPECT_EQ(sum, 12345);
  EXPECT_FALSE(client->TakeLive(sum));
  const auto got = TakeAll();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].Replay);
  EXPECT_TRUE(got[1].Replay);
  EXPECT_FALSE(got[2].Replay);
  EXPECT_FALSE(client->NextIsReplay());
  // Work means a start, a live notice or a move not yet taken, and by now each of these has been
  // taken.
  EXPECT_FALSE(client->HasWork());

  // The checksum may be left out and then reads as 0, whereas one that is present but unreadable
  // makes the line count for nothing.
  Feed({"live"});
  ASSERT_TRUE(client->TakeLive(sum));
  EXPECT_EQ(sum, 0);
  Feed({"live abc", "live 2147483648"});
  EXPECT_FALSE(client->TakeLive(sum));
}

TEST_F(ClientTest, ClockAndTimeoutNotices) {
  // Seats run from 0 to 3 and seconds from 0 to 120, both ends included: "clock 1 120" is taken
  // and "clock 2 121" is not.
  struct Case {
    std::string line;
    bool clock;     // a clock notice results
    bool timeout;   // a time-out notice results
    int32_t seat = 0;
    int32_t seconds = 0;
  } cases[] = {
      {"clock 2 45", true, false, 2, 45},
      {"clock 1 120", true, false, 1, 120},
      {"clock 0 0", true, false, 0, 0},
      {"clock 3 5 extra", true, false, 3, 5},
      {"clock 0 x", false, false},
      {"clock x 10", false, false},
      {"clock 2 -5", false, false},
      {"clock 2 121", false, false},
      {"clock 2147483648 10", false, false},
      {"clock -1 45", false, false},
      {"clock 4 45", false, false},
      {"clock 2", false, false},
      {"timeout 3", false, true, 3},
      {"timeout x", false, false},
      {"timeout 2147483648", false, false},
      {"timeout 4", false, false},
      {"timeout -2147483648", false, false},
      {"timeout", false, false},
  };
  EnterRoom();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Feed({c.line});
    // No case expects -7, so a Take that reports success without filling in its results is caught.
    int32_t seat = -7, seconds = -7;
    EXPECT_EQ(client->TakeClock(seat, seconds), c.clock);
    if (c.clock) {
      EXPECT_EQ(seat, c.seat);
      EXPECT_EQ(seconds, c.seconds);
      EXPECT_FALSE(client->TakeClock(seat, seconds)) << "taken once";
    }
    EXPECT_EQ(client->TakeTimeout(seat), c.timeout);
    if (c.timeout) {
      EXPECT_EQ(seat, c.seat);
      EXPECT_FALSE(client->TakeTimeout(seat));
    }
  }
}

TEST_F(ClientTest, ChatLines) {
  struct Case {
    std::string line;
    bool queued;
    int32_t seat = 0;
    std::string name{};
    std::string text{};
  } cases[] = {
      {"chat 2 Ann good  luck all", true, 2, "Ann", "good  luck all"},
      {"chat -1 Eve hi", true, -1, "Eve", "hi"},
      {"chat 3 Bob hi", true, 3, "Bob", "hi"},
      {"chat x Bob hi", false},
      {"chat 4 Bob hi", false},
      {"chat -2 Bob hi", false},
      {"chat 99 Bob hi", false},
      {"chat 2147483648 Bob hi", false},
      // Nothing that could turn the text around, break its line or show as
      // garbage reaches the screen.
      {"chat 1 A\xE2\x80\xAEnn \xE2\x80\xAE" "evil\xE2\x80\xACok", true, 1, "Ann", "evilok"},
      {"chat 1 Ann one\xE2\x80\xA8two\xE2\x80\xA9three", true, 1, "Ann", "onetwothree"},
      {"chat 1 Ann \xE2\x81\xA6x\xE2\x81\xA9 \xD8\x9C\xE2\x80\x8F.", true, 1, "Ann", "x ."},
      {"chat 1 Ann bad\xC3 \xFF\x80 end", true, 1, "Ann", "bad\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD end"},
      {"chat 1 Ann \xF0\x9F\x8E\xB2 ok", true, 1, "Ann", "\xF0\x9F\x8E\xB2 ok"},
      {"chat 1 " + std::string(60000, 'N') + " hi", true, 1, std::string(MaxNameChars, 'N'), "hi"},
      {"chat 1 Ann " + Repeat("\xC3\xA9", 250), true, 1, "Ann", Repeat("\xC3\xA9", MaxChatChars)},
      {"chat 1 A\x07nn hi\x1b[31m\r\n", true, 1, "Ann", "hi[31m"},
      {"chat 1 Ann \xC2\x9B" "2J ok", true, 1, "Ann", "2J ok"},
      {"chat 1 Ann \xC3\xA9t\xC3\xA9", true, 1, "Ann", "\xC3\xA9t\xC3\xA9"},
      {"chat 1 Ann ", false},
      {"chat 1 Ann \x07\x08", false},
      {"chat 1 Ann", false},
      {"chat 1", false},
  };
  EnterRoom();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Set back to zero for each case, because the line must cause exactly one update even when its
    // chat is refused.
    updates = 0;
    Feed({c.line});
    EXPECT_EQ(updates, 1) << "a chat line always notifies";
    TChatMsg m;
    // Chat that is empty after cleaning is not queued, so "\x07\x08" gives nothing, the same as a
    // line without any text.
    EXPECT_EQ(client->PopChat(m), c.queued);
    if (!c.queued) continue;
    EXPECT_EQ(m.Seat, c.seat);
    EXPECT_EQ(m.Name, c.name);
    EXPECT_EQ(m.Text, c.text);
    EXPECT_FALSE(client->PopChat(m));
  }
}

TEST_F(ClientTest, ChatQueueKeepsTheNewest32) {
  EnterRoom();
  // Forty lines for 32 places: m0 to m7 are pushed out and m8 is the oldest left. The chat queue
  // gives up its oldest line instead of refusing the newest.
  for (int i = 0; i < 40; ++i) link->QueueLine("chat 0 Ann m" + std::to_string(i));
  client->Poll();
  EXPECT_EQ(client->ChatCount(), ChatQueueSize);
  std::vector<std::string> texts;
  TChatMsg m;
  while (client->PopChat(m)) texts.push_back(m.Text);
  ASSERT_EQ(texts.size(), 32u);
  EXPECT_EQ(texts.front(), "m8");
  EXPECT_EQ(texts.back(), "m39");
}

TEST_F(ClientTest, NoticesFromTheServer) {
  // The middle part of the notice when the server names its version. A bare "reload" names none
  // and gives a shorter sentence without this part.
  const std::string thisIs = " of the game, this is " + std::string(GameVersion) + ". Please ";
  struct Case {
    std::string line;
    std::string notice;
  } cases[] = {
      {"reload", "The server runs a different version of the game. Please update."},
      {"reload 0.9.0",
       "The server runs version 0.9.0" + thisIs + "update (reload the page)."},
      {"reload 0.9\x1b[1m", "The server runs version 0.9[1m" + thisIs + "update (reload the page)."},
      {"err   Room  is full  ", "Room  is full"},
      {"err No\x07 such\x1b room\x7f", "No such room"},
      {"err", ""},
      {"err " + std::string(60000, 'e'), std::string(MaxNoticeChars, 'e')},
      {"err two\xE2\x80\xA8lines", "twolines"},
      {"reload " + std::string(5000, '9'),
       "The server runs version " + std::string(MaxWordChars, '9') + thisIs + "update (reload the page)."},
      {"replaced", NoticeReplaced},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EnterRoom();
    Feed({c.line});
    // The text of an error is trimmed at its ends but keeps its inner spaces, and a bare "err"
    // leaves an empty notice.
    EXPECT_EQ(client->Notice, c.notice);
    EXPECT_FALSE(client->Busy);
  }
}

TEST_F(ClientTest, UnknownAndBareLinesChangeNothing) {
  EnterRoom();
  // Command words are compared with their case, so "ROOM" is as unknown as "frobnicate" and does
  // not move the client to room XYZ.
  Feed({"over 2", "frobnicate 1 2", "ROOM XYZ 1 0 t", "rej"});
  EXPECT_EQ(client->Phase, cpInRoom);
  EXPECT_EQ(client->RoomCode, "ABCD");
  EXPECT_EQ(client->Rejects, 1);
  // Each "rej" counts, with or without words after it: the one above and these two make 3.
  Feed({"rej", "rej extra"});
  EXPECT_EQ(client->Rejects, 3);
}

// ------------------------------------------------------------ failures

TEST_F(ClientTest, ConnectionFailureNotices) {
  struct Case {
    const char* name;
    // Decides how far the connection gets, which decides the notice. A failure before "ok" reads
    // as "Could not connect", while one after it is a lost connection whose reason is not shown.
    std::function<void()> before;  // after Connect, before the link fails
    std::string reason;
    std::string notice;
  } cases[] = {
      {"refused while connecting", [] {}, "Connection refused.",
       "Could not connect to the server: Connection refused."},
      {"closed during the handshake", [this] { Open(); }, "Not a server",
       "Could not connect to the server: Not a server"},
      {"reason cleaned", [] {}, "bad\x1b[0m", "Could not connect to the server: bad[0m"},
      {"closed during the handshake without a reason", [this] { Open(); }, "",
       "Could not connect to the server: The server closed the connection."},
      {"server error kept", [this] { Open(); Feed({"err Bad name"}); }, "closed", "Bad name"},
      {"lost while idle", [this] { Open(); Feed({"ok"}); }, "reset", NoticeLost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case afresh: Connect clears the notice that the previous case left behind.
    client->Connect("h", 1, "/ws", false, "Ann", "rooms");
    c.before();
    Drop(c.reason);
    EXPECT_EQ(client->Phase, cpOffline);
    EXPECT_EQ(client->Notice, c.notice);
    EXPECT_FALSE(client->Rejoin);
    // More than three times the longest wait, so a retry that was armed by mistake would fire
    // here.
    client->TickRetry(100000);
    EXPECT_EQ(client->Phase, cpOffline) << "no retry outside a room";
  }
}

TEST_F(ClientTest, VersionMismatchStopsEverything) {
  EnterRoom();
  // The version message has to arrive during a rejoin. At that point retries are active, and the
  // test shows that the message ends them.
  Drop();
  TicksUntilConnect();
  Open();
  Feed({"reload 1.0"});
  Drop("closed");
  EXPECT_EQ(client->Phase, cpOffline);
  EXPECT_TRUE(client->VersionMismatch);
  // The version notice outlives the close that follows it; the reason "closed" does not replace
  // it.
  EXPECT_NE(client->Notice.find("version 1.0"), std::string::npos);
  const int connects = log->Connects;
  client->TickRetry(100000);
  EXPECT_EQ(log->Connects, connects);
}

// ------------------------------------------------------------ reconnects

// Waits of 1, 2, 4, 8, 15 and then 30 s, until ten minutes have been waited.
TEST_F(ClientTest, DroppedRoomIsRetriedWithBackOffForTenMinutes) {
  EnterRoom();
  Drop("gone");
  std::vector<int32_t> waits;
  int64_t total = 0;
  // The client gives up by clearing Rejoin. The limit of 100 just keeps a client that never gave
  // up from looping forever.
  while (client->Rejoin && waits.size() < 100) {
    SCOPED_TRACE(waits.size());
    EXPECT_EQ(client->Phase, cpOffline);
    EXPECT_TRUE(client->Notice.empty());
    EXPECT_TRUE(client->Dropped);
    EXPECT_EQ(client->RetryIndex, static_cast<int32_t>(waits.size()) + 1) << "the try to come";
    EXPECT_EQ(client->RetrySecs() * 1000, client->RetryWait) << "a whole number of seconds to count down";
    waits.push_back(TicksUntilConnect());
    total += waits.back();
    EXPECT_EQ(client->Phase, cpConnecting);
    EXPECT_EQ(client->RetrySecs(), 0) << "while the try is under way";
    // A try that fails while connecting arms the next and longer wait, or ends the retries once
    // the ten minutes are used up.
    Drop("refused");
  }
  std::vector<int32_t> expected = {1000, 2000, 4000, 8000, 15000};
  // The first five waits add up to 30 s. Nineteen more of 30 s add 570 s, which makes 24 waits and
  // exactly 600 s.
  expected.resize(24, 30000);
  EXPECT_EQ(waits, expected);
  EXPECT_EQ(total, 600000);
  EXPECT_EQ(client->Phase, cpOffline);
  EXPECT_EQ(client->Notice, NoticeUnreachable);
  EXPECT_TRUE(client->Dropped);
  const int connects = log->Connects;
  // Amounts to 1000 s of ticks, far beyond any wait, so a countdown still running would show.
  for (int i = 0; i < 20000; ++i) client->TickRetry(50);
  EXPECT_EQ(log->Connects, connects) << "given up";

  // Try again: at once, with the token, and the back-off starts afresh.
  ASSERT_TRUE(client->TryAgain());
  // Giving up cleared Rejoin but kept the room's code and token, which is what lets TryAgain
  // connect at once and ask for the same seat.
  EXPECT_EQ(log->Connects, connects + 1);
  EXPECT_TRUE(client->Notice.empty());
  Open();
  Feed({"ok"});
  EXPECT_EQ(link->Sent.back(), "join ABCD tok-1");
  // The link drops after the "ok" but before a room line. Reaching the server does not reset the
  // count, so the attempt made by TryAgain counts as the first and the next wait is 2000 ms, not
  // 1000.
  Drop();
  EXPECT_EQ(TicksUntilConnect(), 2000) << "the second try of a fresh back-off";
  EXPECT_FALSE(client->TryAgain()) << "not while tries are under way";
}

TEST_F(ClientTest, RetryRejoinsWithTheTokenAndResetsTheCount) {
  EnterRoom();
  Drop();
  EXPECT_EQ(TicksUntilConnect(), 1000);
  Drop();
  EXPECT_EQ(TicksUntilConnect(), 2000);
  // Empties the list so that it holds the lines of the successful reconnect alone: the hello and
  // then the join.
  link->Sent.clear();
  Open();
  Feed({"ok"});
  EXPECT_EQ(link->Sent,
            (std::vector<std::string>{"hello 4 " + std::string(GameVersion) + " Ann", "join ABCD tok-1"}));
  Feed({"room ABCD 1 1 tok-1", "lobby 4 0 0 1 0 0 playing _ +Ann _ _ 0", "start 3 4 0 0 1 0"});
  // Being back in the room resets the count, which the drop further down confirms by waiting 1000
  // ms again and not 4000.
  EXPECT_EQ(client->RetryIndex, 0);
  EXPECT_TRUE(client->Dropped) << "until the game has been replayed";
  Feed({"live 0"});
  EXPECT_FALSE(client->Dropped);
  Drop();
  EXPECT_EQ(TicksUntilConnect(), 1000);

  // One big step is as good as many small ones; a negative one does nothing.
  Drop();
  client->TickRetry(-100000);
  EXPECT_EQ(client->Phase, cpOffline);
  // The pending wait is 2000 ms, so 5000 is enough. Had the negative step been added to the
  // countdown, this one would not have reached its end.
  client->TickRetry(5000);
  EXPECT_EQ(client->Phase, cpConnecting);
}

TEST_F(ClientTest, WatcherRejoinsByWatching) {
  // A watcher has no seat to claim and the token in the line is not kept, so coming back uses
  // "watch" with the code alone.
  EnterRoom("room ABCD -1 0 ignored");
  Drop();
  TicksUntilConnect();
  Open();
  Feed({"ok"});
  EXPECT_EQ(link->Sent.back(), "watch ABCD");
}

TEST_F(ClientTest, RefusedRejoinForgetsTheRoom) {
  EnterRoom();
  Drop();
  TicksUntilConnect();
  Open();
  // The "ok" makes the client send its join, and the error is taken as the answer to it. The room
  // is then forgotten, since trying again with the same token would be refused again.
  Feed({"ok", "err No such room"});
  EXPECT_TRUE(client->Refused);
  EXPECT_FALSE(client->TryAgain()) << "no seat to go back to";
  EXPECT_FALSE(client->Rejoin);
  EXPECT_TRUE(client->RoomCode.empty());
  EXPECT_TRUE(client->Token.empty());
  EXPECT_EQ(client->Notice, "No such room");
  // The close after a refusal neither arms a retry nor covers the server's reason with a notice
  // about the lost connection.
  Drop();
  EXPECT_EQ(client->Phase, cpOffline);
  EXPECT_EQ(client->Notice, "No such room");
  const int connects = log->Connects;
  client->TickRetry(100000);
  EXPECT_EQ(log->Connects, connects);

  // An error inside the room is only a notice.
  EnterRoom();
  // The same kind of line as the refusal above, but no rejoin is pending now, so code, token and
  // Rejoin stay.
  Feed({"err Only the host can start"});
  EXPECT_TRUE(client->Rejoin);
  EXPECT_EQ(client->RoomCode, "ABCD");
}

TEST_F(ClientTest, ForceRejoinDropsStaleWork) {
  EnterRoom();
  // Leaves a start, a live notice and two moves untaken. After the rejoin the server replays the
  // game from its start, so work from the old connection would be applied twice if it stayed.
  Feed({"start 3 4 0 0 1 0", "mv 0 1 d 0", "live 5", "mv 1 2 d 0"});
  ASSERT_TRUE(client->HasWork());
  const int closes = log->Closes;
  updates = 0;
  client->ForceRejoin();
  // The link is closed by the client itself here, and one update tells the window.
  EXPECT_EQ(log->Closes, closes + 1);
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(client->Phase, cpOffline);
  EXPECT_TRUE(client->Rejoin);
  EXPECT_FALSE(client->Live);
  EXPECT_FALSE(client->HasWork());
  int32_t v = 0;
  EXPECT_FALSE(client->TakeStart(v));
  EXPECT_FALSE(client->TakeLive(v));
  // The forced rejoin uses its own fixed delay instead of the back-off. The helper counts in steps
  // of 50 ms, so the two are equal only while the delay is a multiple of 50.
  EXPECT_EQ(TicksUntilConnect(), ForcedRetryDelay);
  EXPECT_EQ(client->Phase, cpConnecting);

  // Without a room there is nothing to rejoin.
  client->Disconnect();
  const int connects = log->Connects;
  client->ForceRejoin();
  client->TickRetry(100000);
  EXPECT_EQ(log->Connects, connects);
  EXPECT_FALSE(client->Rejoin);
}

TEST_F(ClientTest, LeavingAndReconnectingClearTheRoom) {
  EnterRoom();
  // One line for each thing that can wait to be taken: a start, a move, a chat line, a clock and a
  // time-out. Leaving must empty them all, or they would turn up in the next room.
  Feed({"start 3 4 0 0 1 0", "mv 0 1 d 0", "chat 1 Ann hi", "clock 1 30", "timeout 2"});
  client->LeaveRoom();
  EXPECT_FALSE(client->HasWork());
  EXPECT_EQ(client->ChatCount(), 0);
  int32_t a = 0, b = 0;
  EXPECT_FALSE(client->TakeClock(a, b));
  EXPECT_FALSE(client->TakeTimeout(a));

  EnterRoom();
  Feed({"mv 0 1 d 0", "chat 1 Ann hi", "lobby 4 1 3 0 30 1 playing +A +B +C +D 5"});
  client->Notice = "kept";
  // Connects elsewhere without leaving first, so Connect itself has to clear what belonged to the
  // old room.
  client->Connect("other", 1, "/ws", false, "Ann", "quick");
  EXPECT_EQ(client->Phase, cpConnecting);
  EXPECT_TRUE(client->Notice.empty());
  EXPECT_TRUE(client->RoomCode.empty());
  EXPECT_FALSE(client->Rejoin);
  EXPECT_FALSE(client->HasMove());
  EXPECT_EQ(client->ChatCount(), 0);
  EXPECT_EQ(client->RoomState, "lobby");
  EXPECT_EQ(client->Watchers, 0);
  EXPECT_EQ(client->Settings.Opts, 3) << "room settings keep their last values";
}

// ------------------------------------------------------------ move queue

TEST_F(ClientTest, MoveQueueResetsWhenEmptiedAndIsBounded) {
  EnterRoom();
  // A thousand moves pass through in ten rounds. Space is reused each time the queue runs empty,
  // so the capacity stays near one round's hundred instead of growing with the game.
  for (int round = 0; round < 10; ++round) {
    for (int i = 0; i < 100; ++i) link->QueueLine("mv " + std::to_string(i) + " 1 d 0");
    client->Poll();
    const auto got = TakeAll();
    ASSERT_EQ(got.size(), 100u);
    EXPECT_EQ(got.front().Seq, 0);
    EXPECT_EQ(got.back().Seq, 99);
  }
  EXPECT_LE(client->MoveQueueCapacity(), 128);

  // Ten moves more than the queue may hold. Neither the number of moves nor the capacity may pass
  // MaxQueuedMoves, however many the server sends.
  for (int i = 0; i < MaxQueuedMoves + 10; ++i) link->QueueLine("mv " + std::to_string(i) + " 0 d 1");
  client->Poll();
  EXPECT_EQ(client->QueuedMoves(), MaxQueuedMoves);
  EXPECT_EQ(client->MoveQueueCapacity(), MaxQueuedMoves);
  TNetMove m;
  ASSERT_TRUE(client->TakeMove(m));
  Feed({"mv 99999 0 d 1"});  // the space of the move taken is reused
  EXPECT_EQ(client->QueuedMoves(), MaxQueuedMoves);
  EXPECT_EQ(client->MoveQueueCapacity(), MaxQueuedMoves);
  int32_t last = -1;
  while (client->TakeMove(m)) last = m.Seq;
  // The move added after the queue had been full comes out last, so reusing space keeps the order.
  EXPECT_EQ(last, 99999);
}

// ------------------------------------------------------------ server text

TEST(ServerText, CleanedToValidShowableUtf8AndCut) {
  // U+FFFD in UTF-8, put in place of bytes that are not valid. A sequence that begins correctly
  // but is cut short gives one, while overlong forms, surrogates and values past the range give
  // one for each byte.
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string In;
    // Counts characters of the result, not bytes of the input: two of "\xC3\xA9" are four bytes
    // and fit a limit of 2.
    size_t Max;
    std::string Out;
  } cases[] = {
      {"plain text", 100, "plain text"},
      {"\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x8E\xB2", 100, "\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x8E\xB2"},
      {"a\tb\nc\x7f\x1b", 100, "abc"},
      {"\xC2\x85" "c1\xC2\x9F", 100, "c1"},                              // C1 controls
      {"\xE2\x80\x8E\xE2\x80\x8Fx\xD8\x9C", 100, "x"},                // directional marks
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAEy", 100, "y"},  // embeddings, overrides
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9z", 100, "z"},  // isolates
      {"1\xE2\x80\xA8" "2\xE2\x80\xA9" "3", 100, "123"},              // line and paragraph separators
      {"\x80", 100, fffd},                                             // a lone continuation byte
      {"\xC3", 100, fffd},                                             // cut short at the end
      {"\xE4\xB8x", 100, fffd + "x"},                                  // cut short before a letter
      {"\xC0\xAF", 100, fffd + fffd},                                  // overlong
      {"\xE0\x80\xAF", 100, fffd + fffd + fffd},                       // overlong
      {"\xED\xA0\x80", 100, fffd + fffd + fffd},                       // a surrogate
      {"\xF4\x90\x80\x80", 100, fffd + fffd + fffd + fffd},            // past U+10FFFF
      {"\xF5\xFF", 100, fffd + fffd},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},          // cut in characters, not bytes
      {"\x01\x02" "abc", 2, "ab"},                                        // removed ones do not count
      {"abc", 0, ""},
  };
  // PrintToString shows control and invalid bytes as escapes, so a failing case can be recognised
  // in the output.
  for (const auto& c : cases) EXPECT_EQ(CleanServerText(c.In, c.Max), c.Out) << testing::PrintToString(c.In);
}

// A chat line of characters that draw nothing is as good as an empty one;
// one with anything that shows is kept whole.
TEST(ServerText, VisibleOrNot) {
  const struct {
    std::string In;
    // One visible character is enough. The blank braille cell U+2800 does not count, but its
    // neighbour U+2801, which has a dot, does.
    bool Visible;
  } cases[] = {
      {"", false},
      {" \t", false},
      {"\xE2\x80\x8B\xEF\xBB\xBF", false},              // zero-width space, byte order mark
      {"\xC2\xA0\xE3\x80\x80\xE2\x80\xAF", false},     // no-break, ideographic, narrow spaces
      {"\xE2\x80\x8C\xE2\x80\x8D\xE2\x81\xA0", false},  // joiners, word joiner
      {"\xC2\xAD\xCD\x8F\xEF\xB8\x8F", false},          // soft hyphen, grapheme joiner, selector
      {"\xE3\x85\xA4\xEF\xBE\xA0\xE2\xA0\x80", false},  // Hangul fillers, blank braille
      {"\xF3\xA0\x80\x81\xF3\xA0\x84\x80", false},      // a tag, a supplementary selector
      {"a", true},
      {"\xE2\x80\x8Bx\xE2\x80\x8B", true},
      {"\xE2\xA0\x81", true},  // a braille dot
      {"\xEF\xBF\xBD", true},  // the replacement character
      {"\xF0\x9F\x8E\xB2", true},
  };
  for (const auto& c : cases) EXPECT_EQ(HasVisibleText(c.In), c.Visible) << testing::PrintToString(c.In);
}

// ------------------------------------------------------------ wire moves

TEST(WireMove, SplitWords) {
  EXPECT_EQ(SplitWords("  a  b c "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(SplitWords("   ").empty());
  std::string many;
  // Builds 25 words, "0" to "24". Splitting stops after MaxWords, so "19" is the last one kept,
  // and asking for word 25 gives an empty string instead of reading past the end.
  for (int i = 0; i < 25; ++i) many += std::to_string(i) + " ";
  const auto w = SplitWords(many);
  ASSERT_EQ(w.size(), MaxWords);
  EXPECT_EQ(w.back(), "19");
  EXPECT_EQ(WordAt(w, 25), "");
}

TEST(WireMove, ParseWire) {
  struct Case {
    std::string line;
    // The index of the word where the move begins, because server lines carry other words before
    // it: in "mv 3 1 d 2" the move starts at word 3.
    size_t start;
    bool ok;
    // Parsing checks the form of a move and not whether it can be played, so seven negative
    // numbers pass and the extra 8 is ignored. A discard's slot, however, must be from 0 to 4
    // already here.
    TWireMove w;
  } cases[] = {
      {"d 0", 0, true, WireDiscard(0)},
      {"x y d 4", 2, true, WireDiscard(4)},
      {"m 1 5 4 0 1 30 9", 0, true, {false, 1, 5, 4, 0, 1, 30, 9}},
      {"m -1 -2 -3 -4 -5 -6 -7 8", 0, true, {false, -1, -2, -3, -4, -5, -6, -7}},
      {"d 5", 0, false, {}},
      {"d -1", 0, false, {}},
      {"d", 0, false, {}},
      {"d +", 0, false, {}},
      {"m 1 5 4 0 1 30", 0, false, {}},
      {"m 1 5 4 0 1 30 9x", 0, false, {}},
      {"m 1 5 4 0 1 30 99999999999", 0, false, {}},
      {"M 1 5 4 0 1 30 9", 0, false, {}},
      {"d 0", 1, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TWireMove w;
    // A value left over from earlier use, which parsing must overwrite and not mix into the
    // result.
    w.CardIdx = 123;
    ASSERT_EQ(ParseWire(SplitWords(c.line), c.start, w), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(WireText(w), WireText(c.w));
    EXPECT_EQ(w.IsDiscard, c.w.IsDiscard);
  }
}

// A fresh four-player game whose first seat can move.
std::unique_ptr<TDravGame> PlayableGame(TMoveList& legal) {
  // Seeds are tried in order from 1, so each run finds the same game. At least two legal moves are
  // asked for, and `legal` is left holding those of the game returned.
  for (int32_t seed = 1;; ++seed) {
    auto g = std::make_unique<TDravGame>();
    g->NewGame(4, false, {}, seed);
    g->LegalMoves(g->Turn(), legal);
    if (!g->Await() && legal.Count >= 2) return g;
  }
}

TEST(WireMove, OnlyLegalMovesArePlayed) {
  TMoveList legal;
  auto g = PlayableGame(legal);
  for (const TMove& m : legal) {
    TMove found;
    ASSERT_TRUE(FindWireMove(*g, WireFromMove(m), found)) << MoveText(m);
    EXPECT_TRUE(SameMove(found, m));
    EXPECT_EQ(found.Rank, m.Rank) << "the rank comes from the hand";
  }

  const TMove m = legal[legal.Count - 1];
  TDravGame direct;
  // Copied before any wire move is tried. Playing the move directly on the copy gives the checksum
  // that the wire path must arrive at.
  direct.Assign(*g);
  direct.PlayMove(m);

  const TWireMove good = WireFromMove(m);
  // Six copies of a legal move, each then spoilt in a single field, so no field can be left out of
  // the comparison unnoticed.
  std::vector<TWireMove> bad(6, good);
  bad[0].CardIdx = 5;
  bad[1].Kind = 42;
  bad[2].Marble = 16;
  bad[3].Steps += 20;
  bad[4].ToIndex = -1;
  bad[5].Other = 99;
  const int32_t before = g->Checksum();
  for (const TWireMove& w : bad) {
    TMove found;
    EXPECT_FALSE(FindWireMove(*g, w, found)) << WireText(w);
    EXPECT_FALSE(ApplyWireMove(*g, w)) << WireText(w);
    // A refused move must leave the game exactly as it was; the games of the other players have
    // not moved either, and the checksums must go on matching.
    EXPECT_EQ(g->Checksum(), before);
  }
  EXPECT_FALSE(ApplyWireMove(*g, WireDiscard(0))) << "no discard is awaited";
  EXPECT_EQ(g->Checksum(), before);

  ASSERT_TRUE(ApplyWireMove(*g, good));
  EXPECT_EQ(g->Checksum(), direct.Checksum());
}

TEST(WireMove, DiscardsOnlyFromTheHandWhenAwaited) {
  TMoveList legal;
  auto base = PlayableGame(legal);
  TGameBuilder(*base).Await(true);  // as after a ten: the seat must discard
  const int32_t hand = base->HandCount(base->Turn());
  // Makes the slots 0 to 4 valid, so the 5 and 6 tried below lie just outside the hand.
  ASSERT_EQ(hand, 5);
  TMove found;
  EXPECT_FALSE(FindWireMove(*base, WireFromMove(legal[0]), found)) << "moves wait for the discard";
  for (int32_t slot : {-1, 0, 4, 5, 6}) {
    SCOPED_TRACE(slot);
    TDravGame g;
    // Each slot gets its own copy, because a discard that succeeds changes the hand for the ones
    // after it.
    g.Assign(*base);
    TWireMove w = WireDiscard(slot);
    const bool inHand = slot >= 0 && slot < hand;
    EXPECT_EQ(ApplyWireMove(g, w), inHand);
    // The checksum changes exactly when the discard is accepted, so a refusal that still altered
    // the game would fail here.
    EXPECT_EQ(g.Checksum() != base->Checksum(), inHand);
  }
  // Await is still on, so the discard below is refused because the game is over. Await is then
  // switched off to show that ordinary moves are refused for the same reason.
  TGameBuilder(*base).Over(true);
  EXPECT_FALSE(ApplyWireMove(*base, WireDiscard(0)));
  TGameBuilder(*base).Await(false);
  EXPECT_FALSE(FindWireMove(*base, WireFromMove(legal[0]), found));
  EXPECT_FALSE(ApplyWireMove(*base, WireFromMove(legal[0])));
}

// ------------------------------------------------------------ rejoin file

class RejoinFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied into a string, since the pointer from getenv may not survive the setenv below.
    if (old) FOld = old;
    // Must be a writable array, because mkdtemp replaces the X's in place with the name it chose.
    char tmpl[] = "/tmp/vaskel-rejoin-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    FDir = tmpl;
    setenv("XDG_CONFIG_HOME", FDir.c_str(), 1);
  }
  void TearDown() override {
    // A variable that was not set before is removed again instead of being left empty, so later
    // tests in this process find the environment as it was.
    if (FOld)
      setenv("XDG_CONFIG_HOME", FOld->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(FDir);
  }
  std::string FDir;
  std::optional<std::string> FOld;
};

TEST_F(RejoinFileTest, WrittenReadAndCleared) {
  EXPECT_EQ(RejoinFilePath(), FDir + "/vaskel/online.ini");
  // A missing file is no error and simply reads as no room to go back to.
  EXPECT_TRUE(LoadRejoinFile().Code.empty());

  ASSERT_TRUE(SaveRejoinFile("ABCD", "tok-1"));
  std::string text;
  ASSERT_TRUE(ReadFileText(RejoinFilePath(), text));
  EXPECT_EQ(text, "[rejoin]\ncode=ABCD\ntoken=tok-1\n");
  struct stat st {};
  ASSERT_EQ(stat(RejoinFilePath().c_str(), &st), 0);
  // The token is what gives a player the seat back, so the file may be read and written by its
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  TRejoinData d = LoadRejoinFile();
  EXPECT_EQ(d.Code, "ABCD");
  EXPECT_EQ(d.Token, "tok-1");

  ASSERT_TRUE(SaveRejoinFile("EFGH", "t2"));  // replaces the old one whole
  d = LoadRejoinFile();
  EXPECT_EQ(d.Code, "EFGH");
  EXPECT_EQ(d.Token, "t2");

  ClearRejoinFile();
  EXPECT_FALSE(FileExistsAt(RejoinFilePath()));
  EXPECT_TRUE(LoadRejoinFile().Code.empty());
}

TEST_F(RejoinFileTest, OnlyValidRoomWordsGoInOrComeOut) {
  // Words that would not survive the file are refused before anything is written. The token
  // "t\nk", for one, would put a line of its own into the file.
  for (const auto& [code, token] : std::vector<std::pair<std::string, std::string>>{
           {"ABCD", ""}, {"", "tok"}, {"AB CD", "tok"}, {"ABCD", "t\nk"},
           {std::string(65, 'A'), "tok"}}) {
    EXPECT_FALSE(SaveRejoinFile(code, token)) << code << "/" << token;
    EXPECT_FALSE(FileExistsAt(RejoinFilePath()));
  }
  for (const std::string& text :
       {"[rejoin]\ncode=ABCD\n"s, "[rejoin]\ncode=AB CD\ntoken=tok\n"s,
        "[rejoin]\ncode=ABCD\ntoken=tok;x\n"s, "[other]\ncode=ABCD\ntoken=tok\n"s,
        // valid, but a file too large to be ours
        "[rejoin]\ncode=ABCD\ntoken=tok\n"s + std::string(MaxTextFileBytes, ';')}) {
    ASSERT_TRUE(WriteFileText(RejoinFilePath(), text));
    const TRejoinData d = LoadRejoinFile();
    // Code and token stand or fall together: "code=ABCD" without a token gives an empty code too,
    // as neither is of use alone to a player.
    EXPECT_TRUE(d.Code.empty()) << text.substr(0, 60);
    EXPECT_TRUE(d.Token.empty()) << text.substr(0, 60);
  }
}

}  // namespace
