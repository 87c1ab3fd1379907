// Fuzz target for the game server's request reader: whatever three clients
// send, in whatever order, with time passing and connections dropping and
// coming back, the server must neither crash nor answer anything a client
// could not read as one protocol line. Each connection also follows the game
// it is shown, as the program does: every move it is sent must be legal there,
// in order, and the checksums, the end and the winner must match its own copy.
//
// Input: lines separated by '\n'. A line's first byte picks the client (its
// value mod 3) and what happens: with bit 6 set the clock moves on (by the
// rest of the byte times 250 ms), with bit 7 set the client's connection
// ends and a new one says hello (the rest of the line, if any, is its first
// line instead of the program's own hello); otherwise the rest of the line
// is sent as a request, except for two the fuzzer could not guess: a rest
// starting with '*' sends a legal move of the client's copy of the game (the
// next byte picks which), so that games get far, and one starting with '#'
// asks for the client's last room back with the seat token it was given (or,
// with 'w' next, to watch it). The three clients start in one room, its game
// running. "$VERSION" and "$HELLO" anywhere stand for the game's version and
// the hello's protocol number (SeedWords.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DravClient.h"
#include "DravWire.h"
#include "GameServer.h"
#include "SeedWords.h"
#include "TextIni.h"

namespace {

void Check(bool ok, const char* what, const std::string& line) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_server: %s: [%s]\n", what, line.c_str());
  std::abort();
}

// A connection's copy of the game it is shown, kept from the lines it is sent.
struct TView {
  std::unique_ptr<TDravGame> Game;
  int32_t Moves = 0;
  std::string Code, Token;  // from the last room line, kept across reconnects
};

int32_t WordInt(const std::vector<std::string>& w, size_t i) {
  int32_t v = 0;
  Check(StrToIntStrict(WordAt(w, i), v), "a number that is not one", std::string(WordAt(w, i)));
  return v;
}

// Every line out must be one protocol line a client can take: not empty,
// without control characters, not absurdly long, a word the client knows.
class TCheckingOutput : public TServerOutput {
public:
  void SendLine(TConnId id, const std::string& line) override {
    Check(!line.empty(), "empty line", line);
    Check(line.size() <= 1200, "line too long", line);
    for (unsigned char c : line) Check(c >= 32 && c != 127, "control character", line);
    static const char* const Words[] = {"ok",   "reload", "err", "room",  "lobby",   "rooms",    "rl",  "start",
                                        "mv",   "live",   "over", "clock", "timeout", "replaced", "rej", "chat"};
    const std::string first = line.substr(0, line.find(' '));
    bool known = false;
    for (const char* w : Words) known |= first == w;
    Check(known, "unknown answer", line);
    Received[id] += line.size();
    Follow(Views[id], line);
  }
  void CloseConn(TConnId id, TCloseCode, const std::string&) override { Closed[id] = true; }

  std::map<TConnId, size_t> Received;
  std::map<TConnId, bool> Closed;
  std::map<TConnId, TView> Views;

private:
  static void Follow(TView& v, const std::string& line) {
    const std::vector<std::string> w = SplitWords(line);
    if (w[0] == "room" && w.size() == 5) {
      v.Code = w[1];
      if (w[4] != "-") v.Token = w[4];
    } else if (w[0] == "start") {
      Check(w.size() == 7, "start of the wrong length", line);
      v.Game = std::make_unique<TDravGame>();
      v.Game->NewGame(WordInt(w, 2), WordInt(w, 3) == 1,
                      TOptRules::FromMask(static_cast<uint32_t>(WordInt(w, 4))), WordInt(w, 1));
      v.Game->ClearEvents();
      v.Moves = 0;
    } else if (w[0] == "mv") {
      Check(v.Game != nullptr, "a move before the start", line);
      Check(WordInt(w, 1) == v.Moves, "moves out of order", line);
      Check(WordInt(w, 2) == v.Game->Turn(), "a move by a seat not to move", line);
      TWireMove move;
      Check(ParseWire(w, 3, move) && ApplyWireMove(*v.Game, move), "a move that is not legal", line);
      v.Game->ClearEvents();
      ++v.Moves;
      Check(WordInt(w, w.size() - 1) == v.Game->Checksum(), "a move's checksum differs", line);
    } else if (w[0] == "live") {
      Check(v.Game != nullptr && WordInt(w, 1) == v.Game->Checksum(), "live with another checksum", line);
    } else if (w[0] == "over") {
      Check(v.Game != nullptr && v.Game->Over() && WordInt(w, 1) == v.Game->Winner(), "over without that winner",
            line);
    }
  }
};

