// Round trips through the Redis link to a redis-server of the bench's own,
// over a Unix socket and over TCP on 127.0.0.1: one PING at a time (each
// waits for the last reply), and batches of PINGs queued at once, which the
// link pipelines. Replies come back through a queue drained here, as the
// server's event loop would drain them.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "PostQueue.h"
#include "RedisLink.h"
#include "ServiceProcess.h"

namespace {

constexpr int64_t PipelineBatch = 1000;

struct TBench {
  TBench() : Port(svctest::FreeLoopbackPort()), Redis(Port) {}
  const int Port;
  svctest::TRedisServer Redis;
  TPostQueue Loop;
  TRedisLink Link;
};

// Opens the link over a Unix socket (tcp 0) or loopback TCP (1).
std::unique_ptr<TBench> Open(benchmark::State& state) {
  auto bench = std::make_unique<TBench>();
  const std::string url = state.range(0) ? "redis://127.0.0.1:" + std::to_string(bench->Port)
                                         : "unix://" + bench->Redis.Socket();
  std::string error;
  if (!bench->Redis.Ready()) error = bench->Redis.WhyNot();
  else bench->Link.Open(url, bench->Loop.Post(), error);
  if (!error.empty()) state.SkipWithError(error.c_str());
  state.SetLabel(state.range(0) ? "tcp 127.0.0.1" : "unix socket");
  return bench;
}

void RoundTrips(benchmark::State& state, int64_t batch) {
  const auto bench = Open(state);
  for (auto _ : state) {
    int64_t answered = 0;
    for (int64_t i = 0; i < batch; ++i) bench->Link.Command({"PING"}, [&](const TRedisReply&) { ++answered; });
    if (!bench->Loop.RunUntil([&] { return answered == batch; })) state.SkipWithError("no reply in 10 s");
  }
  state.SetItemsProcessed(state.iterations() * batch);
}

void BM_RedisSingle(benchmark::State& state) { RoundTrips(state, 1); }
void BM_RedisPipelined(benchmark::State& state) { RoundTrips(state, PipelineBatch); }

BENCHMARK(BM_RedisSingle)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_RedisPipelined)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
