// The pace of local play: the event queue, the animations and their timing,
// the computer's turns, the sounds and sentences of each event, and the end
// of the game. Time passes only through Tick (or by setting the elapsed time
// of the event being shown), never through the wall clock.
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "ControllerTestUtil.h"
#include "EngineTestUtil.h"

namespace {

using testutil::Card;
using testutil::ControllerHarness;

TPointF P(TPt p) { return TPointF{static_cast<double>(p.X), static_cast<double>(p.Y)}; }
TPointF R(int32_t hole) { return P(RingPoint(hole)); }
TPointF L(int32_t seat, int32_t i) { return P(LanePoint(seat, i)); }
TPointF B(int32_t seat, int32_t slot) { return P(BreakPoint(seat, slot)); }
TPointF Hv() { return P(HeavenPoint()); }
TPointF Mix(TPointF a, TPointF b, double f) {
  return TPointF{a.X + (b.X - a.X) * f, a.Y + (b.Y - a.Y) * f};
}

// For events without a travelling marble. The marble field is left at 0, which is why Queued()
// reports {evPenalty, 0} for a penalty of seat 1: the 0 there is the marble, not the seat.
TEvent Ev(TEventKind kind, int32_t seat = 0, int32_t value = 0) {
  return TEvent{kind, seat, 0, plBreak, 0, plBreak, 0, value};
}
// The seat is derived from the marble, so marble 4 gives an event of seat 1. For evMove the value
// is the number of holes, negative when going backwards; for evSwap it is the other marble.
TEvent Travel(TEventKind kind, int32_t marble, TPlace fp, int32_t fi, TPlace tp, int32_t ti,
              int32_t value) {
  return TEvent{kind, OwnerOf(marble), marble, fp, fi, tp, ti, value};
}
// Here the seat is the one that catches, not the marble's owner. The slot flown to is marble % 4,
// so marble 5 goes to slot 1. The ring index 0 is a filler; a test that needs the marble on a
// given hole sets it in Shown.
TEvent Catch(int32_t marble, int32_t bySeat) {
  return TEvent{evCatch, bySeat, marble, plRing, 0, plBreak, marble % 4, 0};
}

class Flow : public ::testing::Test {
protected:
  void SetUp() override { H.Boot(); }

  TDravController& C() { return *H.Ctrl; }
  TDravGame& G() { return Peer::Local(*H.Ctrl).Game(); }

  // A hand-made local game: every marble in its break area, empty hands,
  // nothing recorded, the given seat to move.
  void Position(int32_t turn = 0, TOptRules opts = {}, bool teams = false) {
    // This sets up the game alone; a test that checks drawn marbles calls Begin or SyncShown after
    // placing them. ClearEvents comes last so that whatever the setup recorded is not picked up by
    // the next QueueEvents.
    G().NewGame(4, teams, opts, 1);
    TGameBuilder build(G());
    for (int32_t s = 0; s < 4; ++s) build.Hand(s, {});
    build.Turn(turn).Await(false).Penalty(-1);
    G().ClearEvents();
  }
  void Put(int32_t marble, TPlace place, int32_t index) {
    testutil::Put(G(), marble, place, index);
  }
  // Starts play on the position as a new game would.
  void Begin() {
    C().BeginPlay();
    H.Sounds.clear();
  }
  // Records events in the game as a move would and queues them.
  void Record(std::initializer_list<TEvent> events) {
    for (const TEvent& e : events) TGameBuilder(G()).Event(e);
    C().QueueEvents();
  }
  // Begins showing one event on its own.
  void Show(const TEvent& e) {
    // NextEvent takes the event at the head of the queue, so e is the one shown if nothing else is
    // pending. Tests that leave events waiting call Record and NextEvent themselves.
    Record({e});
    C().NextEvent();
  }
  void Finish() {
    // FinishAnim is called directly instead of through Tick, so the end effects (landing sound,
    // marble at its goal) happen without starting the next event or running a pause.
    Peer::Anim(C()).Elapsed = Peer::Anim(C()).Duration;
    C().FinishAnim();
  }
  // Plays a move of the seat to move the way the controller does, announcing
  // the card first.
  void PlayFound(const std::string& sentence, TMoveKind kind, int32_t marble, int32_t toIndex) {
    // Takes the first legal move that matches. LastPlay is set before the event is shown because a
    // move's announcement is read from it. The game is at the final position once PlayMove
    // returns, while the drawn marbles follow event by event. FAIL ends this helper alone; the
    // calling test runs on.
    for (const TMove& m : testutil::Moves(G(), G().Turn())) {
      if (m.Kind == kind && m.Marble == marble && m.ToIndex == toIndex) {
        Peer::Texts(C()).LastPlay = sentence;
        G().PlayMove(m);
        C().QueueEvents();
        return;
      }
    }
    FAIL() << "no such legal move";
  }
  std::vector<std::pair<TEventKind, int32_t>> Queued() {
    std::vector<std::pair<TEventKind, int32_t>> out;
    // QueueCount is the end index of the filled part, not the number waiting. With QueueHead 1 and
    // QueueCount 3, places 1 and 2 are still to be shown.
    for (int32_t i = C().Anim().QueueHead; i < C().Anim().QueueCount; ++i)
      out.emplace_back(C().Anim().Queue[static_cast<size_t>(i)].Kind,
                       C().Anim().Queue[static_cast<size_t>(i)].Marble);
    return out;
  }
  void ExpectPos(int32_t marble, TPointF at, double lift) {
    double x = 0, y = 0, l = -1;
    C().MarblePos(marble, x, y, l);
    EXPECT_NEAR(x, at.X, 1e-9) << "marble " << marble;
    EXPECT_NEAR(y, at.Y, 1e-9) << "marble " << marble;
    EXPECT_NEAR(l, lift, 1e-9) << "marble " << marble;
  }
  std::string LastLog() {
    return C().LogCount() > 0 ? C().LogLine(C().LogCount() - 1) : std::string("<empty>");
  }