// A request playing a legal move (or discard) of the connection's copy of
// its game, picked by pick; "" when it has no game going.
std::string LegalMoveLine(const TView& v, unsigned char pick) {
  const TDravGame* g = v.Game.get();
  if (!g || g->Over()) return "";
  const std::string head = "mv " + std::to_string(v.Moves) + " ";
  if (g->Await()) {
    const int32_t hand = g->HandCount(g->Turn());
    return hand > 0 ? head + WireText(WireDiscard(pick % hand)) : "";
  }
  TMoveList list;
  g->LegalMoves(g->Turn(), list);
  if (list.Count == 0) return "";
  return head + WireText(WireFromMove(list[pick % list.Count]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TServerSettings settings;
  settings.SeedBase = 3;
  settings.ClockSecondMs = 10;
  TCheckingOutput out;
  int64_t now = 1000000;
  TGameServer server(settings, out, [&now] { return now; }, nullptr);

  TConnId ids[3];
  TConnId next = 0;
  const auto connect = [&](int who, std::string_view first) {
    ids[who] = ++next;
    server.Open(ids[who], "10.0.0." + std::to_string(who));
    const std::string hello =
        "hello " + std::to_string(HelloNumber) + " " + GameVersion + " P" + std::to_string(who);
    server.Line(ids[who], first.empty() ? std::string_view(hello) : first);
  };
  for (int who = 0; who < 3; ++who) connect(who, "");
  server.Line(ids[0], "create");
  server.Line(ids[0], "config 4 0 31 0 30 1");  // the easy computer: more runs, as deep
  server.Line(ids[1], "join " + std::string("AAAA"));  // most likely no such room: a refusal to start with
  server.Line(ids[2], "quick");
  server.Line(ids[0], "start");

  const std::string filled =
      fuzzseed::FillIn(std::string_view(reinterpret_cast<const char*>(data), size), HelloNumber, GameVersion);
  const std::string_view input(filled);
  size_t start = 0;
  while (start <= input.size()) {
    const size_t end = std::min(input.find('\n', start), input.size());
    const std::string_view line = input.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const auto head = static_cast<unsigned char>(line[0]);
    const int who = head % 3;
    if (head & 0x40) {
      now += (head & 0x3F) * 250;
      while (server.NextDue() <= now) server.Tick();
    } else if (head & 0x80) {
      if (!out.Closed[ids[who]]) server.Closed(ids[who]);
      const TView& old = out.Views[ids[who]];
      const std::string code = old.Code, token = old.Token;
      connect(who, line.substr(1));
      out.Views[ids[who]].Code = code;
      out.Views[ids[who]].Token = token;
    } else if (!out.Closed[ids[who]]) {
      const std::string_view request = line.substr(1);
      const TView& view = out.Views[ids[who]];
      if (request.starts_with('*')) {
        const auto pick = static_cast<unsigned char>(request.size() > 1 ? request[1] : 0);
        const std::string move = LegalMoveLine(view, pick);
        if (!move.empty()) server.Line(ids[who], move);
      } else if (request.starts_with('#')) {
        if (view.Code.empty()) continue;
        const bool watch = request.size() > 1 && request[1] == 'w';
        const std::string token = view.Token.empty() ? "" : " " + view.Token;
        server.Line(ids[who], (watch ? "watch " : "join ") + view.Code + (watch ? "" : token));
      } else {
        server.Line(ids[who], request);
      }
    }
  }
  return 0;
}
