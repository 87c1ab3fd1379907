// The game server's logic, with a clock of the test's own and a fake
// transport: the requests and their answers, rooms and seats, host hand-over,
// rejoining, moves, clocks, away grace, chat, limits; and whole games played
// through the program's own online client talking to the logic in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AddressKey.h"
#include "DravWire.h"
#include "ServerBot.h"
#include "ServerTestKit.h"

namespace {

using TLines = std::vector<std::string>;

// The word at index i of a line.
std::string WordOf(const std::string& line, size_t i) {
  // Words are split at single spaces and counted from 0, so two spaces in a row give an empty word
  // and an index past the end gives "". For the last word the second find returns npos, and substr
  // then cuts the count down to what is left. In "room ABCDEF 0 1 tok", index 4 steps over four
  // spaces and yields "tok".
  size_t start = 0;
  for (size_t k = 0; k < i; ++k) {
    start = line.find(' ', start);
    if (start == std::string::npos) return "";
    ++start;
  }
  return line.substr(start, line.find(' ', start) - start);
}

// Searching backwards from position 0 can match at the very start and nowhere else, so the rest of
// the line is not scanned. An empty prefix matches every line, which Once relies on when its
// caller passes "".
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// A rig with one room made by Ann: its code and Ann's connection and token.
struct TRoomRig : TServerRig {
  // The answer to create is a room line followed by a lobby line. The words of the room line are
  // the code, the seat, the host flag and the seat's token, so the token is word 4. The count is
  // checked with EXPECT because gtest's ASSERT macros return from the function and cannot be used
  // in a constructor.
  explicit TRoomRig(TServerSettings s = Defaults()) : TServerRig(s) {
    Ann = Hello("Ann");
    const TLines got = Say(Ann, "create");
    EXPECT_EQ(got.size(), 2u);
    Code = WordOf(got[0], 1);
    AnnToken = WordOf(got[0], 4);
  }
  // Another person joins the room; their lines so far are taken.
  TConnId Join(const std::string& name) {
    // The address is built from LastId so that people who join do not all share one address and
    // its limits. Say takes the lines of the person joining and of nobody else: the lobby line
    // sent to those already in the room stays queued, so tests call Out.Take for them before they
    // compare the next answer.
    const TConnId id = Hello(name, "10.0.1." + std::to_string(LastId));
    Say(id, "join " + Code);
    return id;
  }
  TConnId Ann = 0;
  // The code finds the room and the token proves the claim to seat 0 when Ann comes back on
  // another connection. The token is good for as long as she holds the seat; leaving the room
  // makes it void.
  std::string Code;
  std::string AnnToken;
};

// ------------------------------------------------------------ hello

TEST(ServerHello, OnlyTheRightHelloOpensTheConversation) {
  const std::string v = GameVersion;
  // A first line has one of three outcomes. "ping" is passed over in silence, other requests get
  // an error and the connection stays open, and a hello with the wrong protocol number, game
  // version or spacing gets "reload" and is closed. The space after the version is required even
  // when the name is empty: with it the hello is accepted, without it the client is told to
  // reload.
  const struct {
    std::string Line;
    TLines Answer;
    bool Closed;
  } cases[] = {
      {"ping", {}, false},
      {"create", {"err Say hello first."}, false},
      {"hellothere", {"err Say hello first."}, false},
      {"hello 4 " + v + " Ann", {"ok"}, false},
      {"hello 4 " + v + " ", {"ok"}, false},
      {"hello 3 " + v + " Ann", {"reload " + v}, true},
      {"hello 4 " + v + ".1 Ann", {"reload " + v}, true},
      {"hello 4 " + v, {"reload " + v}, true},
      {"hello  4 " + v + " Ann", {"reload " + v}, true},
      {"hello", {"reload " + v}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    TServerRig rig;
    // The connection is opened by hand instead of through rig.Hello, because the line under test
    // has to be the first one the server hears from it.
    ASSERT_TRUE(rig.Server.Open(1, "10.0.0.1"));
    rig.Server.Line(1, c.Line);
    EXPECT_EQ(rig.Out.Take(1), c.Answer);
    EXPECT_EQ(rig.Out.Closes.contains(1), c.Closed);
    if (c.Closed) {
      EXPECT_EQ(rig.Out.Closes[1], ccPolicy);
    }
  }
}

TEST(ServerHello, NamesAreCleanedAndASecondHelloIsRefused) {
  // ASCII letters stay while spaces, signs and non-ASCII bytes go; if nothing is left, the name
  // becomes "Player". Long names are cut at 14 characters: the 21 letters from A to u end at n.
  const struct {
    std::string Said;
    std::string Kept;
  } cases[] = {
      {"Ann", "Ann"},
      {"A-n n!\xC3\xA9", "Ann"},
      {"", "Player"},
      {"!!!", "Player"},
      {"Abcdefghijklmnopqrstu", "Abcdefghijklmn"},
  };
  for (const auto& c : cases) {
    TServerRig rig;
    const TConnId id = rig.Hello(c.Said);
    const TLines got = rig.Say(id, "create");
    ASSERT_EQ(got.size(), 2u);
    // Word 8 of the lobby line is seat 0: the word "lobby", six settings and the room's state come
    // before it. The plus sign marks a connected person and is not part of the name.
    EXPECT_EQ(WordOf(got[1], 8), "+" + c.Kept) << c.Said;
    EXPECT_EQ(rig.Say(id, "hello 4 " + std::string(GameVersion) + " Bob"), TLines{"err The server does not understand that."});
  }
}

// ------------------------------------------------------------ rooms and seats

TEST(ServerRooms, CreateJoinAndWatch) {
  TRoomRig rig;
  EXPECT_EQ(rig.Code.size(), 6u);
  EXPECT_EQ(rig.Code.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ"), std::string::npos) << rig.Code;
  EXPECT_EQ(rig.AnnToken.size(), 32u);
  EXPECT_EQ(rig.AnnToken.find_first_not_of("0123456789abcdef"), std::string::npos);

  const TConnId bob = rig.Hello("Bob", "10.0.0.2");
  std::string lower = rig.Code;
  // Adding 32 turns an ASCII capital into its small letter, which works here because the code was
  // just checked to hold capitals alone. The room line still answers with the code in capitals, so
  // typing it in lower case makes no difference.
  for (char& ch : lower) ch = static_cast<char>(ch + 32);
  const TLines joined = rig.Say(bob, "join " + lower);
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_TRUE(StartsWith(joined[0], "room " + rig.Code + " 1 0 ")) << joined[0];
  EXPECT_NE(WordOf(joined[0], 4), rig.AnnToken);
  // The lobby line gives players, teams, rules mask, computer level, seconds per turn and the
  // public flag, then the state, the four seats, the number of watchers and the host's seat. A
  // seat shows + for a connected person, ~ for one who is away, _ when it is open and # when it is
  // not used with this number of players.
  EXPECT_EQ(joined[1], "lobby 4 0 0 1 0 0 lobby +Ann +Bob _ _ 0 0");
  EXPECT_EQ(rig.Out.Take(rig.Ann), TLines{joined[1]});

  const TConnId eve = rig.Hello("Eve", "10.0.0.3");
  // A watcher gets seat -1, no host flag and "-" in place of a token, so there is no seat to
  // reclaim later. Watching also raises the watcher count in the lobby line from 0 to 1.
  EXPECT_EQ(rig.Say(eve, "watch " + rig.Code),
            (TLines{"room " + rig.Code + " -1 0 -", "lobby 4 0 0 1 0 0 lobby +Ann +Bob _ _ 1 0"}));
  for (const char* req : {"seat 2", "config 4 0 0 1 0 1", "start"})
    EXPECT_EQ(rig.Say(eve, req), TLines{"err Watchers cannot do that."}) << req;

  // A token changes which error is given: the room in the last row exists and has free seats, yet
  // an unknown token is refused instead of being treated as a plain join.
  const struct {
    std::string Line;
    std::string Err;
  } refused[] = {
      {"join QQQQ", "There is no room with that code."},
      {"watch QQQQ", "There is no room with that code."},
      {"join " + rig.Code + " 00000000000000000000000000000000", "Your seat in that room is no longer there."},
  };
  const TConnId cid = rig.Hello("Cid", "10.0.0.4");
  for (const auto& r : refused) EXPECT_EQ(rig.Say(cid, r.Line), TLines{"err " + r.Err}) << r.Line;
  // Cid and Dan take the last two of the four seats, so Fay finds none free. Dan, now seated,
  // shows that a connection must leave its room before it can create another.
  rig.Say(cid, "join " + rig.Code);
  const TConnId dan = rig.Join("Dan");
  EXPECT_EQ(rig.Say(rig.Hello("Fay"), "join " + rig.Code), TLines{"err That room has no free seat."});
  EXPECT_EQ(rig.Say(dan, "create"), TLines{"err You are already in a room."});
}

TEST(ServerRooms, QuickAndTheRoomList) {
  TServerRig rig;
  const TConnId ann = rig.Hello("Ann");
  const TLines made = rig.Say(ann, "quick");
  ASSERT_EQ(made.size(), 2u);
  const std::string first = WordOf(made[0], 1);
  EXPECT_EQ(made[1], "lobby 4 0 0 1 0 1 lobby +Ann _ _ _ 0 0") << "a quick room is public";
  // A private room is never listed nor joined by quick.
  rig.Say(rig.Hello("Pat"), "create");
  const TConnId bob = rig.Hello("Bob");
  // Quick looks for an open public room before it makes one. Pat's private room is newer and has
  // free seats too, so landing in the first room on seat 1 shows that private rooms are passed
  // over.
  EXPECT_TRUE(StartsWith(rig.Say(bob, "quick")[0], "room " + first + " 1 0 "));

  // There are 56 public rooms in the end: the quick room at index 0 and those of H0 to H54 at 1 to
  // 55. Each host has an address of its own because creating is limited per address. The list
  // stops at 50, newest first, so it runs from index 55 down to index 6, which is H5's room.
  std::vector<std::string> codes = {first};
  for (int i = 0; i < 55; ++i) {
    const TConnId id = rig.Hello("H" + std::to_string(i), "10.1.0." + std::to_string(i));
    const TLines got = rig.Say(id, "create");
    codes.push_back(WordOf(got[0], 1));
    rig.Say(id, "config 3 0 5 0 30 1");
  }
  const TLines list = rig.Say(bob, "rooms");
  ASSERT_EQ(list.size(), 51u);
  EXPECT_EQ(list[0], "rooms 50");
  EXPECT_EQ(list[1], "rl " + codes.back() + " lobby 3 1 30 0 H54") << "newest first";
  EXPECT_EQ(list[50], "rl " + codes[6] + " lobby 3 1 30 0 H5");
}

TEST(ServerRooms, SeatsMoveOnlyInTheLobbyToFreeActiveSeats) {
  TRoomRig rig;
  const TConnId bob = rig.Join("Bob");
  rig.Out.Take(rig.Ann);
  // A move is answered with a new room line before the lobby line, since the client learns its own
  // seat from the room line and not from the names in the lobby.
  const TLines moved = rig.Say(bob, "seat 3");
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_TRUE(StartsWith(moved[0], "room " + rig.Code + " 3 0 "));
  EXPECT_EQ(moved[1], "lobby 4 0 0 1 0 0 lobby +Ann _ _ +Bob 0 0");
  // A person's own seat counts as taken too: "seat 3" is refused for Bob, who is sitting there.
  // Seat 4 and -1 are out of range and x is not a number, yet all of them get the same answer.
  for (const char* bad : {"seat 0", "seat 3", "seat 4", "seat -1", "seat x"})
    EXPECT_EQ(rig.Say(bob, bad), TLines{"err That seat is not free."}) << bad;
  rig.Say(rig.Ann, "config 2 0 0 1 0 0");
  // Ann's change to two players has moved Bob to seat 2 and queued lines for him. They are taken
  // here so that the next answer holds his own refusal and nothing else.
  rig.Out.Take(bob);
  EXPECT_EQ(rig.Say(bob, "seat 1"), TLines{"err That seat is not free."}) << "seat 1 is not used by two";
}

TEST(ServerRooms, ConfigTakesExactValuesAndMovesPeopleOrRefuses) {
  TRoomRig rig;
  const TConnId bob = rig.Join("Bob");
  rig.Say(bob, "seat 3");
  rig.Out.Take(rig.Ann);
  // Each row breaks a rule: 1 or 5 players, teams with three players, a teams value of 2, a rules
  // mask outside 0 to 31, computer level 3, a turn time of 45 seconds, a public flag of 2. The
  // last two show that numbers must be written plainly, without a plus sign or trailing
  // characters.
  const char* const impossible[] = {
      "config 1 0 0 1 0 0", "config 5 0 0 1 0 0", "config 3 1 0 1 0 0", "config 4 2 0 1 0 0",
      "config 4 0 32 1 0 0", "config 4 0 -1 1 0 0", "config 4 0 0 3 0 0", "config 4 0 0 1 45 0",
      "config 4 0 0 1 0 2",  "config 4 0 0 1 +30 0", "config 4 0 0 1 030 0x",
  };
  for (const char* line : impossible)
    EXPECT_EQ(rig.Say(rig.Ann, line), TLines{"err Those room settings are not possible."}) << line;
  // The line itself is a valid one, so the refusal comes from who sends it and not from what it
  // asks for.
  EXPECT_EQ(rig.Say(bob, "config 4 0 0 1 0 0"), TLines{"err Only the host can do that."});

  // Three players leave seat 2 out; Bob on seat 3 stays.
  EXPECT_EQ(rig.Say(rig.Ann, "config 3 0 31 0 120 1"), TLines{"lobby 3 0 31 0 120 1 lobby +Ann _ # +Bob 0 0"});
  // Two players keep seats 0 and 2: Bob moves from 3 to 2 and is told his seat.
  rig.Say(rig.Ann, "config 2 0 0 1 0 0");
  const TLines bobs = rig.Out.Take(bob);
  // Bob has one lobby line from the change to three players, where he kept his seat, and then a
  // room line and a lobby line from the change to two. The room line comes before the lobby line
  // that shows him on seat 2.
  ASSERT_EQ(bobs.size(), 3u);
  EXPECT_TRUE(StartsWith(bobs[1], "room " + rig.Code + " 2 0 ")) << bobs[1];
  EXPECT_EQ(bobs[2], "lobby 2 0 0 1 0 0 lobby +Ann # +Bob # 0 0");

  rig.Say(rig.Ann, "config 4 0 0 1 0 0");
  // Cid takes seat 1, the lowest free one, so three people are seated and two seats cannot hold
  // them. The refused config must leave the room as it was; the lobby line after the next config
  // shows everybody still in place.
  rig.Join("Cid");
  rig.Out.Take(rig.Ann);
  EXPECT_EQ(rig.Say(rig.Ann, "config 2 0 0 1 0 0"),
            TLines{"err There are not enough seats for everybody with fewer players."});
  // Expert computers, for clients that offer them.
  EXPECT_EQ(rig.Say(rig.Ann, "config 4 0 0 2 0 0"), TLines{"lobby 4 0 0 2 0 0 lobby +Ann +Cid +Bob _ 0 0"});
}

TEST(ServerRooms, HostHandOverAndClosingTheLastRoom) {
  TRoomRig rig;
  const TConnId bob = rig.Join("Bob");
  const TConnId cid = rig.Join("Cid");
  rig.Say(cid, "seat 3");
  rig.Out.Take(bob);
  // Leaving frees the seat at once and passes the host role on in the same step. Bob gets a room
  // line with the host flag set and then the lobby, where seat 0 is open and the host's seat is 1.
  rig.Say(rig.Ann, "leave");
  const TLines bobs = rig.Out.Take(bob);
  ASSERT_EQ(bobs.size(), 2u);
  EXPECT_TRUE(StartsWith(bobs[0], "room " + rig.Code + " 1 1 ")) << "Bob, lowest seat, is host now";
  EXPECT_EQ(bobs[1], "lobby 4 0 0 1 0 0 lobby _ +Bob _ +Cid 0 1");
  EXPECT_EQ(rig.Say(rig.Ann, "join " + rig.Code + " " + rig.AnnToken),
            TLines{"err Your seat in that room is no longer there."})
      << "the token of a person who left is void";

  // An away host keeps the role until the grace has passed, then a
  // connected person gets it; the host does not get it back.
  rig.Server.Closed(bob);
  rig.Out.Take(cid);
  // The two steps pin the grace to the millisecond: one short of it Cid hears nothing, and at the
  // limit the role passes to seat 3. Bob keeps his seat, shown as ~Bob, because the grace decides
  // about the role and not about the place.
  rig.Advance(rig.Settings.AwayGraceMs - 1);
  EXPECT_TRUE(rig.Out.Take(cid).empty());
  rig.Advance(1);
  const TLines cids = rig.Out.Take(cid);
  ASSERT_EQ(cids.size(), 2u);
  EXPECT_TRUE(StartsWith(cids[0], "room " + rig.Code + " 3 1 "));
  EXPECT_EQ(cids[1], "lobby 4 0 0 1 0 0 lobby _ ~Bob _ +Cid 0 3");

  rig.Say(cid, "leave");
  EXPECT_EQ(rig.Server.Stats().Rooms, 1) << "Bob is away but still seated";
  const TConnId dan = rig.Hello("Dan");
  EXPECT_TRUE(StartsWith(rig.Say(dan, "join " + rig.Code)[0], "room " + rig.Code + " 0 0 "))
      << "an away person keeps the host role while nobody else is there";
  rig.Say(dan, "leave");
  rig.Advance(rig.Settings.RoomIdleMs);
  EXPECT_EQ(rig.Server.Stats().Rooms, 0) << "a room nobody is connected to goes after a day";

  TRoomRig other;
  other.Say(other.Ann, "leave");
  EXPECT_EQ(other.Server.Stats().Rooms, 0) << "the last person leaving closes the room";
}

TEST(ServerRooms, RejoinReplacesTheOlderConnection) {
  TRoomRig rig;
  // The token leads back to seat 0 with the host flag and the same token, so a client can use it
  // again after the next drop. A new connection can do this while the old one is still open, as
  // after a page reload that the server has not noticed yet.
  const TConnId again = rig.Hello("Annie");
  const TLines got = rig.Say(again, "join " + rig.Code + " " + rig.AnnToken);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "room " + rig.Code + " 0 1 " + rig.AnnToken);
  EXPECT_EQ(got[1], "lobby 4 0 0 1 0 0 lobby +Annie _ _ _ 0 0") << "the seat takes the new hello's name";
  EXPECT_EQ(rig.Out.Take(rig.Ann), TLines{"replaced"});
  EXPECT_FALSE(rig.Out.Closes.contains(rig.Ann)) << "the old window stays connected, detached";
  EXPECT_EQ(rig.Say(rig.Ann, "start"), TLines{"err You are not in a room."});
  // Detached means that the old connection is outside any room, so it can make one of its own
  // without saying hello again.
  EXPECT_TRUE(StartsWith(rig.Say(rig.Ann, "create")[0], "room "));
}

// ------------------------------------------------------------ the game

TEST(ServerGame, StartAndMovesKeepEveryoneInStep) {
  TServerSettings s = TServerRig::Defaults();
  s.RequestBudget = 1000000;  // a whole game at one instant of the clock
  TRoomRig rig(s);
  rig.Say(rig.Ann, "config 2 0 31 1 0 0");
  const TConnId bob = rig.Join("Bob");
  const TConnId eve = rig.Hello("Eve");
  rig.Say(eve, "watch " + rig.Code);
  rig.Out.Take(rig.Ann);
  rig.Out.Take(bob);
  EXPECT_EQ(rig.Say(bob, "start"), TLines{"err Only the host can do that."});
  const TLines started = rig.Say(rig.Ann, "start");
  rig.Out.Take(bob);
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(WordOf(started[0], 0), "start");
  // "start " is six characters long, so searching from position 6 finds the space behind the seed.
  // What follows are the settings of the game: players, teams, rules mask, computer level and
  // seconds.
  EXPECT_EQ(started[0].substr(started[0].find(' ', 6)), " 2 0 31 1 0");
  const int32_t seed = std::stoi(WordOf(started[0], 1));
  EXPECT_GE(seed, 1);
  EXPECT_LE(seed, 2000000000);
  // The test deals the same game from the seed in the start line, as a client does. Equal
  // checksums in the "live" line show that both sides hold the same position before the first
  // move, which the comparisons in the loop below depend on.
  TDravGame game;
  game.NewGame(2, false, TOptRules::FromMask(31), seed);
  game.ClearEvents();
  EXPECT_EQ(started[1], "live " + std::to_string(game.Checksum()));
  EXPECT_EQ(started[2], "lobby 2 0 31 1 0 0 playing +Ann # +Bob # 1 0");
  EXPECT_EQ(rig.Out.Take(eve), started);
  EXPECT_EQ(rig.Say(rig.Ann, "start"), TLines{"err That can only be done before the game starts."});
  EXPECT_EQ(rig.Say(rig.Ann, "rematch"), TLines{"err A new game can only follow a finished one."});

  // Every answer is a move both seats and the watcher see, with the checksum
  // of the position after it, until someone wins.
  for (int32_t seq = 0; !game.Over() && seq < 2000; ++seq) {
    const TConnId who = game.Turn() == 0 ? rig.Ann : bob;
    const TConnId other = who == rig.Ann ? bob : rig.Ann;
    TRng rng;
    // Seeding from the move number makes each choice depend on the position and the number alone,
    // so the same deal is played out in the same way every time.
    RngSeed(rng, seq);
    const TWireMove w = game.Await() ? WireDiscard(ChooseDiscard(game, rng)) : WireFromMove(ChooseMove(game, rng, skNormal));
    // Two bad requests come before each good one: the right move from the wrong seat, and the
    // right seat with a number one too high. Neither may change the server's game, or the good
    // move with the same sequence number would be refused or its checksum would differ.
    EXPECT_EQ(rig.Say(other, "mv " + std::to_string(seq) + " " + WireText(w)), TLines{"rej"}) << "out of turn";
    EXPECT_EQ(rig.Say(who, "mv " + std::to_string(seq + 1) + " " + WireText(w)), TLines{"rej"}) << "out of sequence";
    // The seat is noted before the move is applied, because applying it can pass the turn on, and
    // the answer names the seat that moved.
    const int32_t turn = game.Turn();
    ASSERT_TRUE(ApplyWireMove(game, w));
    game.ClearEvents();
    const TLines got = rig.Say(who, "mv " + std::to_string(seq) + " " + WireText(w));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "mv " + std::to_string(seq) + " " + std::to_string(turn) + " " + WireText(w) + " " +
                          std::to_string(game.Checksum()));
    EXPECT_EQ(rig.Out.Take(other), got);
    EXPECT_EQ(rig.Out.Take(eve), got);
  }
  ASSERT_TRUE(game.Over());
  EXPECT_EQ(rig.Say(rig.Ann, "rematch").size(), 3u) << "start, live, lobby";
}

TEST(ServerGame, MalformedAndIllegalMovesAreRejected) {
  TRoomRig rig;
  rig.Say(rig.Ann, "config 2 0 0 1 0 0");
  const TConnId bob = rig.Join("Bob");
  const TLines started = rig.Say(rig.Ann, "start");
  rig.Out.Take(bob);
  TDravGame game;
  game.NewGame(2, false, TOptRules{}, std::stoi(WordOf(started[0], 1)));
  const TConnId who = game.Turn() == 0 ? rig.Ann : bob;
  const TLines rejected[] = {{"rej"}};
  // These rows cover numbers out of range, six or eight numbers where a move takes seven, an
  // unknown kind of move, doubled or trailing spaces, an over-long or negative sequence number and
  // a plus sign. A line beginning with mv is answered with "rej" and not with an err line, so a
  // client can tell a refused move from other errors.
  for (const std::string& line : std::vector<std::string>{"mv 0 d 9", "mv 0 m 0 0 0 0 0 0", "mv 0 m 9 9 9 9 9 9 9", "mv 0 x 1",
                                 "mv  0 d 0", "mv 0 d 0 ", "mv 00000000000 d 0", "mv x d 0", "mv 0 m 0 1 2 3 4 5 6 7",
                                 "mv 0 d +0", "mv -1 d 0", "mv"}) {
    EXPECT_EQ(rig.Say(who, line), rejected[0]) << line;
  }
  // A discard is legal only when the game awaits one.
  if (!game.Await()) {
    EXPECT_EQ(rig.Say(who, "mv 0 d 0"), rejected[0]);
  }
  const TConnId eve = rig.Hello("Eve");
  rig.Say(eve, "watch " + rig.Code);
  EXPECT_EQ(rig.Say(eve, "mv 0 d 0"), rejected[0]) << "a watcher has no seat";
  EXPECT_EQ(rig.Say(rig.Hello("Zed"), "mv 0 d 0"), rejected[0]) << "outside a room";
}

TEST(ServerGame, TakingOverAnOpenSeatMidGameReplaysTheGame) {
  TRoomRig rig;
  rig.Say(rig.Ann, "config 2 0 0 1 0 0");
  rig.Say(rig.Ann, "start");
  rig.Advance(rig.Settings.PaceMs * 40);  // the computer on seat 2 plays along
  const TLines seen = rig.Out.Take(rig.Ann);
  const TConnId bob = rig.Hello("Bob");
  const TLines got = rig.Say(bob, "join " + rig.Code);
  // Whoever enters during a game gets the room line, the lobby, the original start line, each move
  // so far and then "live". With no moves that makes four lines. The moves therefore begin at
  // index 3 and "live" stands right behind the last of them.
  ASSERT_GE(got.size(), 4u);
  EXPECT_TRUE(StartsWith(got[0], "room " + rig.Code + " 2 0 "));
  EXPECT_EQ(got[1], "lobby 2 0 0 1 0 0 playing +Ann # +Bob # 0 0");
  EXPECT_TRUE(StartsWith(got[2], "start "));
  // The replay holds every move Ann has seen, numbered from 0, then live.
  size_t moves = 0;
  // StartsWith yields a bool, so each matching line adds 1. Lines of other kinds that Ann received
  // are left out of the count.
  for (const std::string& l : seen) moves += StartsWith(l, "mv ");
  EXPECT_GT(moves, 0u);
  for (size_t i = 0; i < moves; ++i) EXPECT_TRUE(StartsWith(got[3 + i], "mv " + std::to_string(i) + " ")) << got[3 + i];
  EXPECT_TRUE(StartsWith(got[3 + moves], "live "));
}

// A room of four in the state asked for: Ann (host) on seat 0, Bob on 1,
// computers on 2 and 3, Eve watching. Turns of 30 clock seconds of 1 ms each
// let the computer play the persons' turns too, so a game ends on its own.
struct TStateRig : TRoomRig {
  // "playing" stops right after the start with no time passed, so the game stands at its first
  // turn. "over" moves the clock on by one pace at a time until Eve has been told of the end,
  // within a bound of 20000 steps. The queues are emptied last, so that a test sees nothing but
  // the answers to its own requests.
  explicit TStateRig(const std::string& state) : TRoomRig(Fast()) {
    Say(Ann, "config 4 0 0 1 30 0");
    Bob = Join("Bob");
    Eve = Hello("Eve");
    Say(Eve, "watch " + Code);
    if (state != "lobby") Say(Ann, "start");
    for (int i = 0; state == "over" && i < 20000 && !Ended(); ++i) Advance(Settings.PaceMs);
    for (TConnId id : {Ann, Bob, Eve}) Out.Take(id);
  }
  // A turn of 30 clock seconds lasts 30 ms here and a computer's move takes 5 ms. The large budget
  // keeps the request limit out of tests that are about the room's states.
  static TServerSettings Fast() {
    TServerSettings s = Defaults();
    s.ClockSecondMs = 1;
    s.PaceMs = 5;
    s.RequestBudget = 1000000;
    return s;
  }
  // This looks through Eve's queue without taking anything from it, so it can be asked after every
  // step. Once the constructor has emptied the queues it no longer tells whether the game is over.
  bool Ended() {
    for (const std::string& l : Out.Lines[Eve])
      if (StartsWith(l, "over ")) return true;
    return false;
  }
  TConnId Bob = 0, Eve = 0;
};

// Between two games the room is as before the first: the host changes
// settings and starts, persons move; only a running game refuses.
TEST(ServerRooms, SeatsSettingsAndStartBetweenGames) {
  const std::string notNow = "err That can only be done before the game starts.";
  // Each row gives the state, the person, the request and the answer expected. Over a finished
  // game a change of seat leaves the state at "over", while a config puts the room back to
  // "lobby". CODE stands for the room's code, which is not known until the rig has made the room.
  const struct {
    std::string State, Who, Line;
    TLines Answer;  // whole lines, or a line's first words ending in a space
  } cases[] = {
      {"lobby", "Ann", "start", {"start ", "live ", "lobby 4 0 0 1 30 0 playing +Ann +Bob _ _ 1 0"}},
      {"lobby", "Ann", "rematch", {"err A new game can only follow a finished one."}},
      {"lobby", "Bob", "seat 3", {"room CODE 3 0 ", "lobby 4 0 0 1 30 0 lobby +Ann _ _ +Bob 1 0"}},
      {"playing", "Ann", "start", {notNow}},
      {"playing", "Ann", "rematch", {"err A new game can only follow a finished one."}},
      {"playing", "Ann", "config 2 0 0 1 0 0", {notNow}},
      {"playing", "Bob", "seat 3", {notNow}},
      {"over", "Ann", "start", {"start ", "live ", "lobby 4 0 0 1 30 0 playing +Ann +Bob _ _ 1 0"}},
      {"over", "Ann", "rematch", {"start ", "live ", "lobby 4 0 0 1 30 0 playing +Ann +Bob _ _ 1 0"}},
      {"over", "Bob", "seat 3", {"room CODE 3 0 ", "lobby 4 0 0 1 30 0 over +Ann _ _ +Bob 1 0"}},
      {"over", "Ann", "config 2 0 31 1 60 0", {"lobby 2 0 31 1 60 0 lobby +Ann # +Bob # 1 0"}},
      {"over", "Bob", "start", {"err Only the host can do that."}},
      {"over", "Bob", "config 4 0 0 1 0 0", {"err Only the host can do that."}},
      {"over", "Eve", "seat 2", {"err Watchers cannot do that."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.State + ", " + c.Who + ": " + c.Line);
    // Each row gets a room of its own, because many of the requests change the state that the next
    // row would start from.
    TStateRig rig(c.State);
    const TConnId who = c.Who == "Ann" ? rig.Ann : c.Who == "Bob" ? rig.Bob : rig.Eve;
    TLines got = rig.Say(who, c.Line);
    // A game begins with a clock when a person moves first.
    if (got.size() == c.Answer.size() + 1 && got.back().starts_with("clock ")) got.pop_back();
    ASSERT_EQ(got.size(), c.Answer.size()) << testing::PrintToString(got);
    for (size_t i = 0; i < got.size(); ++i) {
      std::string want = c.Answer[i];
      if (const size_t at = want.find("CODE"); at != std::string::npos) want.replace(at, 4, rig.Code);
      // An expected text that ends in a space is compared as a beginning, for lines whose rest is
      // random, such as a seed, a checksum or a token. Any other text has to match the whole line.
      if (want.ends_with(" "))
        EXPECT_TRUE(StartsWith(got[i], want)) << got[i];
      else
        EXPECT_EQ(got[i], want);
    }
  }
}

// A person who left a finished game leaves an open seat, which the next game
// gives to a computer; a config after a game puts the finished one away, so
// that nobody entering is shown it with settings it was not played with.
TEST(ServerRooms, TheNextGameLeavesOutThoseWhoLeft) {
  TStateRig rig("over");
  rig.Say(rig.Bob, "leave");
  EXPECT_EQ(rig.Out.Take(rig.Ann), TLines{"lobby 4 0 0 1 30 0 over +Ann _ _ _ 1 0"});
  const TLines started = rig.Say(rig.Ann, "start");
  // The number of lines is not fixed, since a clock line may follow when a person moves first. The
  // lobby line is the third in either case, after start and live.
  ASSERT_GE(started.size(), 3u);
  EXPECT_EQ(started[2], "lobby 4 0 0 1 30 0 playing +Ann _ _ _ 1 0");

  TStateRig again("over");
  again.Say(again.Ann, "config 2 0 0 1 0 0");
  const TLines entered = again.Say(again.Hello("Cid"), "watch " + again.Code);
  EXPECT_EQ(entered.size(), 2u) << "room and lobby, no replay: " << testing::PrintToString(entered);
}

// ------------------------------------------------------------ time

TEST(ServerTime, ComputerSeatsMoveAtTheirPace) {
  TRoomRig r2;
  r2.Say(r2.Ann, "config 2 0 0 1 0 0");
  const TLines started = r2.Say(r2.Ann, "start");
  TDravGame game;
  game.NewGame(2, false, TOptRules{}, std::stoi(WordOf(started[0], 1)));
  // The seed decides who begins, so the test works out the first turn from its own copy of the
  // deal and checks one of two things: that an untimed person is waited for, or that the computer
  // moves when its pace is up.
  if (game.Turn() == 0) {
    // Ann first: nothing happens without her, however long it takes.
    r2.Advance(3600 * 1000);
    EXPECT_TRUE(r2.Out.Take(r2.Ann).empty());
    return;
  }
  // The computer must keep still for one millisecond less than its pace and move on the next. The
  // line then shows sequence number 0 and seat 2, the other seat in use when two play.
  r2.Advance(r2.Settings.PaceMs - 1);
  EXPECT_TRUE(r2.Out.Take(r2.Ann).empty());
  r2.Advance(1);
  const TLines got = r2.Out.Take(r2.Ann);
  ASSERT_FALSE(got.empty());
  EXPECT_TRUE(StartsWith(got[0], "mv 0 2 ")) << got[0];
}

TEST(ServerTime, TurnClockRunsOutIntoATimeoutAndAComputerMove) {
  TServerSettings s = TServerRig::Defaults();
  s.ClockSecondMs = 10;
  TRoomRig rig(s);
  rig.Say(rig.Ann, "config 2 0 0 1 30 0");
  const TConnId bob = rig.Join("Bob");
  rig.Out.Take(rig.Ann);
  const TLines started = rig.Say(rig.Ann, "start");
  // With a turn time set, a fourth line follows start, live and lobby: the clock, with the seat on
  // turn and its seconds. Both seats are held by persons here, so it comes whoever begins.
  ASSERT_EQ(started.size(), 4u);
  TDravGame game;
  game.NewGame(2, false, TOptRules{}, std::stoi(WordOf(started[0], 1)));
  EXPECT_EQ(started[3], "clock " + std::to_string(game.Turn()) + " 30");
  rig.Out.Take(bob);
  const TConnId onTurn = game.Turn() == 0 ? rig.Ann : bob;

  // A watcher arriving mid-turn learns the time left, rounded up.
  rig.Advance(95);
  const TConnId eve = rig.Hello("Eve");
  const TLines watched = rig.Say(eve, "watch " + rig.Code);
  EXPECT_EQ(watched.back(), "clock " + std::to_string(game.Turn()) + " 21");
  rig.Out.Take(onTurn);  // the watcher count changed

  // Together with the 95 ms above this makes 299 ms, the last moment at which nothing may happen.
  // The next millisecond completes the 300, and the timeout line comes before the move that the
  // computer makes for the person.
  rig.Advance(300 - 95 - 1);
  EXPECT_TRUE(rig.Out.Take(onTurn).empty());
  rig.Advance(1);
  const TLines got = rig.Out.Take(onTurn);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], "timeout " + std::to_string(game.Turn()));
  EXPECT_TRUE(StartsWith(got[1], "mv 0 " + std::to_string(game.Turn()) + " "));
  // The next person on turn gets a fresh clock at once.
  EXPECT_TRUE(StartsWith(got.back(), "clock ")) << got.back();
}