  ControllerHarness H;
};

// ----------------------------------------------------------- event queue

TEST_F(Flow, CatchesAreShownAfterTheMoveThatCausedThem) {
  using Q = std::vector<std::pair<TEventKind, int32_t>>;
  // Catches are recorded before the move that made them. QueueEvents holds them back until the
  // next evMove, evStart or evSwap and puts them behind it; an event of another kind, or the end
  // of the list, releases them first.
  struct Case {
    const char* name;
    std::vector<TEvent> recorded;
    Q shown;
  };
  const TEvent move = Travel(evMove, 0, plRing, 1, plRing, 5, 4);
  const TEvent second = Travel(evMove, 1, plRing, 20, plRing, 23, 3);
  const TEvent start = Travel(evStart, 0, plBreak, 0, plRing, 0, 0);
  const TEvent swap = Travel(evSwap, 0, plRing, 3, plRing, 40, 9);
  const Case cases[] = {
      {"landing", {Catch(5, 0), move}, {{evMove, 0}, {evCatch, 5}}},
      {"king sweep", {Catch(5, 0), Catch(9, 0), move}, {{evMove, 0}, {evCatch, 5}, {evCatch, 9}}},
      {"start", {Catch(5, 0), start}, {{evStart, 0}, {evCatch, 5}}},
      {"swap", {Catch(5, 0), swap}, {{evSwap, 0}, {evCatch, 5}}},
      {"each move with its own catches",
       {Catch(5, 0), move, Catch(9, 0), second, Ev(evWin)},
       {{evMove, 0}, {evCatch, 5}, {evMove, 1}, {evCatch, 9}, {evWin, 0}}},
      {"flushed before other kinds",
       {Ev(evDeal), Catch(5, 0), Ev(evPenalty, 1)},
       {{evDeal, 0}, {evCatch, 5}, {evPenalty, 0}}},
      {"flushed at the end", {Ev(evDeal), Catch(5, 0)}, {{evDeal, 0}, {evCatch, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer::Anim(C()).QueueHead = Peer::Anim(C()).QueueCount = 0;
    for (const TEvent& e : c.recorded) TGameBuilder(G()).Event(e);
    C().QueueEvents();
    EXPECT_EQ(Queued(), c.shown);
    EXPECT_EQ(G().EventCount(), 0);
  }
}

TEST_F(Flow, QueueKeepsPendingEventsAndGrows) {
  Position();
  Record({Ev(evDeal, 1, 5), Ev(evReshuffle)});
  C().NextEvent();  // the deal is being shown, the reshuffle waits
  Record({Ev(evNoMove, 2)});
  // The deal's place at index 0 is used up but not reclaimed, and the new event is appended after
  // the waiting reshuffle, so the order of showing stays that of recording.
  EXPECT_EQ(C().Anim().QueueHead, 1);
  EXPECT_EQ(Queued(), (std::vector<std::pair<TEventKind, int32_t>>{{evReshuffle, 0}, {evNoMove, 0}}));

  // Once everything has been taken, the queue starts over at the front.
  C().NextEvent();
  C().NextEvent();
  Record({Ev(evPenalty, 3)});
  EXPECT_EQ(C().Anim().QueueHead, 0);
  EXPECT_EQ(C().Anim().QueueCount, 1);

  // More events than the queue's first 64 places, in two batches.
  for (int32_t i = 0; i < 100; ++i) TGameBuilder(G()).Event(Ev(evDiscard, 1, i % 52));
  // The penalty occupies place 0, so the batches fill places 1 to 100 and 101 to 200, which makes
  // a count of 201. The seat tells the batches apart, and the values run from 0 to 51 and start
  // over.
  C().QueueEvents();
  for (int32_t i = 0; i < 100; ++i) TGameBuilder(G()).Event(Ev(evDiscard, 2, i % 52));
  C().QueueEvents();
  ASSERT_EQ(C().Anim().QueueCount, 201);
  EXPECT_GE(C().Anim().Queue.size(), 201u);
  EXPECT_EQ(C().Anim().Queue[0].Kind, evPenalty);
  for (int32_t i = 0; i < 200; ++i) {
    const TEvent& e = C().Anim().Queue[static_cast<size_t>(i + 1)];
    ASSERT_EQ(e.Seat, i < 100 ? 1 : 2) << i;
    ASSERT_EQ(e.Value, i % 100 % 52) << i;
  }
}

// ------------------------------------------------------ paths and timing

TEST_F(Flow, PathsPassEveryHole) {
  struct Case {
    const char* name;
    TEvent e;
    std::vector<TPointF> path;
  };
  std::vector<TPointF> thirteen;
  for (int32_t h = 20; h <= 33; ++h) thirteen.push_back(R(h));
  // A ring move of up to thirteen holes goes hole by hole, wrapping between 71 and 0 in both
  // directions; at fourteen the path is just its two ends. Into a lane the marble first walks to
  // its seat's entry hole, 71 for seat 0 and 17 for seat 1, then takes the slots from 0 on. Six
  // steps from 68 are thus 69, 70, 71 and slots 0 to 2. Starts and heaven trips are straight
  // lines.
  const Case cases[] = {
      {"ring", Travel(evMove, 0, plRing, 5, plRing, 8, 3), {R(5), R(6), R(7), R(8)}},
      {"across hole 0", Travel(evMove, 4, plRing, 70, plRing, 2, 4), {R(70), R(71), R(0), R(1), R(2)}},
      {"backwards", Travel(evMove, 0, plRing, 2, plRing, 70, -4), {R(2), R(1), R(0), R(71), R(70)}},
      {"thirteen holes", Travel(evMove, 4, plRing, 20, plRing, 33, 13), thirteen},
      {"longer ring move glides", Travel(evMove, 4, plRing, 20, plRing, 34, 14), {R(20), R(34)}},
      {"into the lane",
       Travel(evMove, 0, plRing, 68, plLane, 2, 6),
       {R(68), R(69), R(70), R(71), L(0, 0), L(0, 1), L(0, 2)}},
      {"into the lane from the entry hole",
       Travel(evMove, 5, plRing, 17, plLane, 1, 2),
       {R(17), L(1, 0), L(1, 1)}},
      {"along the lane", Travel(evMove, 1, plLane, 0, plLane, 3, 3), {L(0, 0), L(0, 1), L(0, 2), L(0, 3)}},
      {"out of the break area", Travel(evStart, 10, plBreak, 2, plRing, 36, 0), {B(2, 2), R(36)}},
      {"into heaven", Travel(evMove, 0, plRing, 8, plHeaven, 0, 0), {R(8), Hv()}},
      {"out of heaven", Travel(evMove, 0, plHeaven, 0, plRing, 44, 0), {Hv(), R(44)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<TPointF> path = C().BuildPath(c.e);
    ASSERT_EQ(path.size(), c.path.size());
    for (size_t i = 0; i < path.size(); ++i) {
      EXPECT_EQ(path[i].X, c.path[i].X) << i;
      EXPECT_EQ(path[i].Y, c.path[i].Y) << i;
    }
  }
}

TEST_F(Flow, EventDurationsAndFastForwardShare) {
  struct Case {
    const char* name;
    TEvent e;
    double ms;
  };
  // A move takes 55 ms a hole but at least 320 ms: seven holes give 7 * 55 = 385 and a king 13 *
  // 55 = 715, while three would give 165 and are raised to 320. Lane slots count as holes, so the
  // six steps from 68 make 330.
  const Case cases[] = {
      {"three holes: the minimum", Travel(evMove, 0, plRing, 5, plRing, 8, 3), 320},
      {"seven holes", Travel(evMove, 0, plRing, 5, plRing, 12, 7), 385},
      {"king", Travel(evMove, 0, plRing, 1, plRing, 14, 13), 715},
      {"six holes into the lane", Travel(evMove, 0, plRing, 68, plLane, 2, 6), 330},
      {"start", Travel(evStart, 0, plBreak, 0, plRing, 0, 0), 320},
      {"catch", Catch(4, 0), 900},
      {"swap", Travel(evSwap, 0, plRing, 3, plRing, 40, 9), 520},
      {"deal", Ev(evDeal, 1, 5), 800},
      {"discard", Ev(evDiscard, 1, 7), 800},
      {"win", Ev(evWin, 0), 800},
  };
  Position();
  for (bool fast : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (fast ? " (fast)" : ""));
      // Fast has to be set before Show, since the duration is worked out when the event begins.
      // The 30 % apply after the minimum: the three-hole move takes 0.3 * 320 = 96 ms.
      Peer::Anim(C()).Fast = fast;
      Show(c.e);
      EXPECT_NEAR(C().Anim().Duration, fast ? 0.3 * c.ms : c.ms, 1e-9);
      Finish();
    }
  }
}

// ------------------------------------------------- sounds and sentences

TEST_F(Flow, SoundsPerEventAndWhichOnesFastForwardSkips) {
  using S = std::vector<TSoundKind>;
  struct Case {
    const char* name;
    TEvent e;
    // Fast forward drops the sounds of moves, starts, deals, shuffles and discards, and keeps
    // those of catches, swaps, missing moves, penalties and wins.
    S normal, fast;
    bool atEnd;  // the landing sound waits for the marble to arrive
  };
  const Case cases[] = {
      {"start", Travel(evStart, 0, plBreak, 0, plRing, 0, 0), {snStart}, {}, true},
      {"ring move", Travel(evMove, 0, plRing, 5, plRing, 8, 3), {snMove}, {}, true},
      {"into the lane", Travel(evMove, 0, plRing, 70, plLane, 0, 2), {snHome}, {}, true},
      {"into heaven", Travel(evMove, 0, plRing, 8, plHeaven, 0, 0), {snHome}, {}, true},
      {"catch", Catch(4, 0), {snCatch}, {snCatch}, false},
      {"swap", Travel(evSwap, 0, plRing, 3, plRing, 40, 9), {snSwap}, {snSwap}, false},
      {"deal", Ev(evDeal, 1, 5), {snDeal}, {}, false},
      {"reshuffle", Ev(evReshuffle), {snShuffle}, {}, false},
      {"no move", Ev(evNoMove, 2), {snNo}, {snNo}, false},
      {"discard", Ev(evDiscard, 1, 7), {snDiscard}, {}, false},
      {"penalty", Ev(evPenalty, 3), {snPenalty}, {snPenalty}, false},
      {"user wins", Ev(evWin, 0), {snWin}, {snWin}, false},
      {"West wins", Ev(evWin, 1), {snLose}, {snLose}, false},
  };
  Position();
  for (bool fast : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (fast ? " (fast)" : ""));
      Peer::Anim(C()).Fast = fast;
      TGameBuilder(G()).Winner(c.e.Kind == evWin ? c.e.Seat : -1);
      H.Sounds.clear();
      Show(c.e);
      if (c.atEnd) {
        EXPECT_TRUE(H.Sounds.empty());
      }
      Finish();
      EXPECT_EQ(H.Sounds, fast ? c.fast : c.normal);
    }
  }

  // A partner's win is the user's win.
  Position(0, {}, true);
  TGameBuilder(G()).Winner(2);
  H.Sounds.clear();
  Peer::Anim(C()).Fast = false;
  Show(Ev(evWin, 2));
  EXPECT_EQ(H.Sounds, S{snWin});

  // With sound off nothing is requested at all.
  Peer::Settings(C()).SoundOn = false;
  H.Sounds.clear();
  Show(Catch(4, 0));
  Finish();
  Show(Ev(evDeal, 1, 5));
  EXPECT_TRUE(H.Sounds.empty());
}

TEST_F(Flow, SentencesOfEvents) {
  struct Case {
    TEvent e;
    const char* lastPlay;
    const char* text;
  };
  // Moves, starts and swaps repeat the sentence left in LastPlay, because their events do not tell
  // which card was played. The other kinds build theirs from the event: the seat picks the name
  // and the verb form, and the value is the number of cards for a deal and the card for a discard.
  const Case cases[] = {
      {Travel(evMove, 0, plRing, 5, plRing, 12, 7), "You play the 7 of Hearts.", "You play the 7 of Hearts."},
      {Travel(evStart, 4, plBreak, 0, plRing, 18, 0), "West plays the King of Clubs.",
       "West plays the King of Clubs."},
      {Travel(evSwap, 0, plRing, 3, plRing, 40, 9), "You play the Jack of Spades.",
       "You play the Jack of Spades."},
      {Ev(evDeal, 0, 5), "", "You deal 5 cards each."},
      {Ev(evDeal, 2, 4), "", "North deals 4 cards each."},
      {Ev(evNoMove, 0), "", "No cards are playable: you must discard one."},
      {Ev(evNoMove, 3), "", "East has no card that can be played and must discard one."},
      {Ev(evDiscard, 0, Card(12, 3)), "", "You discard the Queen of Spades."},
      {Ev(evDiscard, 1, Card(2, 1)), "", "West discards the 2 of Diamonds."},
      {Ev(evPenalty, 0), "", "A 10 was played: you must discard a card."},
      {Ev(evPenalty, 2), "", "A 10 was played: North must discard a card."},
      {Ev(evReshuffle), "", "The cards are shuffled."},
  };
  Position();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Peer::Texts(C()).LastPlay = c.lastPlay;
    Show(c.e);
    EXPECT_EQ(C().Texts().Status, c.text);
    EXPECT_EQ(LastLog(), c.text);
    Finish();
  }
  // A move announced with no play sentence leaves the status alone.
  Peer::Texts(C()).LastPlay.clear();
  // A marker text: announcing an empty sentence would clear the status, so "kept" shows that the
  // move skipped the announcement altogether.
  Peer::Texts(C()).Status = "kept";
  Show(Travel(evMove, 0, plRing, 5, plRing, 8, 3));
  EXPECT_EQ(C().Texts().Status, "kept");
}

TEST_F(Flow, CatchBannerAndLogLineExtendThePlaySentence) {
  struct Case {
    int32_t bySeat, marble;
    const char* lastPlay;
    const char* banner;
    const char* log;
  };
  const Case cases[] = {
      {1, 0, "West plays the 5 of Hearts.", "West sends your marble home",
       "West plays the 5 of Hearts. Your marble is sent back to the break area."},
      {0, 8, "You play the Jack of Clubs.", "You send North's marble home",
       "You play the Jack of Clubs. North's marble is sent back to the break area."},
      {1, 13, "West plays the 8 of Spades.", "West sends East's marble home",
       "West plays the 8 of Spades. East's marble is sent back to the break area."},
      {3, 5, "", "East sends West's marble home", "West's marble is sent back to the break area."},
  };
  Position();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.banner);
    Peer::Texts(C()).LogCount = 0;
    Peer::Texts(C()).LastPlay = c.lastPlay;
    C().Announce(c.lastPlay, false);  // as the move before the catch did
    Peer::Anim(C()).Shown[static_cast<size_t>(c.marble)] = TMarble{plRing, 20};
    Show(Catch(c.marble, c.bySeat));
    EXPECT_EQ(C().Anim().CatchBanner, c.banner);
    EXPECT_EQ(C().Texts().Status, c.log);
    // One line, not two: the catch replaces the play sentence's line by a longer one that begins
    // with it. In the last case the empty announcement logged nothing, and the catch adds the
    // single line.
    EXPECT_EQ(C().LogCount(), 1);
    EXPECT_EQ(LastLog(), c.log);
    Finish();
  }
}

