// What the server's connections share: the room logic and its timer, the
// open WebSocket sessions with their pings, the slots that count every
// connection held, and the log. The hub is the logic's TServerOutput.
//
// The logic is only ever called from a completion handler, never from inside
// one of its own calls: a session that must end while the logic is talking to
// it (too much unsent output) only closes its socket, and the read handler
// that fails next reports the end.
//
// The logic flushes when the hub asks: once per turn of the event loop, from
// a handler posted behind the completions of that turn, so that everything
// those completions changed is one commit before its lines go out. The store
// writes on its own thread and posts each commit's outcome back here, where
// the logic lets the lines it held go; the expert's searches for computer
// seats run on a pool of threads and post their answers back the same way. New connections' handshakes and first
// requests wait for their turn in the same way, a bounded amount per turn
// (Admission.h).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Admission.h"
#include "GameServer.h"
#include "ConnSlots.h"
#include "LogLimiter.h"
#include "SearchPool.h"
#include "ServerAsio.h"
#include "ServerOutput.h"
#include "ServerSettings.h"

class TClusterNode;
class TRoomKeeper;

// What the hub asks of an open WebSocket session.
class THubSession {
public:
  virtual ~THubSession() = default;
  virtual void Send(const TSharedLine& line) = 0;
  // Closes with the code once the queued lines are out; the logic is not told.
  virtual void CloseAfterQueue(TCloseCode code, const std::string& reason) = 0;
  virtual void Ping() = 0;
  // Stops telling the logic about this connection (the server is stopping).
  virtual void Detach() = 0;
};

class TWsHub final : public TServerOutput {
public:
  using TLog = std::function<void(const std::string&)>;

  // connectionCap: the connections the server may hold at once, in every
  // state; log: where lines go, each kind of them limited here.
  // cluster: the other nodes, when this is one of several (none: alone).
  TWsHub(asio::io_context& ioc, const TServerSettings& settings, int32_t connectionCap, TLog log,
         TRoomKeeper* store, TClusterNode* cluster = nullptr);
  // The store's queue is written out; its outcomes are no longer awaited.
  ~TWsHub() override;
  TWsHub(const TWsHub&) = delete;
  TWsHub& operator=(const TWsHub&) = delete;

  void SendLine(TConnId id, const std::string& line) override;
  void SendShared(TConnId id, const TSharedLine& line) override;
  void CloseConn(TConnId id, TCloseCode code, const std::string& reason) override;

  void Start();
  void Stop();
  bool Stopping() const { return IsStopping; }

  TConnId Add(std::shared_ptr<THubSession> session) {
    const TConnId id = NextId++;
    Sessions.emplace(id, std::move(session));
    return id;
  }
  // The session has ended; attached: the logic still counts it as open.
  void Remove(TConnId id, bool attached);
  // The connection is ending on its own account (not the logic's). A
  // session that ends itself closes right after: what the logic held for
  // it goes first.
  void Closed(TConnId id) {
    if (IsStopping) return;
    Logic.Closed(id);
    Logic.Flush();
    ArmLogicTimer();
  }

  // A refused connection is closed by its session right after: the reason
  // goes out first.
  bool MayConnect(const std::string& address) { return Logic.MayConnect(address); }
  bool Open(TConnId id, const std::string& address) {
    const bool accepted = Logic.Open(id, address);
    if (!accepted) Logic.Flush();
    AfterLogic();
    return accepted;
  }
  void Line(TConnId id, std::string_view line) {
    if (IsStopping) return;
    Logic.Line(id, line);
    AfterLogic();
  }

  std::string HealthJson() const { return Logic.HealthJson(); }
  // Something outside the hub (another node's word) has called the logic.
  void LogicCalled() { AfterLogic(); }
  // One line for the log; a flood of one kind is summed up.
  void Note(const std::string& line);
  // Writes the summaries still held back (the server has stopped).
  void FlushLog() { Limiter.Flush(TLogLimiter::Never); }

  // Runs the step of a new connection's handshake or first requests in a
  // later turn of the loop, when admission comes to it. A connection waiting
  // for it still holds its slot, and its deadline runs on.
  void Admit(TAdmitStage stage, TAdmission::TStep step) {
    Admission.Wait(stage, std::move(step));
    PostAdmissionTurn();
  }

  std::chrono::milliseconds HandshakeTime() const { return std::chrono::milliseconds(Settings.HandshakeMs); }

  asio::io_context& Ioc;
  const TServerSettings Settings;
  // Every connection holds a slot from its accept until its socket closes.
  TConnSlots Slots;

private:
  // After a call into the logic: its timer follows, and a flush is due at
  // the end of this turn of the loop.
  void AfterLogic();
  void ArmLogicTimer();
  // A commit's outcome has been handed to the logic.
  void AfterCommit();
  void CloseAll();
  void SchedulePings();
  void PostAdmissionTurn();
  void ArmLogFlush();
  std::vector<std::shared_ptr<THubSession>> AllSessions() const;

  TLogLimiter Limiter;
  asio::steady_timer LogFlushTimer;
  bool LogFlushArmed = false;
  asio::steady_timer LogicTimer;
  asio::steady_timer PingTimer;
  asio::steady_timer StopTimer;
  bool LogicArmed = false;
  bool FlushPosted = false;
  int64_t ArmedDue = 0;
  bool IsStopping = false;
  TConnId NextId = 1;
  TConnId PingSlice = 0;  // the slice of connections pinged next
  TRoomKeeper* const Store;
  TClusterNode* const Cluster;
  std::unordered_map<TConnId, std::shared_ptr<THubSession>> Sessions;
  TAdmission Admission;
  bool AdmissionPosted = false;
  // The expert's searches; they answer through a post, like the store.
  TThreadSearchPool Searches;
  TGameServer Logic;  // last: it is given *this, whose other members must exist
};