TEST(ServerTime, AnAwayPersonsTurnWaitsForTheGraceOnce) {
  TRoomRig rig;
  rig.Say(rig.Ann, "config 2 0 0 1 0 0");
  const TConnId bob = rig.Join("Bob");
  const TLines started = rig.Say(rig.Ann, "start");
  TDravGame game;
  game.NewGame(2, false, TOptRules{}, std::stoi(WordOf(started[0], 1)));
  const TConnId away = game.Turn() == 0 ? rig.Ann : bob;
  const TConnId stays = away == bob ? rig.Ann : bob;
  // The room has no turn clock, so what ends the wait is the away grace, counted from this close.
  // The lobby line that tells the other person about it is taken before the silence is checked.
  rig.Server.Closed(away);
  rig.Out.Take(stays);
  rig.Advance(rig.Settings.AwayGraceMs - 1);
  EXPECT_TRUE(rig.Out.Take(stays).empty());
  rig.Advance(1);
  const TLines got = rig.Out.Take(stays);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], "timeout " + std::to_string(game.Turn()));
  EXPECT_TRUE(StartsWith(got[1], "mv 0 ")) << got[1];
  // Later turns of the same away period go at the computer's pace, unnoticed:
  // the present person leaves too, so that the computer plays every seat.
  rig.Say(stays, "leave");
  const TConnId eve = rig.Hello("Eve");
  // Say takes the replay that Eve gets on entering, so the counts below cover moves made from here
  // on. More than 20 moves within 40 paces and not one timeout show that the grace was waited for
  // once and is not started again on each later turn of the away person.
  rig.Say(eve, "watch " + rig.Code);
  rig.Advance(rig.Settings.PaceMs * 40);
  const TLines later = rig.Out.Take(eve);
  EXPECT_GT(std::count_if(later.begin(), later.end(), [](const std::string& l) { return StartsWith(l, "mv "); }), 20);
  EXPECT_EQ(std::count_if(later.begin(), later.end(), [](const std::string& l) { return StartsWith(l, "timeout"); }), 0);
}