TEST_F(Flow, WinTexts) {
  struct Case {
    bool teams;
    int32_t winner;
    const char* text;
  };
  const Case cases[] = {
      {false, 0, "You win!"},          {false, 2, "North wins."},
      {false, 1, "West wins."},        {true, 0, "Your team wins!"},
      {true, 2, "Your team wins!"},    {true, 1, "West and East win."},
      {true, 3, "East and West win."}, {false, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // WinText needs no event; it reads the team flag and the winner from the game. In teams the
    // winning seat is named first and its partner second, so seats 1 and 3 give different word
    // orders. A winner of -1 gives an empty text.
    TGameBuilder(G()).Teams(c.teams).Winner(c.winner);
    EXPECT_EQ(C().WinText(), c.text);
  }
}

TEST_F(Flow, SeatLabelsAndInfoLine) {
  Position(0, {}, true);
  EXPECT_EQ(C().SeatLabel(2), "North (partner)");
  EXPECT_EQ(C().SeatLabel(1), "West");
  EXPECT_EQ(C().SeatLabel(0), "You");
  TGameBuilder(G()).Teams(false);
  EXPECT_EQ(C().SeatLabel(2), "North");
  TGameBuilder(G()).Deck(std::vector<int32_t>(37, 0)).Dealer(3);
  EXPECT_EQ(C().InfoLine(), "Deck 37   Dealer East");
}

TEST_F(Flow, AnnounceDropsRepeatsAndKeepsFortyLines) {
  C().Announce("The cards are shuffled.", false);
  C().Announce("The cards are shuffled.", false);
  EXPECT_EQ(C().LogCount(), 1);

  // An empty text clears the status line and logs nothing.
  C().Announce("", false);
  EXPECT_EQ(C().Texts().Status, "");
  EXPECT_EQ(C().LogCount(), 1);

  // Replacing applies only to the play sentence.
  Peer::Texts(C()).LastPlay = "You play the 3 of Clubs.";
  // With true, the text takes the place of the last line if that line is the play sentence. Here
  // the last line is the shuffle message, so a line is added and the count goes from 1 to 2.
  C().Announce("something else", true);
  EXPECT_EQ(C().LogCount(), 2);
  C().Announce("You play the 3 of Clubs.", false);
  // Now the last line equals LastPlay, so it is replaced and the count stays at 3. Afterwards it
  // is no longer equal, which is why a second catch of the same move gets a line of its own.
  C().Announce("You play the 3 of Clubs. West's marble is sent back to the break area.", true);
  EXPECT_EQ(C().LogCount(), 3);
  EXPECT_EQ(LastLog(), "You play the 3 of Clubs. West's marble is sent back to the break area.");

  Peer::Texts(C()).LogCount = 0;
  for (int32_t i = 1; i <= 41; ++i) C().Announce("line " + std::to_string(i), false);
  EXPECT_EQ(C().LogCount(), 40);
  EXPECT_EQ(C().LogLine(0), "line 2");
  EXPECT_EQ(C().LogLine(39), "line 41");
  EXPECT_EQ(C().Texts().Status, "line 41");
}

// ----------------------------------------------- catches with the engine

TEST_F(Flow, LandingCatchStrikesThenFliesHomeAndHops) {
  Position(0);
  Put(0, plRing, 7);
  Put(4, plRing, 10);
  testutil::SetHand(G(), 0, {Card(3)});
  Begin();
  PlayFound("You play the 3 of Clubs.", mkRing, 0, 10);
  ASSERT_GE(Queued().size(), 2u);
  EXPECT_EQ(Queued()[0], std::make_pair(evMove, 0));
  EXPECT_EQ(Queued()[1], std::make_pair(evCatch, 4));

  C().NextEvent();
  EXPECT_EQ(C().Texts().Status, "You play the 3 of Clubs.");
  ExpectPos(4, R(10), 0);  // still drawn where it stood before the move
  Finish();

  C().NextEvent();
  EXPECT_EQ(C().Anim().Catcher, 0);
  EXPECT_EQ(C().Anim().CatchBanner, "You send West's marble home");
  EXPECT_EQ(C().LogCount(), 1);
  EXPECT_EQ(LastLog(), "You play the 3 of Clubs. West's marble is sent back to the break area.");
  const TPointF from = R(10), to = B(1, 0);

  struct Step {
    double b;
    TPointF at;
    double lift;
    bool struck;
  };
  // The flight eases in and out by (3 - 2t) * t * t. At t = 0.25 this is 2.5 * 0.0625 = 0.15625,
  // so after a quarter of the time the marble has covered less than a sixth of the way.
  const double c = (3 - 2 * 0.25) * 0.25 * 0.25;  // eased fraction at a quarter of the flight
  // The catch has three phases within its 900 ms. The flight is a quarter done at 0.34 and half
  // done at 0.5, so it runs from 0.18 to 0.82. Before it the marble lies struck on its hole; after
  // it comes a hop in place, with a lift of 0.5 at 0.91. The lift of the flight follows the eased
  // fraction, not the time.
  const Step steps[] = {
      {0.0, from, 0, true},
      {0.1, from, 0, true},
      {0.34, Mix(from, to, c), 2.4 * std::sin(c * std::numbers::pi), false},
      {0.5, Mix(from, to, 0.5), 2.4, false},
      {0.91, to, 0.5, false},
      {1.0, to, 0, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.b);
    Peer::Anim(C()).Elapsed = s.b * 900;
    EXPECT_NEAR(C().CatchProgress(), s.b, 1e-9);
    ExpectPos(4, s.at, s.lift);
    EXPECT_EQ(C().IsStruck(4), s.struck);
    EXPECT_FALSE(C().IsStruck(0));
    EXPECT_TRUE(C().IsRaised(0));  // the catcher stands raised on the hole
    ExpectPos(0, R(10), 0);
  }
  Finish();
  EXPECT_EQ(C().CatchProgress(), -1);
  EXPECT_FALSE(C().IsRaised(0));
  ExpectPos(4, B(1, 0), 0);
}

TEST_F(Flow, KingSweepShowsTheMoveThenEachCatch) {
  Position(0, {orKingSweeps});
  // The king walks from hole 1 to hole 14 and passes holes 5 and 9 on the way, so the marbles it
  // catches are not where it lands.
  Put(0, plRing, 1);
  Put(4, plRing, 5);
  Put(8, plRing, 9);
  testutil::SetHand(G(), 0, {Card(13)});
  Begin();
  PlayFound("You play the King of Clubs.", mkRing, 0, 14);

  // The tick that starts an event does not count towards it: the full 715 ms are still to come.
  // The tick that ends an event does not start the next, hence a Tick(1) before each.
  C().Tick(1);
  EXPECT_TRUE(C().IsMoving(0));
  EXPECT_NEAR(C().Anim().Duration, 715, 1e-9);
  C().Tick(715);
  EXPECT_FALSE(C().Anim().Animating);
  const std::string play = "You play the King of Clubs.";
  const std::string sent[] = {play + " West's marble is sent back to the break area.",
                              play + " North's marble is sent back to the break area."};
  for (int32_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    C().Tick(1);
    ASSERT_GE(C().CatchProgress(), 0);
    EXPECT_EQ(C().Anim().CatchMarble, k == 0 ? 4 : 8);
    EXPECT_EQ(C().Anim().Catcher, -1);  // the king has swept past, nobody stands there
    EXPECT_NEAR(C().Anim().Duration, 900, 1e-9);
    C().Tick(900);
    EXPECT_EQ(C().CatchProgress(), -1);
  }
  EXPECT_EQ(H.Sounds, (std::vector<TSoundKind>{snMove, snCatch, snCatch}));
  // The first catch took over the play sentence's line; the second adds a line of its own.
  ASSERT_EQ(C().LogCount(), 2);
  EXPECT_EQ(C().LogLine(0), sent[0]);
  EXPECT_EQ(C().LogLine(1), sent[1]);
}

// ---------------------------------------------------- marbles as drawn

TEST_F(Flow, MovingMarbleKeepsAConstantPaceAlongItsPath) {
  Position();
  C().SyncShown();
  Show(Travel(evMove, 0, plRing, 0, plRing, 4, 4));
  ASSERT_NEAR(C().Anim().Duration, 320, 1e-9);
  struct Step {
    double t;
    TPointF at;
  };
  // With four steps, 0.625 of the time is 2.5 steps, halfway between holes 2 and 3. The lift is
  // one arc over the whole path, highest at 0.5, and not a hop per hole.
  const Step steps[] = {{0, R(0)}, {0.25, R(1)}, {0.5, R(2)}, {0.625, Mix(R(2), R(3), 0.5)}, {1, R(4)}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.t);
    Peer::Anim(C()).Elapsed = s.t * 320;
    ExpectPos(0, s.at, std::sin(s.t * std::numbers::pi));
  }
  EXPECT_TRUE(C().IsMoving(0));
  EXPECT_TRUE(C().IsRaised(0));
  EXPECT_FALSE(C().IsMoving(1));
  EXPECT_FALSE(C().IsStruck(0));
  EXPECT_EQ(C().CatchProgress(), -1);
  ExpectPos(1, B(0, 1), 0);
  Finish();
  EXPECT_FALSE(C().IsMoving(0));
  // The game still has marble 0 in its break area, since the event was recorded without playing a
  // move. What is drawn comes from Shown, which the finished event has updated.
  ExpectPos(0, R(4), 0);

  // A static event moves nobody.
  Show(Ev(evReshuffle));
  EXPECT_FALSE(C().IsMoving(0));
}

