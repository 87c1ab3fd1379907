// The protocol's lines as one module builds and reads them for both ends:
// every kind read back gives what it was built from, and a line with a
// malformed or out-of-range number, or a word missing, is refused whole.
// The exact bytes each end sends are checked by the client's and the
// server's own tests.
#include "DravProtocol.h"

#include <gtest/gtest.h>

#include <string>

namespace {

template <class TLine, class TBuild, class TRead>
void ExpectRoundTrip(const TLine& value, TBuild build, TRead read) {
  const std::string line = build(value);
  TLine back{};
  ASSERT_TRUE(read(SplitWords(line), back)) << line;
  EXPECT_EQ(back, value) << line;
}

TEST(ProtocolLines, EveryKindReadsBackWhatItWasBuiltFrom) {
  ExpectRoundTrip(TRoomLine{"ABCD", 2, true, "tok-1"}, RoomLine, ReadRoomLine);
  ExpectRoundTrip(TRoomLine{"ABCD", -1, false, ""}, RoomLine, ReadRoomLine);
  ExpectRoundTrip(TLobbyLine{{3, 1, 21, 0, 60, true}, "playing", {"+Ann", "~Bob", "_", "#"}, 2}, LobbyLine,
                  ReadLobbyLine);
  ExpectRoundTrip(TLobbyLine{{4, 0, 0, 1, 0, false}, "over", {"_", "+Bob", "_", "_"}, 0, 1}, LobbyLine, ReadLobbyLine);
  ExpectRoundTrip(TRoomInfo{"ABCD", "over", "Ann", 3, 1, 30, 64}, RoomListLine, ReadRoomListLine);
  ExpectRoundTrip(TStartLine{INT32_MIN, {2, 0, static_cast<int32_t>(AllOptRulesMask), 1, 120, false}}, StartLine,
                  ReadStartLine);
  const TWireMove swap{false, 1, 5, 4, 0, 1, 30, 9};
  const auto moveLine = [](const TMoveLine& m) { return MoveLine(m.Seq, m.Seat, WireText(m.Move), m.Checksum); };
  ExpectRoundTrip(TMoveLine{0, 3, WireDiscard(4), true, -99}, moveLine, ReadMoveLine);
  ExpectRoundTrip(TMoveLine{INT32_MAX, 1, swap, true, INT32_MIN}, moveLine, ReadMoveLine);
  ExpectRoundTrip(TRoomSettings{4, 1, 31, 1, 90, true}, ConfigLine, ReadConfigLine);
  ExpectRoundTrip(TRoomSettings{2, 0, 0, 0, 0, false}, ConfigLine, ReadConfigLine);
  for (const int32_t n : {0, 7, INT32_MAX}) ExpectRoundTrip(n, RoomsLine, ReadRoomsLine);
  for (const int32_t n : {INT32_MIN, -1, 0, 123456}) {
    ExpectRoundTrip(n, LiveLine, ReadLiveLine);
    ExpectRoundTrip(n, OverLine, ReadOverLine);
  }
  for (const int32_t seat : {0, 3}) ExpectRoundTrip(seat, TimeoutLine, ReadTimeoutLine);

  for (const TWireMove& w : {WireDiscard(0), swap}) {
    int32_t seq = -1;
    TWireMove back;
    ASSERT_TRUE(ReadMoveRequest(SplitWords(MoveRequest(41, w)), seq, back)) << MoveRequest(41, w);
    EXPECT_EQ(seq, 41);
    EXPECT_EQ(back, w);
  }
  int32_t seat = -1, seconds = -1;
  ASSERT_TRUE(ReadClockLine(SplitWords(ClockLine(2, 120)), seat, seconds));
  EXPECT_EQ(seat, 2);
  EXPECT_EQ(seconds, 120);
  TChatMsg msg;
  ASSERT_TRUE(ReadChatLine(ChatLine(-1, "Eve", "good  luck"), msg));
  EXPECT_EQ(msg, (TChatMsg{-1, "Eve", "good  luck"}));
  EXPECT_TRUE(HelloLine("Ann").starts_with(HelloPrefix()));
  EXPECT_EQ(HelloLine("Ann").substr(HelloPrefix().size()), "Ann");
}

// The host's seat is a last word that older servers leave out; one that does
// not read leaves the host untold, and the rest of the line stands.
TEST(ProtocolLines, TheLobbyLinesHostWord) {
  const struct {
    std::string Tail;
    int32_t Host;
  } cases[] = {{"", -1}, {" 2", 2}, {" 0 more", 0}, {" 4", -1}, {" x", -1}};
  for (const auto& c : cases) {
    TLobbyLine l;
    ASSERT_TRUE(ReadLobbyLine(SplitWords("lobby 4 0 0 1 0 0 lobby +Ann _ _ _ 1" + c.Tail), l)) << c.Tail;
    EXPECT_EQ(l.Host, c.Host) << c.Tail;
    EXPECT_EQ(l.Watchers, 1);
  }
}

// Records what the dispatcher makes of one line.
struct TVerdictSink : TServerLineSink {
  int Malformed = 0;
  void OnMalformed(std::string_view) override { ++Malformed; }
};

TEST(ProtocolLines, TheServersLinesAreTakenWholeOrNotAtAll) {
  const struct {
    std::string Line;
    bool Taken;
  } cases[] = {
      {"room ABCD 1 0 tok", true},
      {"room ABCD 1 0", false},
      {"room AB/CD 1 0 tok", false},
      {"lobby 4 0 0 1 0 0 lobby + + + + 0 extra words", true},
      {"lobby 4 0 0 1 0 0 lobby + + + +", false},
      {"lobby 3 1 0 1 0 2 lobby + + + + 0", false},
      {"rooms -1", false},
      {"rl ABCD lobby 3 3 0 0 Ann", true},
      {"rl ABCD lobby 3 4 0 0 Ann", false},
      {"start 5 4 0 32 1 0", false},
      {"start 5 4 0 31 1 45", false},
      {"mv 3 1 d +2 0007", true},  // the server's numbers may carry a sign and zeros
      {"mv 3 1 d 5", false},
      {"mv 3 1 m 1 2 3 4 5 6", false},
      {"mv 3 1 d 2 x", false},
      {"live", true},
      {"live x", false},
      {"over", false},
      {"clock 2 121", false},
      {"timeout 4", false},
      {"chat 9 Ann hi", false},
      {"chat 1 Ann \x07", false},  // nothing left to show
  };
  for (const auto& c : cases) {
    TVerdictSink sink;
    EXPECT_TRUE(ReadServerLine(c.Line, sink)) << c.Line;
    EXPECT_EQ(sink.Malformed, c.Taken ? 0 : 1) << c.Line;
  }
  TVerdictSink sink;
  EXPECT_FALSE(ReadServerLine("   ", sink)) << "a line without words";
  EXPECT_TRUE(ReadServerLine("frobnicate 1", sink)) << "another kind is passed over";
  EXPECT_EQ(sink.Malformed, 0);
}

TEST(ProtocolLines, RequestsTakeExactlyWhatOurClientWrites) {
  const struct {
    std::string Line;
    bool Taken;
  } cases[] = {
      {"config 4 1 31 1 120 1", true},
      {"config 3 1 0 1 0 0", false},  // teams only with four players
      {"config 4 0 0 1 +30 0", false},
      {"config 4 0 0 1 0 2", false},
      {"config 4 0 0 1 0 0 0", false},
      {"mv 0000000012 d 0", true},
      {"mv 00000000012 d 0", false},
      {"mv 0 d +0", false},
      {"mv 0 d 0 1", false},
      {"mv 0 m 1 2 3 4 5 6", false},
      {"mv 0 m 1 2 3 4 5 6 x", false},
  };
  for (const auto& c : cases) {
    const TWords w = SplitWords(c.Line);
    TRoomSettings s;
    int32_t seq = 0;
    TWireMove move;
    EXPECT_EQ(w[0] == "config" ? ReadConfigLine(w, s) : ReadMoveRequest(w, seq, move), c.Taken) << c.Line;
  }
}

}  // namespace