TEST(ServerTime, IdleConnectionsAreClosed) {
  TRoomRig rig;
  const TConnId talker = rig.Hello("Tom");
  // The ping halfway starts Tom's idle time again. At the end Ann has been silent for IdleMs and a
  // second more, Tom for half of it and a second. Her connection is closed with ccNormal, unlike
  // the ccPolicy used where a limit or a rule was broken.
  rig.Advance(rig.Settings.IdleMs / 2);
  rig.Say(talker, "ping");
  rig.Advance(rig.Settings.IdleMs / 2 + 1000);
  EXPECT_EQ(rig.Out.Closes[rig.Ann], ccNormal);
  EXPECT_FALSE(rig.Out.Closes.contains(talker));
}

// ------------------------------------------------------------ chat and limits

TEST(ServerChat, LinesAreCleanedAndRateLimited) {
  TRoomRig rig;
  const TConnId eve = rig.Hello("Eve");
  rig.Say(eve, "watch " + rig.Code);
  rig.Out.Take(rig.Ann);
  // Spaces at both ends are cut while double spaces inside stay. Characters that show nothing are
  // removed, and the text is cut at 200 characters. A line with nothing left is dropped without an
  // answer, and it does not count towards the chat limit, which the count further down depends on.
  const struct {
    std::string Said;
    TLines Heard;  // by Ann
  } cases[] = {
      {"say  hello  there ", {"chat 0 Ann hello  there"}},
      {"say \x7f\xE2\x80\xAEmid\xC2\x85", {"chat 0 Ann mid"}},
      {"say " + std::string(300, 'x'), {"chat 0 Ann " + std::string(200, 'x')}},
      {"say    ", {}},
      {"say \xE2\x80\x8B \xEF\xBB\xBF\xE2\xA0\x80", {}},  // nothing that shows: not counted either
  };
  for (const auto& c : cases) {
    rig.Server.Line(rig.Ann, c.Said);
    EXPECT_EQ(rig.Out.Take(rig.Ann), c.Heard) << c.Said;
    EXPECT_EQ(rig.Out.Take(eve), c.Heard);
  }
  // A watcher may chat and is shown with seat -1. Eve's line does not use up any of Ann's
  // allowance.
  rig.Say(eve, "say hi");
  EXPECT_EQ(rig.Out.Take(rig.Ann), TLines{"chat -1 Eve hi"});
  // Three counted so far for Ann: two more pass, the sixth within 10 s not.
  EXPECT_EQ(rig.Say(rig.Ann, "say 4").size(), 1u);
  EXPECT_EQ(rig.Say(rig.Ann, "say 5").size(), 1u);
  EXPECT_EQ(rig.Say(rig.Ann, "say 6"), TLines{"err You are sending messages too fast."});
  rig.Advance(rig.Settings.ChatWindowMs);
  EXPECT_EQ(rig.Say(rig.Ann, "say 7"), TLines{"chat 0 Ann 7"});
  EXPECT_EQ(rig.Say(rig.Hello("Zed"), "say hi"), TLines{"err You are not in a room."});
}