TEST_F(Flow, SwappedMarblesCrossAndEndOnEachOthersHole) {
  Position();
  Put(0, plRing, 10);
  Put(4, plRing, 30);
  C().SyncShown();
  Show(Travel(evSwap, 0, plRing, 10, plRing, 30, 4));
  // A swap is not eased: a quarter of 520 ms is a quarter of the way for both marbles, in opposite
  // directions and with the same lift.
  Peer::Anim(C()).Elapsed = 0.25 * 520;
  ExpectPos(0, Mix(R(10), R(30), 0.25), std::sin(0.25 * std::numbers::pi));
  ExpectPos(4, Mix(R(30), R(10), 0.25), std::sin(0.25 * std::numbers::pi));
  EXPECT_TRUE(C().IsMoving(4));
  Finish();
  EXPECT_EQ(C().Anim().Shown[0].Index, 30);
  EXPECT_EQ(C().Anim().Shown[4].Index, 10);
}

// ------------------------------------------------------- the timer step

TEST_F(Flow, ComputerMovesSevenHundredMsAfterTheLastEvent) {
  Position(1);
  testutil::SetHand(G(), 1, {Card(5), Card(1, 2)});  // only the ace can be played
  Begin();
  const std::string before = H.Config.Read("save.txt");
  auto moved = [&] { return G().Plays() > 0; };

  // These 500 ms of the pause must be lost again. If they counted, the move would come 200 ms
  // after the reshuffle instead of 699 + 1.
  C().Tick(500);
  EXPECT_EQ(C().Texts().Status, "West is thinking...");
  // An event shown in between starts the pause over.
  Record({Ev(evReshuffle)});
  C().Tick(1);
  C().Tick(800);
  EXPECT_FALSE(C().Anim().Animating);
  C().Tick(699);
  EXPECT_FALSE(moved());
  C().Tick(1);
  ASSERT_TRUE(moved());

  // The card named is the one that left West's hand.
  EXPECT_EQ(C().Texts().LastPlay, "West plays the Ace of Hearts.");
  EXPECT_EQ(C().Texts().LastCard, Card(1, 2));
  EXPECT_EQ(C().Texts().LastSeat, 1);
  EXPECT_EQ(C().SeatLastCard(1), Card(1, 2));
  EXPECT_EQ(C().Anim().Queue[0].Kind, evStart);
  EXPECT_EQ(C().Anim().Queue[0].Marble, 4);
  EXPECT_NE(H.Config.Read("save.txt"), before);
}

