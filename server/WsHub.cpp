#include "WsHub.h"

#include <boost/asio/post.hpp>

#include <algorithm>

#include "ClusterNode.h"
#include "RoomKeeper.h"

namespace {

using namespace std::chrono_literals;

// On SIGTERM, peers get this long to complete their closing handshakes.
constexpr auto ShutdownGrace = 2s;
// Pings go out in this many slices per interval, one slice at a time, so
// that each connection still gets one per interval but thousands of them
// never hold up the loop in one go (and the pongs never come back at once).
constexpr TConnId PingSlices = 30;
// The logic's timer is re-armed at least this often even when nothing is due.
constexpr int64_t MaxLogicWaitMs = 60'000;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TWsHub::TWsHub(asio::io_context& ioc, const TServerSettings& settings, int32_t connectionCap, TLog log,
               TRoomKeeper* store, TClusterNode* cluster)
    : Ioc(ioc), Settings(settings),
      // Open connections, and as many again in their handshakes or closing.
      Slots(2 * static_cast<int64_t>(settings.ConnsPerAddr), connectionCap,
            [this](const std::string& line) { Note(line); }),
      Limiter(std::move(log)), LogFlushTimer(ioc), LogicTimer(ioc), PingTimer(ioc), StopTimer(ioc), Store(store), Cluster(cluster),
      Admission(NowUs, settings.AdmitTurnUs),
      // At most one search per room is ever queued.
      Searches(settings.SearchThreads, static_cast<size_t>(settings.MaxRooms),
               [this](std::function<void()> job) {
                 asio::post(Ioc, [this, job = std::move(job)] {
                   if (IsStopping) return;
                   job();
                   AfterLogic();
                 });
               }),
      Logic(settings, *this, NowMs, [this](const std::string& line) { Note(line); }, store, cluster, &Searches) {
  Logic.FlushOnlyWhenAsked();
  // Posting is safe from the store's thread; the job runs on the loop's.
  if (Store) {
    Store->WriteAside([this](std::function<void()> job) {
      asio::post(Ioc, [this, job = std::move(job)] {
        job();
        AfterCommit();
      });
    });
  }
}

// Before the logic goes: it commits what is left on the way out, and that
// is written within the call once the store's thread has stopped.
TWsHub::~TWsHub() {
  Searches.Stop();
  if (Store) Store->WriteAside(nullptr);
}

void TWsHub::Start() {
  ArmLogicTimer();
  SchedulePings();
  if (!Cluster) return;
  // Other nodes' words come from Redis's threads; timers from this loop.
  const auto post = [this](std::function<void()> job) {
    asio::post(Ioc, [this, job = std::move(job)] {
      job();
      AfterLogic();
    });
  };
  const auto after = [this](int64_t ms, std::function<void()> job) {
    auto timer = std::make_shared<asio::steady_timer>(Ioc, std::chrono::milliseconds(ms));
    timer->async_wait([this, timer, job = std::move(job)](error_code ec) {
      if (ec || IsStopping) return;
      job();
      AfterLogic();
    });
  };
  Cluster->Start(Logic, post, after);
}

void TWsHub::SendLine(TConnId id, const std::string& line) {
  if (IsRemoteConn(id)) return Cluster->SendLine(id, line);
  if (const auto it = Sessions.find(id); it != Sessions.end()) it->second->Send(TSharedLine(line));
}

void TWsHub::SendShared(TConnId id, const TSharedLine& line) {
  if (IsRemoteConn(id)) return Cluster->SendLine(id, std::string(line.Text()));
  if (const auto it = Sessions.find(id); it != Sessions.end()) it->second->Send(line);
}

void TWsHub::CloseConn(TConnId id, TCloseCode code, const std::string& reason) {
  if (IsRemoteConn(id)) return Cluster->CloseConn(id, code, reason);
  if (const auto it = Sessions.find(id); it != Sessions.end()) it->second->CloseAfterQueue(code, reason);
}

void TWsHub::Note(const std::string& line) {
  Limiter.Line(line, NowMs());
  ArmLogFlush();
}