TEST(ServerLimits, ConnectionsCreatesRoomsAndWatchers) {
  // The limits are set low so that each can be reached in a few steps. They apply to different
  // things: connections and creates to an address, rooms to the whole server, watchers to one
  // room.
  TServerSettings s = TServerRig::Defaults();
  s.ConnsPerAddr = 3;
  s.CreatesPerHour = 2;
  s.MaxRooms = 3;
  s.MaxWatchers = 1;
  TServerRig rig(s);
  for (TConnId id = 101; id <= 103; ++id) EXPECT_TRUE(rig.Server.Open(id, "10.9.9.9"));
  EXPECT_FALSE(rig.Server.Open(104, "10.9.9.9"));
  EXPECT_EQ(rig.Out.Take(104), TLines{"err Too many connections from your address."});
  EXPECT_EQ(rig.Out.Closes[104], ccPolicy);
  rig.Server.Closed(101);
  EXPECT_TRUE(rig.Server.Open(105, "10.9.9.9")) << "a closed connection frees its place";

  const TConnId a = rig.Hello("A", "10.0.0.1");
  std::string code = WordOf(rig.Say(a, "create")[0], 1);
  // Leaving closes the room but does not give back the create: the third within the hour is
  // refused although no room is open. Quick is refused as well, because with no public room to
  // enter it would have to make one.
  rig.Say(a, "leave");
  rig.Say(a, "create");
  rig.Say(a, "leave");
  EXPECT_EQ(rig.Say(a, "create"), TLines{"err You are making rooms too fast. Please try again later."});
  EXPECT_EQ(rig.Say(a, "quick"), TLines{"err You are making rooms too fast. Please try again later."});
  for (int minute = 0; minute < 60; ++minute) {  // an hour, talking now and then so as not to idle
    rig.Advance(60 * 1000);
    rig.Say(a, "ping");
  }
  const TLines made = rig.Say(a, "create");
  ASSERT_EQ(made.size(), 2u);
  code = WordOf(made[0], 1);
  // The rooms of A, B and C reach the limit of three. Each comes from an address of its own, so
  // D's refusal is due to the full server and not to the limit on creates.
  rig.Say(rig.Hello("B", "10.0.0.2"), "create");
  rig.Say(rig.Hello("C", "10.0.0.3"), "create");
  EXPECT_EQ(rig.Say(rig.Hello("D", "10.0.0.4"), "create"), TLines{"err The server is full. Please try again later."});

  rig.Say(rig.Hello("W", "10.0.0.5"), "watch " + code);
  EXPECT_EQ(rig.Say(rig.Hello("X", "10.0.0.6"), "watch " + code), TLines{"err That room has too many watchers."});
}