TEST_F(Flow, ComputerPauseIsSuspendedWhileRulesOrMenuAreOpen) {
  Position(1);
  testutil::SetHand(G(), 1, {Card(1)});
  Begin();
  auto moved = [&] { return G().Plays() > 0; };

  C().Tick(400);
  C().DoAction(acRules);

  // 200 ticks of 16 ms are 3200 ms, far more than the pause of 700, so a pause that went on behind
  // the rules would show.
  for (int32_t i = 0; i < 200; ++i) C().Tick(16);
  EXPECT_FALSE(moved());
  C().DoAction(acClose);
  C().Tick(200);
  C().DoAction(acNew);
  ASSERT_EQ(C().Mode(), mdMenu);
  for (int32_t i = 0; i < 200; ++i) C().Tick(16);
  EXPECT_FALSE(moved());
  C().DoAction(acClose);
  ASSERT_EQ(C().Mode(), mdPlaying);
  // The time counted so far is 400 + 200 ms, so the move is due after 100 more: the pause is
  // suspended, not started over.
  C().Tick(99);
  EXPECT_FALSE(moved());
  C().Tick(1);
  EXPECT_TRUE(moved());
}

TEST_F(Flow, ComputerDiscardsWhenItMust) {
  Position(1);
  testutil::SetHand(G(), 1, {Card(4, 1), Card(9, 3)});
  TGameBuilder(G()).Await(true).Penalty(1);
  Begin();
  Peer::Texts(C()).LastPlay = "You play the 10 of Clubs.";
  Peer::Local(C()).ComputerMove();
  EXPECT_EQ(G().HandCount(1), 1);
  EXPECT_EQ(C().Texts().LastPlay, "");
  ASSERT_FALSE(Queued().empty());
  const TEvent e = C().Anim().Queue[static_cast<size_t>(C().Anim().QueueHead)];
  EXPECT_EQ(e.Kind, evDiscard);
  EXPECT_NE(e.Value, G().HandCard(1, 0));  // the card discarded is the one gone
  C().NextEvent();
  // Which of the two cards West gives up is left to the computer, so the expected name is taken
  // from the event.
  EXPECT_EQ(C().Texts().Status, "West discards the " + CardName(e.Value) + ".");
}