// A window's summary is due at most a window after its first line, and a
// kind that starts holding lines back later is due later still: one timer,
// set for the earliest, is enough.
void TWsHub::ArmLogFlush() {
  const int64_t due = Limiter.NextDue();
  if (LogFlushArmed || due == TLogLimiter::Never) return;
  LogFlushArmed = true;
  LogFlushTimer.expires_after(std::chrono::milliseconds(std::max<int64_t>(0, due - NowMs())));
  LogFlushTimer.async_wait([this](error_code ec) {
    LogFlushArmed = false;
    if (ec) return;
    Limiter.Flush(NowMs());
    ArmLogFlush();
  });
}

void TWsHub::Remove(TConnId id, bool attached) {
  Sessions.erase(id);
  if (attached) Closed(id);
  if (IsStopping && Sessions.empty()) Ioc.stop();
}

std::vector<std::shared_ptr<THubSession>> TWsHub::AllSessions() const {
  std::vector<std::shared_ptr<THubSession>> all;
  for (const auto& entry : Sessions) all.push_back(entry.second);
  return all;
}

// Going away is not the connections' doing: the logic is not told of each,
// as it would only act on people it is about to lose anyway. What it holds
// is kept, and out, before the going-away closes; from here on it hears
// nothing more, so the commit under way is the last.
void TWsHub::Stop() {
  if (IsStopping) return;
  IsStopping = true;
  LogicTimer.cancel();
  PingTimer.cancel();
  Note("shutting down: closing " + std::to_string(Sessions.size()) + " connections");
  if (Cluster) Cluster->Leave();
  for (const auto& [id, session] : Sessions) session->Detach();
  StopTimer.expires_after(ShutdownGrace);
  StopTimer.async_wait([this](error_code ec) {
    if (!ec) Ioc.stop();
  });
  Logic.Flush();
  if (!Logic.Committing()) CloseAll();
}

void TWsHub::CloseAll() {
  for (const auto& session : AllSessions()) session->CloseAfterQueue(ccGoingAway, "server shutting down");
  if (Sessions.empty()) Ioc.stop();
}

void TWsHub::AfterCommit() {
  if (!IsStopping) return ArmLogicTimer();
  if (!Logic.Committing()) CloseAll();
}

void TWsHub::AfterLogic() {
  ArmLogicTimer();
  if (FlushPosted) return;
  FlushPosted = true;
  // Posted handlers run after the completions already queued, and before
  // those of the next poll for events.
  asio::post(Ioc, [this] {
    FlushPosted = false;
    if (IsStopping) return;
    Logic.Flush();
    ArmLogicTimer();
  });
}

// Like the flush, a turn of admission runs behind the completions already
// queued; while work still waits, the next turn follows the next poll.
void TWsHub::PostAdmissionTurn() {
  if (AdmissionPosted) return;
  AdmissionPosted = true;
  asio::post(Ioc, [this] {
    AdmissionPosted = false;
    if (Admission.RunTurn()) PostAdmissionTurn();
  });
}

void TWsHub::ArmLogicTimer() {
  if (IsStopping) return;
  const int64_t due = Logic.NextDue();
  if (LogicArmed && due == ArmedDue) return;
  LogicArmed = true;
  ArmedDue = due;
  const int64_t now = NowMs();
  const int64_t wait = due <= now ? 0 : std::min(due - now, MaxLogicWaitMs);
  LogicTimer.expires_after(std::chrono::milliseconds(wait));
  LogicTimer.async_wait([this](error_code ec) {
    if (ec || IsStopping) return;
    LogicArmed = false;
    Logic.Tick();
    AfterLogic();
  });
}

void TWsHub::SchedulePings() {
  const int64_t step = std::max<int64_t>(1, Settings.PingIntervalMs / static_cast<int64_t>(PingSlices));
  PingTimer.expires_after(std::chrono::milliseconds(step));
  PingTimer.async_wait([this](error_code ec) {
    if (ec || IsStopping) return;
    const TConnId slice = PingSlice++ % PingSlices;
    for (const auto& [id, session] : Sessions)
      if (id % PingSlices == slice) session->Ping();
    SchedulePings();
  });
}