TEST(ServerLimits, UnknownAndMalformedRequests) {
  TRoomRig rig;
  // Requests are matched strictly: the exact word, the exact number of arguments, single spaces
  // and nothing before or after. Each line comes from a new connection, so an earlier one cannot
  // affect its answer.
  for (const char* line : {"frobnicate", "create now", "rooms 5", "join", "join A B C", "seat", "config 4 0 0 1 0",
                           "start please", "", " ", "leave ", " create", "join  ABCD"})
    EXPECT_EQ(rig.Say(rig.Hello("Q"), line), TLines{"err The server does not understand that."}) << line;
  const TConnId out = rig.Hello("Out");
  EXPECT_TRUE(rig.Say(out, "leave").empty()) << "leave outside a room is ignored";
  EXPECT_TRUE(rig.Say(out, "ping").empty());
}

// ------------------------------------------------------------ limits per address

TEST(ServerAddresses, TheKeyOfAnAddress) {
  // IPv4 addresses stand for themselves, also when written as IPv4-mapped IPv6: in ::FFFF:a00:1
  // the groups a00 and 1 are 10.0 and 0.1. Other IPv6 addresses are cut to their first four
  // groups, without brackets or zone, since one subscriber usually has a whole /64. Text that is
  // no address is kept as it is, up to 64 characters.
  const struct {
    std::string Address, Key;
  } cases[] = {
      {"10.0.0.1", "10.0.0.1"},
      {"::ffff:10.0.0.1", "10.0.0.1"},
      {"::FFFF:a00:1", "10.0.0.1"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:DB8:1:2::ffff", "2001:db8:1:2::/64"},
      {"[2001:db8:0:0:1::]", "2001:db8::/64"},
      {"fe80::1%eth0", "fe80::/64"},
      {"::1", "::/64"},
      {"2001:db8::ffff:10.0.0.1", "2001:db8::/64"},
      {"", ""},
      {"unix socket", "unix socket"},
      {std::string(100, 'x'), std::string(64, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(AddressKey(c.Address), c.Key) << c.Address;
}

TEST(ServerAddresses, ConnectionsAreCountedPerKey) {
  TServerSettings s = TServerRig::Defaults();
  s.ConnsPerAddr = 2;
  TServerRig rig(s);
  // With two places per key, 1 and 2 fill one /64 and 3 is turned away, while 4 comes from the
  // neighbouring /64. Closing 1 makes room for 5, whose brackets do not change its key. 6 and 7
  // share one IPv4 key, so 8 is refused. That leaves 2, 4, 5, 6 and 7 connected, the five counted
  // at the end.
  const struct {
    TConnId Id;
    std::string From;
    bool Open;  // false: closed instead
    bool Admitted;
  } steps[] = {
      {1, "2001:db8:1:2::a", true, true},   {2, "2001:db8:1:2:ffff::1", true, true},
      {3, "2001:db8:1:2::b", true, false},  {4, "2001:db8:1:3::a", true, true},
      {1, "", false, false},                {5, "[2001:db8:1:2::c]", true, true},
      {6, "10.1.1.1", true, true},          {7, "::ffff:10.1.1.1", true, true},
      {8, "10.1.1.1", true, false},
  };
  for (const auto& st : steps) {
    if (!st.Open) {
      rig.Server.Closed(st.Id);
      continue;
    }
    EXPECT_EQ(rig.Server.Open(st.Id, st.From), st.Admitted) << st.Id << " from " << st.From;
    EXPECT_EQ(rig.Out.Closes.contains(st.Id), !st.Admitted) << st.Id;
  }
  EXPECT_EQ(rig.Out.Take(3), TLines{"err Too many connections from your address."});
  EXPECT_EQ(rig.Server.Stats().Connections, 5);
}

// One round of an attack that reconnects: a fresh connection from the
// address does its part against the room and drops. It counts what got
// through: rooms made, wrong codes answered truthfully, chat lines heard,
// rooms entered.
using TAttackRound = std::function<int32_t(TServerRig&, const std::string& code, const std::string& from, int32_t round)>;

// Rounds has to be large enough to use up the whole allowance, because the test expects exactly
// Through in total and then nothing from one further round.
struct TAttack {
  std::string Name;
  TAttackRound Round;
  int32_t Rounds;   // from each address
  int32_t Through;  // what gets through from one address, with the defaults
  int64_t Renewed;  // after this long, more gets through again
};

int32_t Starting(const TLines& lines, const std::string& prefix) {
  return static_cast<int32_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return StartsWith(l, prefix); }));
}

// Asks one line of a fresh connection and drops it.
int32_t Once(TServerRig& rig, const std::string& from, const std::string& line, const std::string& through) {
  // Each call is a whole visit: connect, say hello, ask, drop. A count kept with the connection
  // would start again each time, so what still holds across calls must be kept with the address.
  // Callers that do not need the result pass an empty prefix.
  const TConnId id = rig.Hello("Mal", from);
  const int32_t got = Starting(rig.Say(id, line), through);
  rig.Server.Closed(id);
  return got;
}

// Watches the room and says five lines as the name.
int32_t Chatter(TServerRig& rig, const std::string& code, const std::string& from, const std::string& name) {
  const TConnId id = rig.Hello(name, from);
  rig.Say(id, "watch " + code);
  int32_t heard = 0;
  // Only the echo of the person's own line counts, recognised by seat -1 and the name. If the
  // address has been refused entry to the room, the lines are answered with errors and the count
  // stays 0.
  for (int32_t i = 0; i < 5; ++i) heard += Starting(rig.Say(id, "say hi"), "chat -1 " + name + " hi");
  rig.Server.Closed(id);
  return heard;
}

// The expected numbers are taken from the default settings and not written out, so they follow
// when a default is changed. The rounds are fixed numbers, though, and a much larger default could
// need more of them.
std::vector<TAttack> Attacks() {
  const TServerSettings d;
  // A sixth letter from A to T is added per round, which makes a well-formed code. What counts is
  // the truthful "There is no room": once the address is locked out the answer is a different one
  // and tells nothing about the code.
  const std::string wrong = "QQQQQ";
  return {
      {"create, drop", [](TServerRig& rig, const std::string&, const std::string& from, int32_t) {
         return Once(rig, from, "create", "room ");
       }, 30, d.CreatesPerHour, 3600 * 1000},
      {"join a guessed code, drop", [wrong](TServerRig& rig, const std::string&, const std::string& from, int32_t r) {
         return Once(rig, from, "join " + wrong + char('A' + r % 20), "err There is no room");
       }, 12, d.CodeFailures, d.LockoutMs},
      {"watch a guessed code, drop", [wrong](TServerRig& rig, const std::string&, const std::string& from, int32_t r) {
         return Once(rig, from, "watch " + wrong + char('A' + r % 20), "err There is no room");
       }, 12, d.CodeFailures, d.LockoutMs},
      {"rejoin with a guessed token, drop", [](TServerRig& rig, const std::string& code, const std::string& from, int32_t r) {
         // The token has the right shape, 31 zeros and a last digit from a to f, so the server has
         // to look it up. Wrong tokens draw on the same allowance as wrong codes, though the
         // room's code is right here.
         return Once(rig, from, "join " + code + " " + std::string(31, '0') + char('a' + r % 6), "err Your seat");
       }, 12, d.CodeFailures, d.LockoutMs},
      {"watch, chat as one name, drop", [](TServerRig& rig, const std::string& code, const std::string& from, int32_t) {
         // Four visits of five lines make 20 tries under one name, of which ChatLines are heard:
         // coming back on a new connection does not renew a name's allowance. The next row changes
         // the name each time and meets the larger limit of the address.
         return Chatter(rig, code, from, "Mal");
       }, 4, d.ChatLines, d.ChatWindowMs},
      {"watch, chat as a new name, drop", [](TServerRig& rig, const std::string& code, const std::string& from, int32_t r) {
         return Chatter(rig, code, from, "Mal" + std::to_string(r));
       }, 8, d.ChatLinesPerAddr, d.ChatWindowMs},
      {"watch and leave ten times, drop", [](TServerRig& rig, const std::string& code, const std::string& from, int32_t) {
         // Here one connection enters and leaves ten times, so 50 entries are tried in five
         // rounds. The expected count is half of EntriesPerMinute, the same as in the next row,
         // where each visit ends by dropping the connection.
         const TConnId id = rig.Hello("Mal", from);
         int32_t entered = 0;
         for (int32_t i = 0; i < 10; ++i) {
           entered += Starting(rig.Say(id, "watch " + code), "room ");
           rig.Say(id, "leave");
         }
         rig.Server.Closed(id);
         return entered;
       }, 5, d.EntriesPerMinute / 2, 60 * 1000},
      {"watch, drop", [](TServerRig& rig, const std::string& code, const std::string& from, int32_t) {
         return Once(rig, from, "watch " + code, "room ");
       }, 40, d.EntriesPerMinute / 2, 60 * 1000},
  };
}

// Each attack from one address (its IPv6 /64, a new interface each round)
// gets its allowance and no more, again once its window has passed; four
// addresses taking turns each get theirs in full.
TEST(ServerLimits, ReconnectingAttacksMeetTheLimitsOfTheirAddress) {
  for (const TAttack& a : Attacks()) {
    SCOPED_TRACE(a.Name);
    TRoomRig one;
    int32_t through = 0;
    // The interface part runs from ::1 upwards while the first four groups stay the same, so all
    // rounds fall on one address key. The further round from ::ffff belongs to the same key and
    // must get nothing.
    for (int32_t r = 0; r < a.Rounds; ++r) through += a.Round(one, one.Code, "2001:db8:bad:1::" + std::to_string(r + 1), r);
    EXPECT_EQ(through, a.Through);
    EXPECT_EQ(a.Round(one, one.Code, "2001:db8:bad:1::ffff", a.Rounds), 0);
    one.Advance(a.Renewed);
    EXPECT_GT(a.Round(one, one.Code, "2001:db8:bad:1::ffff", a.Rounds), 0) << "once the window has passed";

    TRoomRig four;
    through = 0;
    // The addresses take turns within each round, from four different /64 networks. If a limit
    // were shared between them, or one address could use up another's allowance, the total would
    // fall short of four times Through.
    for (int32_t r = 0; r < a.Rounds; ++r)
      for (int32_t k = 0; k < 4; ++k) through += a.Round(four, four.Code, "2001:db8:bad:" + std::to_string(k + 2) + "::1", r);
    EXPECT_EQ(through, 4 * a.Through);
  }
}

// Two or three people behind one address play as usual: each at the chat
// rate, a mistyped code now and then, rooms entered and left.
TEST(ServerLimits, PeopleBehindOneAddressAreNotHeldUp) {
  const std::string home = "192.0.2.7";
  TServerRig rig;
  const TConnId ann = rig.Hello("Ann", home);
  const std::string code = WordOf(rig.Say(ann, "create")[0], 1);
  const TConnId bob = rig.Hello("Bob", home);
  const TConnId cid = rig.Hello("Cid", home);
  // Bob and Cid mistype two codes each, so the address has four wrong ones against it. Their
  // proper joins below must still work, which would not be so if the address were locked out by
  // then.
  for (const TConnId id : {bob, cid})
    for (const char* typo : {"join ABCDEX", "watch ABCDEY"})
      EXPECT_EQ(rig.Say(id, typo), TLines{"err There is no room with that code."}) << typo;
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(StartsWith(rig.Say(bob, "watch " + code)[0], "room ")) << i;
    rig.Say(bob, "leave");
  }
  EXPECT_TRUE(StartsWith(rig.Say(bob, "join " + code)[0], "room "));
  EXPECT_TRUE(StartsWith(rig.Say(cid, "join " + code)[0], "room "));
  // Wes watches from another address and sees every chat line that gets through, so his queue
  // gives the total: ChatLines from each of three people. Together they must stay within the limit
  // that counts chat per address.
  const TConnId wes = rig.Hello("Wes", "192.0.2.99");
  rig.Say(wes, "watch " + code);
  rig.Out.Take(wes);
  const int32_t lines = TServerSettings{}.ChatLines;
  TLines refused;
  for (int32_t i = 0; i < lines; ++i)
    for (const TConnId id : {ann, bob, cid})
      for (const std::string& got : rig.Say(id, "say " + std::to_string(i)))
        if (StartsWith(got, "err")) refused.push_back(got);
  EXPECT_EQ(refused, TLines{});
  EXPECT_EQ(Starting(rig.Out.Take(wes), "chat "), 3 * lines);
}