TEST_F(Flow, ClickFastForwardsUntilTheQueueIsShown) {
  Position(0);
  testutil::SetHand(G(), 0, {Card(5)});
  Begin();
  Record({Ev(evDeal, 2, 5), Travel(evMove, 0, plRing, 0, plRing, 3, 3), Ev(evDeal, 3, 4),
          Ev(evDiscard, 1, 7), Ev(evNoMove, 3)});
  C().Tick(1);
  EXPECT_EQ(H.Sounds, std::vector<TSoundKind>{snDeal});
  EXPECT_EQ(C().DealBannerText(), "North deals");
  C().Tick(100);

  H.ClickBoard(0, 0);
  EXPECT_TRUE(C().Anim().Fast);
  EXPECT_NEAR(C().Anim().Duration, 220, 1e-9);  // cut to 120 ms beyond the 100 shown
  C().Tick(119);
  EXPECT_TRUE(C().Anim().Animating);
  C().Tick(1);
  EXPECT_FALSE(C().Anim().Animating);

  // Events started after the click are fast from their beginning: 0.3 * 320 for the three-hole
  // move and 0.3 * 800 for the others.
  const double expected[] = {96, 240, 240, 240};  // move, deal, discard, no move at 30 %
  for (double ms : expected) {
    SCOPED_TRACE(ms);
    C().Tick(1);
    EXPECT_NEAR(C().Anim().Duration, ms, 1e-9);
    C().Tick(ms);
    EXPECT_FALSE(C().Anim().Animating);
  }
  // The second deal neither plays its sound nor restarts the banner.
  EXPECT_EQ(H.Sounds, (std::vector<TSoundKind>{snDeal, snNo}));
  EXPECT_EQ(C().Anim().DealSeat, 2);
  // The banner has 1700 ms. About 1040 have gone by since the first deal began, so some 660 are
  // left; had the second deal restarted it, about 978 would be left.
  EXPECT_LT(C().Anim().DealBanner, 1700 - 1000);

  C().Tick(1);  // everything shown: normal pace again
  EXPECT_FALSE(C().Anim().Fast);
  Record({Ev(evReshuffle)});
  C().Tick(1);
  EXPECT_NEAR(C().Anim().Duration, 800, 1e-9);
  EXPECT_EQ(H.Sounds.back(), snShuffle);
}

