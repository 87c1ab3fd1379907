// Fuzz target for the game server's request reader: whatever three clients
// send, in whatever order, with time passing and connections dropping and
// coming back, the server must neither crash nor answer anything a client
// could not read as one protocol line.
//
// Input: lines separated by '\n'. A line's first byte picks the client (its
// value mod 3) and what happens: with bit 6 set the clock moves on (by the
// rest of the byte times 250 ms), with bit 7 set the client's connection
// ends and a new one says hello; otherwise the rest of the line is sent as a
// request. The three clients start in one room, its game running.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "GameServer.h"

namespace {

void Check(bool ok, const char* what, const std::string& line) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_server: %s: [%s]\n", what, line.c_str());
  std::abort();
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
  }
  void CloseConn(TConnId id, TCloseCode, const std::string&) override { Closed[id] = true; }

  std::map<TConnId, size_t> Received;
  std::map<TConnId, bool> Closed;
};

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
  const auto connect = [&](int who) {
    ids[who] = ++next;
    server.Open(ids[who], "10.0.0." + std::to_string(who));
    server.Line(ids[who], "hello 4 0.8.1 P" + std::to_string(who));
  };
  for (int who = 0; who < 3; ++who) connect(who);
  server.Line(ids[0], "create");
  server.Line(ids[0], "config 4 0 31 1 30 1");
  server.Line(ids[1], "join " + std::string("AAAA"));  // most likely no such room: a refusal to start with
  server.Line(ids[2], "quick");
  server.Line(ids[0], "start");

  const std::string_view input(reinterpret_cast<const char*>(data), size);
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
      connect(who);
    } else if (!out.Closed[ids[who]]) {
      server.Line(ids[who], line.substr(1));
    }
  }
  return 0;
}