TEST(ServerLimits, ALockOutHidesPrivateCodesUntilItEnds) {
  TRoomRig rig;  // Ann's private room
  const std::string from = "198.51.100.1";
  const TConnId bob = rig.Hello("Bob", from);
  const TLines bobs = rig.Say(bob, "create");  // Bob holds a seat, from the same address
  const std::string bobsRoom = WordOf(bobs[0], 1), bobsToken = WordOf(bobs[0], 4);
  const TConnId pat = rig.Hello("Pat", "192.0.2.9");
  const std::string open = WordOf(rig.Say(pat, "quick")[0], 1);
  const TServerSettings d;
  // Each guess comes from a new connection and the last one allowed is still answered truthfully.
  // The lock-out begins with the request after it.
  for (int32_t i = 0; i < d.CodeFailures; ++i)
    EXPECT_EQ(rig.Say(rig.Hello("Mal", from), "join QQQQQ" + std::string(1, char('A' + i))),
              TLines{"err There is no room with that code."});

  const std::string locked = "err Too many wrong room codes from your address. Please try again in ";
  rig.Server.Closed(bob);
  // A real private code and a made-up one get the same answer, so nothing can be learnt while the
  // lock-out lasts. A token helps for its own room alone: Bob's opens his seat but not Ann's room.
  // Public rooms stay open to the address, since their codes are listed anyway.
  const struct {
    std::string Line, Answer;
  } whileLocked[] = {
      {"join " + rig.Code, locked + "10 minutes."},
      {"watch " + rig.Code, locked + "10 minutes."},
      {"join QQQQQZ", locked + "10 minutes."},
      {"join " + rig.Code + " " + bobsToken, locked + "10 minutes."},
      {"join " + bobsRoom + " " + std::string(32, '0'), locked + "10 minutes."},
      {"watch " + open, "room " + open + " -1 0 -"},
      {"join " + bobsRoom + " " + bobsToken, "room " + bobsRoom + " 0 1 " + bobsToken},
  };
  // Only the first line is compared, because a successful entry is followed by a lobby line.
  for (const auto& c : whileLocked) EXPECT_EQ(rig.Say(rig.Hello("Mal", from), c.Line)[0], c.Answer) << c.Line;
  EXPECT_EQ(rig.Say(rig.Hello("Eve", "192.0.2.10"), "join QQQQQZ"), TLines{"err There is no room with that code."})
      << "other addresses are not locked out";

  // The time left is rounded up, so 30 seconds are told as a minute. When they have passed the
  // lock-out ends on time, which also shows that the requests refused in the meantime did not
  // prolong it.
  rig.Advance(d.LockoutMs - 30 * 1000);
  EXPECT_EQ(rig.Say(rig.Hello("Mal", from), "watch " + rig.Code), TLines{locked + "a minute."});
  rig.Advance(30 * 1000);
  EXPECT_EQ(rig.Say(rig.Hello("Mal", from), "join QQQQQZ"), TLines{"err There is no room with that code."});
  EXPECT_TRUE(StartsWith(rig.Say(rig.Hello("Mal", from), "watch " + rig.Code)[0], "room " + rig.Code));
}

