// Fuzz target for the online client's reading of the server's lines: whatever
// a server sends, between connection drops, retries and the user's own
// actions, the client must keep only state the controller can use (settings
// within their domains, valid room words, bounded queues, clean texts) and
// send nothing but clean protocol lines.
//
// Input: lines separated by '\n', delivered through a scripted link. A line
// starting with '+' opens the link, '-' drops it (the rest is the link's
// reason), '~' lets the rest's milliseconds pass for the retry, '<' takes
// everything the controller would take, '!' is a user action picked by the
// next byte (c connect again, with one of the controller's first commands
// picked by the byte after it; l leave; f force a rejoin; d disconnect; s say
// the rest); any other line is a line from the server. The client starts
// connecting, with "create" as its first command. The moves taken are
// played on the controller's copy of the game, so that a seed holding a real
// game leads the fuzzer to moves that are legal. "$VERSION" and "$HELLO"
// anywhere stand for the game's version and the hello's protocol number
// (SeedWords.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DravClient.h"
#include "DravWire.h"
#include "FakeLink.h"
#include "FuzzText.h"
#include "SeedWords.h"
#include "TextIni.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_dravclient: %s\n", what);
  std::abort();
}

bool In(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

bool IsTurnTime(int32_t v) {
  for (int32_t t : TurnTimeChoices)
    if (v == t) return true;
  return false;
}

void CheckState(TDravClient& c, TFakeLink& link) {
  Check(In(c.Phase, cpOffline, cpInRoom), "phase out of range");
  Check(c.RoomCode.empty() || ValidRoomWord(c.RoomCode), "room code not a room word");
  Check(c.Token.empty() || ValidRoomWord(c.Token), "token not a room word");
  Check(c.Phase != cpInRoom || !c.RoomCode.empty(), "in a room without its code");
  Check(!c.Watching || c.Token.empty(), "a watcher holds a seat token");
  Check(In(c.MySeat, 0, 3) && In(c.Settings.Players, 2, 4) && In(c.Settings.Teams, 0, 1) &&
            In(c.Settings.Opts, 0, 31) && In(c.Settings.Skill, 0, 1) && IsTurnTime(c.Settings.Secs) && c.Watchers >= 0,
        "room settings out of their domains");
  // Its length is the link's and the server's business, each cutting what it passes on.
  Check(fuzztext::Clean(c.Notice, SIZE_MAX), "notice not clean text");
  Check(fuzztext::Clean(c.RoomState, MaxWordChars), "room state not clean text");
  for (int32_t i = 0; i < 4; ++i) {
    const std::string mark = c.SeatMark(i);
    Check(mark == "+" || mark == "~" || mark == "_" || mark == "x", "unknown seat mark");
    Check(fuzztext::Clean(c.SeatName(i), MaxNameChars), "seat name not clean text");
  }
  Check(c.Rooms.size() <= static_cast<size_t>(MaxRooms) && In(c.RoomsTotal, 0, MaxRooms) &&
            In(c.RoomsGot, 0, c.RoomsTotal) && c.RoomsGot <= static_cast<int32_t>(c.Rooms.size()),
        "room list out of bounds");
  for (int32_t i = 0; i < c.RoomsGot; ++i) {
    const TRoomInfo r = c.RoomAt(i);
    Check(ValidRoomWord(r.Code) && In(r.Seats, 2, 4) && In(r.Taken, 0, r.Seats) && IsTurnTime(r.Secs) &&
              fuzztext::Clean(r.State, MaxWordChars) && fuzztext::Clean(r.Name, MaxNameChars),
          "room list entry out of its domain");
  }
  Check(In(c.ChatCount(), 0, ChatQueueSize), "chat queue out of bounds");
  Check(In(c.QueuedMoves(), 0, c.MoveQueueCapacity()) && c.MoveQueueCapacity() <= MaxQueuedMoves,
        "move queue out of bounds");
  Check(In(c.RetryIndex, 0, RejoinTries) && c.RetryWait >= 0 && c.Rejects >= 0,
        "retry state out of range");
  for (const std::string& line : link.Sent) {
    Check(!line.empty() && fuzztext::Clean(line, 1000), "a line sent is not clean text");
    if (line.starts_with("join ") || line.starts_with("watch ")) {
      const std::vector<std::string> words = SplitWords(line);
      Check(words.size() >= 2 && ValidRoomWord(words[1]), "a join or watch without a room word");
    }
  }
  link.Sent.clear();
}

// The controller's copy of the online game: started from the client's
// settings and seed, each move the server sends tried on it in order.
struct TMirror {
  std::unique_ptr<TDravGame> Game;
  int32_t Applied = 0;
};

// Takes what the controller takes after a poll, checking each piece, and
// plays the moves on the mirror as the controller does (one out of order, by
// a seat not to move or not legal there would make it ask for the game anew).
void TakeAll(TDravClient& c, TMirror& mirror) {
  int32_t a = 0, b = 0;
  if (c.TakeStart(a)) {
    mirror.Game = std::make_unique<TDravGame>();
    mirror.Game->NewGame(c.Settings.Players, c.Settings.Teams == 1,
                         TOptRules::FromMask(static_cast<uint32_t>(c.Settings.Opts)), a);
    mirror.Game->ClearEvents();
    mirror.Applied = 0;
  }
  TNetMove m;
  while (c.TakeMove(m)) {
    Check(m.Seq >= 0 && In(m.Seat, 0, 3), "move with a bad number or seat");
    Check(!m.Move.IsDiscard || In(m.Move.CardIdx, 0, 4), "discard of a slot beyond the hand");
    TDravGame* g = mirror.Game.get();
    if (!g || m.Seq != mirror.Applied || g->Over() || m.Seat != g->Turn()) continue;
    if (!ApplyWireMove(*g, m.Move)) continue;
    g->ClearEvents();
    ++mirror.Applied;
  }
  TChatMsg msg;
  while (c.PopChat(msg))
    Check(In(msg.Seat, -1, 3) && fuzztext::Clean(msg.Name, MaxNameChars) && !msg.Text.empty() &&
              fuzztext::Clean(msg.Text, MaxChatChars),
          "chat message out of its domain");
  c.TakeLive(a);
  if (c.TakeClock(a, b)) Check(In(a, 0, 3) && In(b, 0, TurnTimeChoices.back()), "clock out of range");
  if (c.TakeTimeout(a)) Check(In(a, 0, 3), "timeout of no seat");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto log = std::make_shared<TLinkLog>();
  auto owned = std::make_unique<TFakeLink>(log);
  TFakeLink& link = *owned;
  TDravClient client(std::move(owned));
  TMirror mirror;
  client.Connect("example.org", 8765, "/ws", false, "Ann", "create");

  const std::string filled =
      fuzzseed::FillIn(std::string_view(reinterpret_cast<const char*>(data), size), HelloNumber, GameVersion);
  const std::string_view input(filled);
  size_t start = 0;
  while (start < input.size()) {
    const size_t end = std::min(input.find('\n', start), input.size());
    const std::string_view line = input.substr(start, end - start);
    start = end + 1;
    const char head = line.empty() ? '\0' : line[0];
    const std::string rest(line.empty() ? line : line.substr(1));
    if (head == '+') {
      link.QueueState(lsOpen);
    } else if (head == '-') {
      link.QueueState(lsClosed, rest);
    } else if (head == '~' || head == '<' || head == '!') {
      // What the link delivered so far is handled before the next step.
      client.Poll();
      CheckState(client, link);
      if (head == '~') {
        int32_t ms = 1000;
        StrToIntStrict(rest, ms);
        client.TickRetry(ms);
      } else if (head == '<') {
        TakeAll(client, mirror);
      } else if (!rest.empty()) {
        const std::string arg = rest.substr(1);
        switch (rest[0]) {
          case 'c': {
            // The first commands the controller gives.
            static const char* const Commands[] = {"create", "quick", "rooms", "join ABCD", "watch ABCD"};
            const size_t pick = arg.empty() ? 0 : static_cast<unsigned char>(arg[0]) % std::size(Commands);
            client.Connect("example.org", 8765, "/ws", false, "Ann", Commands[pick]);
            break;
          }
          case 'l': client.LeaveRoom(); break;
          case 'f': client.ForceRejoin(); break;
          case 'd': client.Disconnect(); break;
          case 's': client.Say(arg); break;
          default: break;
        }
      }
    } else {
      link.QueueLine(std::string(line));
    }
    CheckState(client, link);
  }
  client.Poll();
  CheckState(client, link);
  TakeAll(client, mirror);
  return 0;
}