TEST_F(Flow, DealBannerAndTurnPulse) {
  Position(0);
  testutil::SetHand(G(), 0, {Card(5)});
  Begin();
  Record({Ev(evDeal, 0, 5)});
  C().Tick(1);
  EXPECT_EQ(C().DealBannerText(), "Your deal");
  C().Tick(800);
  // 800 + 899 = 1699 ms, one short of the banner's 1700. The banner outlives the deal event, which
  // ends after 800.
  C().Tick(899);
  EXPECT_EQ(C().DealBannerText(), "Your deal");
  C().Tick(1);
  EXPECT_EQ(C().DealBannerText(), "");
  Peer::Anim(C()).DealBanner = 500;
  Peer::Mode(C()) = mdMenu;
  EXPECT_EQ(C().DealBannerText(), "");
  Peer::Mode(C()) = mdPlaying;
  Peer::Anim(C()).DealBanner = 0;

  // The pulse grows for the seat to move and stops at full; then, with the
  // prompt up, the timer may rest.
  Peer::Anim(C()).TurnSeat = -1;
  // With TurnSeat at -1 the tick finds a new seat to move, so it starts the pulse at 0 and its own
  // 5 ms do not count. The pulse then takes 1100 ms to reach 1, which makes 550 one half.
  C().Tick(5);
  EXPECT_EQ(C().TurnPulse(), 0);
  C().Tick(550);
  EXPECT_NEAR(C().TurnPulse(), 0.5, 1e-9);
  EXPECT_TRUE(C().NeedsTimer());
  C().Tick(600);
  EXPECT_EQ(C().TurnPulse(), 1);
  EXPECT_TRUE(C().Selection().AwaitInput);
  EXPECT_FALSE(C().NeedsTimer());
  TGameBuilder(G()).Turn(1);
  // TurnSeat still names seat 0 until the next tick, so the pulse reads 0 for the new seat rather
  // than the old seat's full value.
  EXPECT_EQ(C().TurnPulse(), 0);
}