TEST(ServerLimits, RequestsHaveABudgetPerConnection) {
  const TServerSettings d;
  // A request takes its cost from the budget, whatever its answer: the moves here are sent outside
  // a room and are rejected, but count all the same. The room list costs ten times as much as a
  // ping.
  const struct {
    std::string Line;
    int32_t Cost;
  } floods[] = {{"ping", 1}, {"rooms", 10}, {"mv 0 d 0", 1}};
  for (const auto& f : floods) {
    TServerRig rig;
    const TConnId id = rig.Hello("Mal");  // the hello took a unit
    int32_t passed = 0, refused = 0;
    for (int32_t i = 0; i < 1000 && !rig.Out.Closes.contains(id); ++i) {
      const TLines got = rig.Say(id, f.Line);
      if (got == TLines{"err You are sending requests too fast."})
        ++refused;
      else
        ++passed;
    }
    // The hello has taken one unit, and the division drops what is too little for another request.
    // With a budget of 200, for example, 199 pings or 19 room lists would pass. The clock stands
    // still, so no new window begins, and the connection is closed with the 101st refusal.
    EXPECT_EQ(passed, (d.RequestBudget - 1) / f.Cost) << f.Line;
    EXPECT_EQ(refused, 101) << f.Line;
    EXPECT_EQ(rig.Out.Closes[id], ccPolicy) << f.Line;
  }

  TServerRig rig;
  const TConnId id = rig.Hello("Ann");
  // Counting from 1 leaves out the unit the hello took, so these pings use up the budget exactly
  // and the next is the first to be refused.
  for (int32_t i = 1; i < d.RequestBudget; ++i) rig.Say(id, "ping");
  EXPECT_EQ(rig.Say(id, "ping"), TLines{"err You are sending requests too fast."});
  rig.Advance(d.RequestWindowMs);
  EXPECT_TRUE(rig.Say(id, "ping").empty()) << "a new window, a new budget";
}

// A person at the busiest: settings clicked through, chat, a move request
// every quarter second for a minute (the parts of a split seven included),
// and the client's ping.
TEST(ServerLimits, APersonNeverMeetsTheRequestBudget) {
  TRoomRig rig;
  for (int32_t i = 0; i < 20; ++i) {
    // The settings run through 2, 3 and 4 players and the rules masks 0 to 19, all of them
    // possible, with 150 ms between two clicks.
    rig.Say(rig.Ann, "config " + std::to_string(2 + i % 3) + " 0 " + std::to_string(i) + " 1 0 0");
    rig.Advance(150);
  }
  rig.Say(rig.Ann, "seat 1");
  rig.Say(rig.Ann, "start");
  for (int32_t i = 0; i < 5; ++i) rig.Say(rig.Ann, "say hi");
  // This makes 240 move requests in a minute, and pings at 0, 25 and 50 seconds. Whether a move is
  // legal does not matter here, because a rejected one takes its unit from the budget too.
  for (int64_t t = 0; t < 60 * 1000; t += 250) {
    rig.Say(rig.Ann, "mv 0 d 0");
    if (t % 25000 == 0) rig.Say(rig.Ann, "ping");
    rig.Advance(250);
  }
  for (const std::string& line : rig.Out.Lines[rig.Ann]) EXPECT_FALSE(StartsWith(line, "err You are sending"));
  EXPECT_FALSE(rig.Out.Closes.contains(rig.Ann));
}

// Connections are counted as they are accepted, before any handshake: an
// address that reconnects as fast as it can is turned away at the door,
// per address key, until its minute has passed; others are not.
TEST(ServerLimits, AnAddressOpensOnlySoManyConnectionsAMinute) {
  TServerSettings s = TServerRig::Defaults();
  s.ConnectsPerMinute = 20;
  s.MaxAddresses = 8;
  TServerRig rig(s);
  // MayConnect is asked alone, without opening a connection, so the limit on connections held at
  // the same time plays no part. Each true adds 1 to the sum.
  const auto opens = [&](const std::string& from, int32_t tries) {
    int32_t allowed = 0;
    for (int32_t i = 0; i < tries; ++i) allowed += rig.Server.MayConnect(from);
    return allowed;
  };
  const struct {
    int64_t AdvanceMs;
    std::string From;
    int32_t Tries, Allowed;
  } steps[] = {
      {0, "10.1.0.1", 25, 20},          {0, "10.1.0.2", 5, 5},
      {0, "::ffff:10.1.0.2", 20, 15},   {0, "2001:db8:1:2::1", 12, 12},
      {0, "2001:db8:1:2::ff", 12, 8},  // the same /64
      {30000, "10.1.0.1", 5, 0},        {30001, "10.1.0.1", 25, 20},
  };
  for (const auto& st : steps) {
    rig.Advance(st.AdvanceMs);
    EXPECT_EQ(opens(st.From, st.Tries), st.Allowed) << st.From << " after " << st.AdvanceMs;
  }
  // Addresses that only knocked are remembered within the book's bound,
  // and forgotten when their minute has passed.
  for (int32_t i = 0; i < 50; ++i) opens("10.9.0." + std::to_string(i), 1);
  EXPECT_LE(rig.Server.Stats().Addresses, s.MaxAddresses);
  rig.Advance(61000);
  EXPECT_EQ(rig.Server.Stats().Addresses, 0);
}

