// What one network Poll can cost the window's thread: the client reading a
// full batch of the server's lines (the link hands over at most
// TWsLink::MaxLinesPerPoll lines or about MaxBytesPerPoll bytes per Poll),
// and the cleaning of the longest text a frame can carry.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "DravClient.h"
#include "WsLink.h"

namespace {

// A link that hands the client the same batch of lines at every Poll.
class TBatchLink : public TNetLink {
public:
  explicit TBatchLink(std::vector<std::string> batch) : Batch(std::move(batch)) {}
  void Connect(const std::string&, int32_t, const std::string&, bool) override { State = lsOpen; }
  void Send(const std::string&) override {}
  void Close() override {}
  void Poll() override {
    for (const std::string& line : Batch) OnLine(line);
  }

private:
  std::vector<std::string> Batch;
};

std::unique_ptr<TDravClient> ClientInRoom(std::vector<std::string> batch) {
  auto link = std::make_unique<TBatchLink>(std::move(batch));
  TBatchLink* raw = link.get();
  auto client = std::make_unique<TDravClient>(std::move(link));
  client->Connect("h", 1, "/ws", false, "Ann", "");
  raw->OnState();
  raw->OnLine("ok");
  raw->OnLine("room ABCD 0 1 tok");
  return client;
}

void PollBatch(benchmark::State& state, std::vector<std::string> batch) {
  auto client = ClientInRoom(std::move(batch));
  TNetMove m;
  TChatMsg c;
  for (auto _ : state) {
    client->Poll();
    while (client->TakeMove(m)) {
    }
    while (client->PopChat(c)) {
    }
  }
}

void BM_PollMoves(benchmark::State& state) {
  std::vector<std::string> batch;
  for (size_t i = 0; i < TWsLink::MaxLinesPerPoll; ++i)
    batch.push_back("mv " + std::to_string(i) + " 1 m 2 1 4 5 1 23 -1 -123456789");
  PollBatch(state, batch);
}
BENCHMARK(BM_PollMoves)->Unit(benchmark::kMicrosecond);

void BM_PollLobbies(benchmark::State& state) {
  PollBatch(state, std::vector<std::string>(TWsLink::MaxLinesPerPoll,
                                            "lobby 4 0 31 1 60 1 playing +Annabel ~Bartholomew _ +Cid 3"));
}
BENCHMARK(BM_PollLobbies)->Unit(benchmark::kMicrosecond);

// The most bytes a Poll hands over: four chat lines of the longest frame,
// full of multi-byte characters and controls to clean.
void BM_PollLongestChats(benchmark::State& state) {
  std::string text;
  while (text.size() < 65535 - 20) text += "\xC3\xA9\xE2\x80\xAE\x07x";
  PollBatch(state, std::vector<std::string>(TWsLink::MaxBytesPerPoll / 65535, "chat 1 Ann " + text));
}
BENCHMARK(BM_PollLongestChats)->Unit(benchmark::kMicrosecond);

void BM_CleanLongestFrame(benchmark::State& state) {
  std::string text;
  while (text.size() < 65535) text += "\xF0\x9F\x8E\xB2 \xFF";
  for (auto _ : state) benchmark::DoNotOptimize(CleanServerText(text, text.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CleanLongestFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