TEST_F(Flow, NeedsTimerConditions) {
  struct Case {
    const char* name;
    void (*change)(TDravController&);
    bool needed;
  };
  // Ticks are needed while something moves, waits in the queue or is about to happen. Open rules
  // or the menu hold back the prompt, and open rules the computer's pause, so these then ask for
  // no ticks. The computer cases set TurnSeat as well, so that the pause and not a changed turn is
  // what counts.
  const Case cases[] = {
      {"idle at the prompt", [](TDravController&) {}, false},
      {"animating", [](TDravController& c) { Peer::Anim(c).Animating = true; }, true},
      {"events queued", [](TDravController& c) { Peer::Anim(c).QueueCount = Peer::Anim(c).QueueHead + 1; }, true},
      {"deal banner", [](TDravController& c) { Peer::Anim(c).DealBanner = 10; }, true},
      {"turn pulse growing", [](TDravController& c) { Peer::Anim(c).TurnTime = 500; }, true},
      {"turn changed", [](TDravController& c) { Peer::Anim(c).TurnSeat = 3; }, true},
      {"prompt due", [](TDravController& c) { Peer::Selection(c).AwaitInput = false; }, true},
      {"prompt due, rules open",
       [](TDravController& c) { Peer::Selection(c).AwaitInput = false; Peer::Rules(c).Open = true; }, false},
      {"menu", [](TDravController& c) { Peer::Selection(c).AwaitInput = false; Peer::Mode(c) = mdMenu; }, false},
      {"computer to move",
       [](TDravController& c) { TGameBuilder(Peer::Game(c)).Turn(1); Peer::Anim(c).TurnSeat = 1; }, true},
      {"computer to move, rules open",
       [](TDravController& c) { TGameBuilder(Peer::Game(c)).Turn(1); Peer::Anim(c).TurnSeat = 1; Peer::Rules(c).Open = true; }, false},
      {"game over to be shown", [](TDravController& c) { TGameBuilder(Peer::Game(c)).Over(true); }, true},
      {"game over shown",
       [](TDravController& c) { TGameBuilder(Peer::Game(c)).Over(true); Peer::Mode(c) = mdOver; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Position(0);
    testutil::SetHand(G(), 0, {Card(5)});
    // Begin has to undo what the previous case changed: one case leaves the rules open, and a
    // later one needs them closed for the computer to be due.
    Begin();
    C().Tick(1);
    ASSERT_TRUE(C().Selection().AwaitInput);
    // A full pulse, so that its growing does not ask for the timer in the cases that expect none.
    Peer::Anim(C()).TurnTime = 1100;
    c.change(C());
    EXPECT_EQ(C().NeedsTimer(), c.needed);
  }
}

TEST_F(Flow, WinningMoveEndsTheGame) {
  Position(0);
  // Slots 1 to 3 are taken and slot 0 is open. From hole 70 the 2 goes over 71 into slot 0, which
  // fills the lane and wins.
  for (int32_t m = 1; m < 4; ++m) Put(m, plLane, m);
  Put(0, plRing, 70);
  testutil::SetHand(G(), 0, {Card(2)});
  for (int32_t s = 1; s < 4; ++s) testutil::SetHand(G(), s, {Card(5, s)});
  Begin();
  // Checked first, since a missing save at the end proves its removal only if it was there before.
  ASSERT_TRUE(H.Config.Exists("save.txt"));
  PlayFound("You play the 2 of Clubs.", mkEnterLane, 0, 0);
  ASSERT_TRUE(G().Over());

  ASSERT_TRUE(H.TickUntil([&] { return C().Mode() == mdOver; }));
  EXPECT_FALSE(H.Config.Exists("save.txt"));
  EXPECT_EQ(C().Texts().Status, "You win!");
  ASSERT_EQ(C().LogCount(), 2);
  EXPECT_EQ(C().LogLine(0), "You play the 2 of Clubs.");
  EXPECT_EQ(C().LogLine(1), "You win!");
  EXPECT_EQ(H.Sounds, (std::vector<TSoundKind>{snHome, snWin}));
  EXPECT_FALSE(C().NeedsTimer());
}

}  // namespace