TEST(ServerLimits, TheAddressBookStaysBounded) {
  TServerSettings s = TServerRig::Defaults();
  s.MaxAddresses = 8;
  TServerRig rig(s);
  rig.Server.Closed(rig.Hello("Hal", "10.5.0.1"));
  EXPECT_EQ(rig.Server.Stats().Addresses, 0) << "an address that did nothing leaves nothing";

  // An address locks itself out; then a hundred others make a room each
  // and go: the book keeps its size, and the lock-out.
  const auto lockOut = [&](const std::string& from) {
    for (int32_t i = 0; i < s.CodeFailures; ++i) Once(rig, from, "join QQQQQQ", "");
  };
  const auto lockedOut = [&](const std::string& from) {
    return Once(rig, from, "join QQQQQQ", "err Too many wrong room codes") == 1;
  };
  lockOut("10.5.0.2");
  // A create has to be remembered for an hour, so each of these addresses wants a place in a book
  // that holds eight. The older entries must make way, but not the one that is locked out, or
  // flooding the book would be a way to end a lock-out early.
  for (int32_t i = 0; i < 100; ++i) {
    Once(rig, "10.6.0." + std::to_string(i), "create", "");
    EXPECT_LE(rig.Server.Stats().Addresses, s.MaxAddresses);
  }
  EXPECT_TRUE(lockedOut("10.5.0.2"));

  // Only when every address it keeps is locked out does a lock-out go: the
  // one that ends first.
  for (int32_t i = 0; i < s.MaxAddresses; ++i) {
    rig.Advance(1000);
    lockOut("10.7.0." + std::to_string(i));
  }
  EXPECT_FALSE(lockedOut("10.5.0.2"));
  EXPECT_TRUE(lockedOut("10.7.0.1"));

  // Once their windows and lock-outs have passed, addresses are forgotten.
  rig.Advance(3600 * 1000);
  EXPECT_EQ(rig.Server.Stats().Addresses, 0);
}

// ------------------------------------------------------------ whole games

// Program clients play rooms to the end through the logic, one of them
// dropping out and back halfway, with a watcher following: every settings
// kind, timed and not (a slow client's clock runs out now and then).
TEST(ServerWholeGames, ClientsAndAWatcherStayInStep) {
  // The rows mix two, three and four players, teams, several rules masks, and games with and
  // without a turn clock. Five clients are made for each row: the first ones play, number 4
  // watches, and any in between stay unused.
  const struct {
    int32_t Players, Teams, Opts, Secs;
  } rooms[] = {{4, 0, 0, 0}, {4, 1, 31, 0}, {3, 0, 21, 30}, {2, 0, 10, 0}, {4, 0, 31, 30}};
  for (const auto& r : rooms) {
    SCOPED_TRACE(testing::Message() << r.Players << " players, teams " << r.Teams << ", rules " << r.Opts
                                    << ", " << r.Secs << " s");
    TServerSettings settings = TServerRig::Defaults();
    settings.ClockSecondMs = 20;  // a turn of 30 "seconds" lasts 600 ms here
    TServerRig rig(settings);
    std::vector<std::unique_ptr<TServerBot>> bots;
    std::vector<TRigLink*> links;
    for (int32_t i = 0; i < 5; ++i) {
      // The bot takes over the link, so its plain pointer is fetched before the move. It stays
      // usable because the bots live until the end of the round, and it is needed to cut one
      // client's connection later on.
      auto link = std::make_unique<TRigLink>(rig);
      links.push_back(link.get());
      bots.push_back(std::make_unique<TServerBot>(std::move(link), 100 + i));
    }
    // A failed ASSERT leaves the lambda and not the test, so each call is wrapped in
    // ASSERT_NO_FATAL_FAILURE to stop there. Five steps are allowed for connecting, saying hello
    // and entering the room.
    const auto enter = [&](int32_t i, const std::string& command) {
      bots[i]->Client.Connect("h", 1, "/ws", false, "P" + std::to_string(i), command);
      for (int round = 0; round < 5 && bots[i]->Client.Phase != cpInRoom; ++round) bots[i]->Step();
      ASSERT_EQ(bots[i]->Client.Phase, cpInRoom) << i;
    };
    ASSERT_NO_FATAL_FAILURE(enter(0, "create"));
    const std::string code = bots[0]->Client.RoomCode;
    // The settings are sent before the others join, so that each of them is given a seat that the
    // game will use.
    bots[0]->Client.Configure({r.Players, r.Teams, r.Opts, 1, r.Secs, false});
    bots[0]->Step();
    for (int32_t i = 1; i < r.Players; ++i) ASSERT_NO_FATAL_FAILURE(enter(i, "join " + code));
    ASSERT_NO_FATAL_FAILURE(enter(4, "watch " + code));
    bots[0]->Client.StartGame();
    TServerBot& watcher = *bots[4];
    // The last player drops out, which is not the host, so the host role is not part of this test.
    const int32_t dropper = r.Players - 1;
    bool dropped = false;
    // The watcher decides when the game is over, and is asked about Game only after Started is
    // set. The bound keeps a game that stops moving from running for ever; the assertion after the
    // loop then fails.
    for (int step = 0; step < 200000 && !(watcher.Started && watcher.Game.Over()); ++step) {
      for (auto& b : bots) b->Step();
      if (!dropped && watcher.Applied > 100) {
        links[static_cast<size_t>(dropper)]->Break();  // the network goes; the client rejoins by itself
        dropped = true;
      }
      // The clients' retry timers and the server's clock go forward by the same 50 ms, so a
      // dropped client's wait before it rejoins and the server's waiting times are measured on one
      // scale.
      for (auto& b : bots) b->Client.TickRetry(50);
      rig.Advance(50);
    }
    ASSERT_TRUE(watcher.Game.Over());
    // The loop ends as soon as the watcher has seen the end. One more step lets the others read
    // what is still queued for them before the positions are compared.
    for (auto& b : bots) b->Step();
    for (int32_t i = 0; i < 5; ++i) {
      if (i >= r.Players && i != 4) continue;
      EXPECT_EQ(bots[i]->Faults, 0) << "client " << i << ": " << bots[i]->FirstFault;
      EXPECT_TRUE(bots[i]->Game.Over()) << "client " << i;
      EXPECT_EQ(bots[i]->Game.Checksum(), watcher.Game.Checksum()) << "client " << i;
    }
    EXPECT_TRUE(dropped);
    EXPECT_EQ(bots[static_cast<size_t>(dropper)]->Client.Phase, cpInRoom) << "back in the room";
  }
}

// A room's game goes on to its end while an attacker from another address
// runs through every reconnecting attack against it, a round at a time.
TEST(ServerWholeGames, ARoomPlaysOnWhileAnAttackerReconnects) {
  TServerRig rig;
  std::vector<std::unique_ptr<TServerBot>> bots;
  for (int32_t i = 0; i < 4; ++i) bots.push_back(std::make_unique<TServerBot>(std::make_unique<TRigLink>(rig), 300 + i));
  // One step lets every client read and answer, then moves the clock by 50 ms for clients and
  // server alike. Unlike in the test above it is used while entering too, so time passes there as
  // well.
  const auto step = [&] {
    for (auto& b : bots) {
      b->Step();
      b->Client.TickRetry(50);
    }
    rig.Advance(50);
  };
  const auto enter = [&](size_t i, const std::string& command) {
    bots[i]->Client.Connect("h", 1, "/ws", false, "P" + std::to_string(i), command);
    for (int round = 0; round < 5 && bots[i]->Client.Phase != cpInRoom; ++round) step();
    ASSERT_EQ(bots[i]->Client.Phase, cpInRoom) << i;
  };
  ASSERT_NO_FATAL_FAILURE(enter(0, "create"));
  const std::string code = bots[0]->Client.RoomCode;
  // The default room has four seats, so with the host and these three no seat is left to a
  // computer or to somebody joining from outside.
  for (size_t i = 1; i < 4; ++i) ASSERT_NO_FATAL_FAILURE(enter(i, "join " + code));
  bots[0]->Client.StartGame();
  const std::vector<TAttack> attacks = Attacks();
  int32_t round = 0;
  for (; round < 20000 && !(bots[0]->Started && bots[0]->Game.Over()); ++round) {
    // The modulo keeps the last group between 1 and 9999, at most four digits, so it is a valid
    // IPv6 group however long the game lasts. All these addresses fall on one /64 and share its
    // limits, while the players' allowances must stay untouched.
    for (const TAttack& a : attacks) a.Round(rig, code, "2001:db8:bad::" + std::to_string(round % 9999 + 1), round);
    step();
  }
  // The loop stops when the first client has seen the end; three more steps let the other clients
  // catch up before all are compared with it.
  for (int32_t i = 0; i < 3; ++i) step();
  EXPECT_GT(round, 50) << "the attacker had time";
  for (size_t i = 0; i < bots.size(); ++i) {
    EXPECT_EQ(bots[i]->Faults, 0) << "client " << i << ": " << bots[i]->FirstFault;
    EXPECT_TRUE(bots[i]->Game.Over()) << "client " << i;
    EXPECT_EQ(bots[i]->Game.Checksum(), bots[0]->Game.Checksum()) << "client " << i;
    EXPECT_EQ(bots[i]->Client.Phase, cpInRoom) << "client " << i;
  }
}

}  // namespace
