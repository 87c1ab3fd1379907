// Everything here runs on the one thread inside TWsServer::Run. A connection
// starts as a THttpSession, which (after the TLS handshake, when the server
// has a certificate) reads one request and answers it or hands the stream to
// a TWsSession; the THub owns the room logic and the open WebSocket sessions
// and is the logic's TServerOutput.
//
// The logic is only ever called from a completion handler, never from inside
// one of its own calls: a session that must end while the logic is talking to
// it (too much unsent output) only closes its socket, and the read handler
// that fails next reports the end.
#include "WsServer.h"

#include <sys/stat.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "GameServer.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using beast::error_code;
using namespace std::chrono_literals;

// A close that waits behind output the peer does not take gives up after
// this. (The handshakes, opening and closing, get the settings' HandshakeMs,
// so that half-open or silent connections cannot pile up.)
constexpr auto CloseTimeout = 10s;
// Refused connections are logged at most this often: a flood of them must
// not become a flood of log lines.
constexpr int64_t RefusalNoteEveryMs = 10'000;
// On SIGTERM, peers get this long to complete their closing handshakes.
constexpr auto ShutdownGrace = 2s;
// After a failed accept (out of descriptors, say), so as not to spin.
constexpr auto AcceptRetryDelay = 100ms;
constexpr size_t MaxRequestHeaderBytes = 8 * 1024;
constexpr size_t MaxRequestBufferBytes = 16 * 1024;
// Pings go out in this many slices per interval, one slice at a time, so
// that each connection still gets one per interval but thousands of them
// never hold up the loop in one go (and the pongs never come back at once).
constexpr TConnId PingSlices = 30;
// The logic's timer is re-armed at least this often even when nothing is due.
constexpr int64_t MaxLogicWaitMs = 60'000;
constexpr size_t MaxCloseReasonBytes = 123;  // what fits in a close frame
// The kernel's send buffer per connection, fixed: left to itself it grows to
// megabytes for a peer that does not read, outside the unsent-output limit
// we keep ourselves. Game lines are small; this holds a long replay.
constexpr int SendBufferBytes = 64 * 1024;
// What a queued line costs beyond its text: the string and its allocation.
// Lines are short, so without it the unsent-output limit would allow about
// three times its size in memory.
constexpr size_t QueuedLineOverhead = sizeof(std::string) + 32;
constexpr const char* ServerName = "vaskel-server";

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string AddressOf(const tcp::socket& socket) {
  error_code ec;
  asio::ip::address a = socket.remote_endpoint(ec).address();
  if (ec) return "?";
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a.to_string();
}

// Request paths end up in the log: printable ASCII only, and not much of it.
std::string LoggablePath(std::string_view path) {
  std::string out;
  for (const char c : path.substr(0, 64)) out += c > ' ' && c < 127 ? c : '?';
  return path.size() > 64 ? out + "..." : out;
}

bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 32; });
}

// ---------------------------------------------------------------------------
// The bytes of one connection: plain TCP, or TLS over TCP when the server has
// a certificate. It is one type whichever it carries, chosen as the
// connection is accepted, so that Beast's HTTP and WebSocket code is compiled
// once for both: instantiated for a second stream type it more than doubles
// the time and memory this file takes to compile. For the same reason every
// read and write passes through one plain function, with the buffers and the
// handler in one form. The handlers lose their associated executor on the
// way, which changes nothing with everything on one thread.

// A move-only completion handler behind one type.
template <class... TArgs>
class TErasedHandler {
public:
  template <class THandler>
  explicit TErasedHandler(THandler&& handler)
      : Held(std::make_unique<THolder<std::decay_t<THandler>>>(std::forward<THandler>(handler))) {}

  // Called once: the handler goes when its call returns.
  void operator()(TArgs... args) {
    const std::unique_ptr<TBase> held = std::move(Held);
    held->Call(args...);
  }

private:
  struct TBase {
    virtual ~TBase() = default;
    virtual void Call(TArgs... args) = 0;
  };
  template <class THandler>
  struct THolder final : TBase {
    explicit THolder(THandler&& handler) : Handler(std::move(handler)) {}
    void Call(TArgs... args) override { Handler(args...); }
    THandler Handler;
  };
  std::unique_ptr<TBase> Held;
};

using TIoDone = TErasedHandler<error_code, size_t>;
using TDone = TErasedHandler<error_code>;

class TNetStream {
public:
  using executor_type = beast::tcp_stream::executor_type;
  using TTlsStream = beast::ssl_stream<beast::tcp_stream>;

  // tls: the server's TLS settings, or none for plain TCP.
  TNetStream(tcp::socket&& socket, ssl::context* tls) {
    if (tls)
      Tls.emplace(std::move(socket), *tls);
    else
      Plain.emplace(std::move(socket));
  }

  executor_type get_executor() { return next_layer().get_executor(); }
  // The TCP stream under it all, with its time limits.
  beast::tcp_stream& next_layer() { return Tls ? Tls->next_layer() : *Plain; }

  template <class TBuffers, class THandler>
  void async_read_some(const TBuffers& buffers, THandler&& handler) {
    ReadSome({asio::buffer_sequence_begin(buffers), asio::buffer_sequence_end(buffers)},
             TIoDone(std::forward<THandler>(handler)));
  }
  template <class TBuffers, class THandler>
  void async_write_some(const TBuffers& buffers, THandler&& handler) {
    WriteSome({asio::buffer_sequence_begin(buffers), asio::buffer_sequence_end(buffers)},
              TIoDone(std::forward<THandler>(handler)));
  }

  // The TLS handshake as the server; plain TCP has none.
  void Handshake(TDone done);
  // After an answer: TLS says close_notify and waits for the peer's, plain
  // TCP shuts its sending side.
  void EndOutput(TDone done);
  // The end of a WebSocket connection, after the closing handshake.
  void Teardown(beast::role_type role, TDone done);

private:
  void ReadSome(std::vector<asio::mutable_buffer> buffers, TIoDone done);
  void WriteSome(std::vector<asio::const_buffer> buffers, TIoDone done);

  std::optional<beast::tcp_stream> Plain;
  std::optional<TTlsStream> Tls;
};

void TNetStream::ReadSome(std::vector<asio::mutable_buffer> buffers, TIoDone done) {
  if (Tls)
    Tls->async_read_some(buffers, std::move(done));
  else
    Plain->async_read_some(buffers, std::move(done));
}

void TNetStream::WriteSome(std::vector<asio::const_buffer> buffers, TIoDone done) {
  if (Tls)
    Tls->async_write_some(buffers, std::move(done));
  else
    Plain->async_write_some(buffers, std::move(done));
}

void TNetStream::Handshake(TDone done) {
  if (Tls) return Tls->async_handshake(ssl::stream_base::server, std::move(done));
  asio::post(Plain->get_executor(), [done = std::move(done)]() mutable { done(error_code()); });
}

void TNetStream::EndOutput(TDone done) {
  if (Tls) return Tls->async_shutdown(std::move(done));
  error_code ec;
  Plain->socket().shutdown(tcp::socket::shutdown_send, ec);
  asio::post(Plain->get_executor(), [done = std::move(done), ec]() mutable { done(ec); });
}

void TNetStream::Teardown(beast::role_type role, TDone done) {
  if (Tls) return Tls->async_shutdown(std::move(done));
  websocket::async_teardown(role, Plain->socket(), std::move(done));
}

// How the WebSocket stream ends its connection after the closing handshake.
template <class THandler>
void async_teardown(beast::role_type role, TNetStream& stream, THandler&& handler) {
  stream.Teardown(role, TDone(std::forward<THandler>(handler)));
}

class TWsSession;

// Connections per address that are still in their handshakes. Shared with
// the slots, which may outlive the hub in handlers that the io_context only
// destroys after it.
using THandshakeCounts = std::unordered_map<std::string, int32_t>;

// One connection from an address that has not yet become a WebSocket the
// logic counts; the address's count goes down when the slot goes.
class THandshakeSlot {
public:
  THandshakeSlot() = default;
  THandshakeSlot(std::shared_ptr<THandshakeCounts> counts, std::string address)
      : Counts(std::move(counts)), Address(std::move(address)) {}
  THandshakeSlot(THandshakeSlot&& other) noexcept = default;
  THandshakeSlot& operator=(THandshakeSlot&& other) noexcept {
    Release();
    Counts = std::move(other.Counts);
    Address = std::move(other.Address);
    return *this;
  }
  ~THandshakeSlot() { Release(); }

private:
  void Release() {
    if (!Counts) return;
    const auto it = Counts->find(Address);
    if (it != Counts->end() && --it->second <= 0) Counts->erase(it);
    Counts.reset();
  }
  std::shared_ptr<THandshakeCounts> Counts;
  std::string Address;
};

// ---------------------------------------------------------------------------
// What the sessions share: the logic, its timer, the open connections.

class THub final : public TServerOutput {
public:
  THub(asio::io_context& ioc, const TServerSettings& settings, TWsServer::TLog log, TRoomStore* store)
      : Ioc(ioc), Settings(settings), Log(std::move(log)), LogicTimer(ioc), PingTimer(ioc), StopTimer(ioc),
        Logic(settings, *this, NowMs, Log, store) {}

  void SendLine(TConnId id, const std::string& line) override;
  void CloseConn(TConnId id, TCloseCode code, const std::string& reason) override;

  void Start() {
    ArmLogicTimer();
    SchedulePings();
  }
  void Stop();
  bool Stopping() const { return IsStopping; }

  TConnId Add(std::shared_ptr<TWsSession> session) {
    const TConnId id = NextId++;
    Sessions.emplace(id, std::move(session));
    return id;
  }
  // The session has ended; attached: the logic still counts it as open.
  void Remove(TConnId id, bool attached);
  // The connection is ending on its own account (not the logic's).
  void Closed(TConnId id) {
    if (IsStopping) return;
    Logic.Closed(id);
    ArmLogicTimer();
  }

  bool Open(TConnId id, const std::string& address) {
    const bool accepted = Logic.Open(id, address);
    ArmLogicTimer();
    return accepted;
  }
  void Line(TConnId id, std::string_view line) {
    Logic.Line(id, line);
    ArmLogicTimer();
  }

  std::string HealthJson() const { return Logic.HealthJson(); }
  void Note(const std::string& line) const {
    if (Log) Log(line);
  }

  // A slot for a new connection still in its handshakes; none (and the
  // refusal noted) when its address already has as many as it may open.
  // Without this bound one address could hold every descriptor the server
  // has, ten seconds at a time, with connections that never say a word.
  std::optional<THandshakeSlot> TakeHandshakeSlot(const std::string& address);
  std::chrono::milliseconds HandshakeTime() const { return std::chrono::milliseconds(Settings.HandshakeMs); }

  asio::io_context& Ioc;
  const TServerSettings Settings;

private:
  void ArmLogicTimer();
  void SchedulePings();
  std::vector<std::shared_ptr<TWsSession>> AllSessions() const;

  TWsServer::TLog Log;
  asio::steady_timer LogicTimer;
  asio::steady_timer PingTimer;
  asio::steady_timer StopTimer;
  bool LogicArmed = false;
  int64_t ArmedDue = 0;
  bool IsStopping = false;
  TConnId NextId = 1;
  TConnId PingSlice = 0;  // the slice of connections pinged next
  std::unordered_map<TConnId, std::shared_ptr<TWsSession>> Sessions;
  std::shared_ptr<THandshakeCounts> InHandshake = std::make_shared<THandshakeCounts>();
  int64_t LastRefusalNote = -RefusalNoteEveryMs;
  int64_t RefusalsUnnoted = 0;
  TGameServer Logic;  // last: it is given *this, whose other members must exist
};

// ---------------------------------------------------------------------------
// One WebSocket connection: one read always pending, one write in flight and
// a queue behind it.

class TWsSession : public std::enable_shared_from_this<TWsSession> {
public:
  TWsSession(TNetStream&& stream, THub& hub, std::string address, THandshakeSlot slot)
      : Ws(std::move(stream)), Hub(hub), Address(std::move(address)), Slot(std::move(slot)),
        Deadline(Ws.get_executor()) {}

  void Accept(const http::request<http::empty_body>& request);
  void Send(const std::string& line);
  // Closes with the code once the queued lines are out; the logic is not told.
  void CloseAfterQueue(TCloseCode code, const std::string& reason);
  void Ping();
  // Drops the connection without a closing handshake.
  void Drop(const std::string& why);
  // Stops telling the logic about this connection (the server is stopping).
  void Detach() { Attached = false; }

  TConnId Id = 0;

private:
  enum TState { stHandshake, stOpen, stClosing, stDropping, stEnded };

  void OnAccept(error_code ec);
  void ReadNext();
  void OnRead(error_code ec);
  void Deliver(std::string_view message);
  void Refuse(TCloseCode code, const std::string& why);
  void WriteNext();
  void OnWrite(error_code ec);
  void StartClose();
  void Finish();
  std::string Describe(error_code ec) const;

  websocket::stream<TNetStream> Ws;
  THub& Hub;
  const std::string Address;
  THandshakeSlot Slot;  // given back once the logic has the connection
  asio::steady_timer Deadline;
  beast::flat_buffer Buffer;
  std::deque<std::string> Queue;
  size_t QueuedBytes = 0;  // what Queue holds, the frame being written included, with its overhead
  TState State = stHandshake;
  bool Attached = false;  // the logic counts this connection as open
  bool Writing = false;
  bool Pinging = false;
  bool CloseStarted = false;
  websocket::close_reason CloseWith;
  std::string EndReason;  // for the log, when the logic cannot know it
};

void TWsSession::Accept(const http::request<http::empty_body>& request) {
  // The WebSocket stream keeps its own time limits from here on.
  beast::get_lowest_layer(Ws).expires_never();
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = Hub.HandshakeTime();
  // Idle connections are the logic's to close, by its own rule.
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  Ws.set_option(limits);
  Ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(http::field::server, ServerName); }));
  // One more byte than we allow, so that a message just over the limit
  // reaches our own check; Beast refuses longer ones itself, also with 1009,
  // without buffering them.
  Ws.read_message_max(Hub.Settings.MaxMessageBytes + 1);
  // The client reads every frame as one line: never split a message.
  Ws.auto_fragment(false);
  Ws.async_accept(request, [self = shared_from_this()](error_code ec) { self->OnAccept(ec); });
}

void TWsSession::OnAccept(error_code ec) {
  Slot = THandshakeSlot();
  if (State != stHandshake) return Finish();
  if (ec) {
    EndReason = "WebSocket handshake failed: " + ec.message();
    return Finish();
  }
  State = stOpen;
  Ws.text(true);
  ReadNext();
  if (Hub.Stopping()) return CloseAfterQueue(ccGoingAway, "server shutting down");
  Attached = true;
  // A refused connection has been sent its reason and asked to close.
  if (!Hub.Open(Id, Address) && Attached) CloseAfterQueue(ccPolicy, "refused");
}

void TWsSession::ReadNext() {
  Ws.async_read(Buffer, [self = shared_from_this()](error_code ec, size_t) { self->OnRead(ec); });
}

void TWsSession::OnRead(error_code ec) {
  if (ec) {
    if (State == stOpen) EndReason = Describe(ec);
    return Finish();
  }
  if (State == stOpen && Ws.got_text()) {
    Deliver(std::string_view(static_cast<const char*>(Buffer.data().data()), Buffer.size()));
  }
  Buffer.consume(Buffer.size());
  // Dropped meanwhile (the logic's answer overflowed the queue): no read is
  // pending to report it, so end here.
  if (State == stDropping) return Finish();
  ReadNext();
}

void TWsSession::Deliver(std::string_view message) {
  if (message.size() > Hub.Settings.MaxMessageBytes) return Refuse(ccTooBig, "message too long");
  if (HasControlCharacter(message)) return Refuse(ccPolicy, "control character");
  Hub.Line(Id, message);
}

// Ends a connection for something it sent: the logic hears of it at once,
// then the close goes out after whatever was already queued.
void TWsSession::Refuse(TCloseCode code, const std::string& why) {
  Hub.Note("conn " + std::to_string(Id) + " from " + Address + ": " + why + ", closing (" + std::to_string(code) +
           ")");
  if (Attached) {
    Attached = false;
    Hub.Closed(Id);
  }
  CloseAfterQueue(code, why);
}

void TWsSession::Send(const std::string& line) {
  if (State != stOpen) return;
  Queue.push_back(line);
  QueuedBytes += line.size() + QueuedLineOverhead;
  if (QueuedBytes > Hub.Settings.MaxUnsentBytes) return Drop("too much unsent output");
  if (!Writing) WriteNext();
}

void TWsSession::WriteNext() {
  Writing = true;
  Ws.async_write(asio::buffer(Queue.front()), [self = shared_from_this()](error_code ec, size_t) { self->OnWrite(ec); });
}

void TWsSession::OnWrite(error_code ec) {
  Writing = false;
  if (State == stDropping || State == stEnded) return;
  if (ec) return Drop("write failed: " + ec.message());
  QueuedBytes -= Queue.front().size() + QueuedLineOverhead;
  Queue.pop_front();
  if (!Queue.empty()) return WriteNext();
  if (State == stClosing && !CloseStarted) StartClose();
}

void TWsSession::CloseAfterQueue(TCloseCode code, const std::string& reason) {
  Attached = false;
  if (State == stHandshake) return Drop("");
  if (State != stOpen) return;
  State = stClosing;
  const std::string said = reason.substr(0, MaxCloseReasonBytes);
  CloseWith = websocket::close_reason(static_cast<websocket::close_code>(code), {said.data(), said.size()});
  Deadline.expires_after(CloseTimeout);
  Deadline.async_wait([self = shared_from_this()](error_code ec) {
    if (!ec) self->Drop("close not completed in time");
  });
  if (!Writing) StartClose();
}

void TWsSession::StartClose() {
  CloseStarted = true;
  // Its completion is seen by the pending read, which then fails.
  Ws.async_close(CloseWith, [self = shared_from_this()](error_code) {});
}

void TWsSession::Ping() {
  if (State != stOpen || Pinging) return;
  Pinging = true;
  Ws.async_ping({}, [self = shared_from_this()](error_code) { self->Pinging = false; });
}

void TWsSession::Drop(const std::string& why) {
  if (State == stDropping || State == stEnded) return;
  if (EndReason.empty()) EndReason = why;
  // The queue stays until the session goes: a write may still point into it.
  State = stDropping;
  // Every pending operation now fails, and the read's handler ends the session.
  beast::get_lowest_layer(Ws).close();
}

void TWsSession::Finish() {
  if (State == stEnded) return;
  State = stEnded;
  Deadline.cancel();
  beast::get_lowest_layer(Ws).close();
  if (!EndReason.empty()) Hub.Note("conn " + std::to_string(Id) + " from " + Address + ": " + EndReason);
  Hub.Remove(Id, Attached);
  Attached = false;
}

std::string TWsSession::Describe(error_code ec) const {
  if (ec == websocket::error::closed) return "closed by peer (" + std::to_string(Ws.reason().code) + ")";
  if (ec == websocket::error::message_too_big) return "message too long, closed (1009)";
  return "connection lost: " + ec.message();
}

// ---------------------------------------------------------------------------

void THub::SendLine(TConnId id, const std::string& line) {
  if (const auto it = Sessions.find(id); it != Sessions.end()) it->second->Send(line);
}

void THub::CloseConn(TConnId id, TCloseCode code, const std::string& reason) {
  if (const auto it = Sessions.find(id); it != Sessions.end()) it->second->CloseAfterQueue(code, reason);
}

std::optional<THandshakeSlot> THub::TakeHandshakeSlot(const std::string& address) {
  int32_t& count = (*InHandshake)[address];
  if (count < Settings.ConnsPerAddr) {
    ++count;
    return THandshakeSlot(InHandshake, address);
  }
  ++RefusalsUnnoted;
  if (const int64_t now = NowMs(); now - LastRefusalNote >= RefusalNoteEveryMs) {
    Note("conn refused from " + address + ": " + std::to_string(count) + " connections from it in their handshake (" +
         std::to_string(RefusalsUnnoted) + " refused since the last such line)");
    LastRefusalNote = now;
    RefusalsUnnoted = 0;
  }
  return std::nullopt;
}

void THub::Remove(TConnId id, bool attached) {
  Sessions.erase(id);
  if (attached) Closed(id);
  if (IsStopping && Sessions.empty()) Ioc.stop();
}

std::vector<std::shared_ptr<TWsSession>> THub::AllSessions() const {
  std::vector<std::shared_ptr<TWsSession>> all;
  for (const auto& entry : Sessions) all.push_back(entry.second);
  return all;
}

// Going away is not the connections' doing: the logic is not told of each,
// as it would only act on people it is about to lose anyway.
void THub::Stop() {
  if (IsStopping) return;
  IsStopping = true;
  LogicTimer.cancel();
  PingTimer.cancel();
  Note("shutting down: closing " + std::to_string(Sessions.size()) + " connections");
  for (const auto& session : AllSessions()) {
    session->Detach();
    session->CloseAfterQueue(ccGoingAway, "server shutting down");
  }
  if (Sessions.empty()) return Ioc.stop();
  StopTimer.expires_after(ShutdownGrace);
  StopTimer.async_wait([this](error_code ec) {
    if (!ec) Ioc.stop();
  });
}

void THub::ArmLogicTimer() {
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
    ArmLogicTimer();
  });
}

void THub::SchedulePings() {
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

// ---------------------------------------------------------------------------
// A new connection: the TLS handshake when the server has a certificate, then
// one HTTP request, which is a WebSocket upgrade on /ws, the health check, or
// answered with a 404.

class THttpSession : public std::enable_shared_from_this<THttpSession> {
public:
  THttpSession(TNetStream&& stream, THub& hub, std::string address, THandshakeSlot slot)
      : Address(std::move(address)), Stream(std::move(stream)), Hub(hub), Slot(std::move(slot)),
        Buffer(MaxRequestBufferBytes) {}

  void Start() {
    // One allowance for the TLS handshake and the request together: a client
    // that connects and then says too little, or nothing, goes after it.
    beast::get_lowest_layer(Stream).expires_after(Hub.HandshakeTime());
    Stream.Handshake(TDone([self = shared_from_this()](error_code ec) { self->OnHandshake(ec); }));
  }

private:
  void OnHandshake(error_code ec);
  void OnRead(error_code ec);
  void Respond(http::status status, const char* type, std::string body);

  const std::string Address;
  TNetStream Stream;
  THub& Hub;
  THandshakeSlot Slot;
  beast::flat_buffer Buffer;
  std::optional<http::request_parser<http::empty_body>> Parser;
  http::request<http::empty_body> Request;
  http::response<http::string_body> Response;
};

// A failed TLS handshake is worth a line: it is how a client with the wrong
// address (ws:// for wss://) or one that rejects our certificate shows up.
void THttpSession::OnHandshake(error_code ec) {
  if (ec) return Hub.Note("tls handshake from " + Address + " failed: " + ec.message());
  Parser.emplace();
  Parser->header_limit(MaxRequestHeaderBytes);
  http::async_read(Stream, Buffer, *Parser,
                   [self = shared_from_this()](error_code ec, size_t) { self->OnRead(ec); });
}

void THttpSession::OnRead(error_code ec) {
  if (ec) return;  // a bad or unfinished request: the socket closes with us
  Request = Parser->release();
  const std::string_view target(Request.target().data(), Request.target().size());
  const std::string_view path = target.substr(0, target.find('?'));
  if (websocket::is_upgrade(Request) && path == "/ws") {
    if (Hub.Stopping()) return;
    auto session = std::make_shared<TWsSession>(std::move(Stream), Hub, Address, std::move(Slot));
    session->Id = Hub.Add(session);
    return session->Accept(Request);
  }
  if (Request.method() == http::verb::get && path == "/healthz")
    return Respond(http::status::ok, "application/json", Hub.HealthJson());
  Hub.Note("http 404 from " + Address + ": " + std::string(Request.method_string()) + " " + LoggablePath(path));
  Respond(http::status::not_found, "text/plain", "Not found\n");
}

// The answer ends the connection; over TLS the close_notify exchange after it
// is still bounded by the deadline set here.
void THttpSession::Respond(http::status status, const char* type, std::string body) {
  Response.result(status);
  Response.version(Request.version());
  Response.set(http::field::server, ServerName);
  Response.set(http::field::content_type, type);
  Response.keep_alive(false);
  Response.body() = std::move(body);
  Response.prepare_payload();
  beast::get_lowest_layer(Stream).expires_after(Hub.HandshakeTime());
  http::async_write(Stream, Response, [self = shared_from_this()](error_code ec, size_t) {
    if (!ec) self->Stream.EndOutput(TDone([self](error_code) {}));
  });
}

// ---------------------------------------------------------------------------
// Serving TLS directly.

// TLS 1.2 clients get forward secrecy and authenticated encryption only.
// The order is no matter of ours: every suite here is sound, and a client
// knows best whether it has AES in hardware or is better off with ChaCha20.
// TLS 1.3's suites are OpenSSL's own, all of them sound.
constexpr const char* Tls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

void ApplyTlsPolicy(ssl::context& context) {
  SSL_CTX* ctx = context.native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_cipher_list(ctx, Tls12Ciphers);
  // Compression leaks secrets through sizes; renegotiation has a history of
  // attacks and lets one client make us do handshakes for ever. Neither is
  // needed. A peer that drops TCP without a TLS close is an ordinary end of
  // the connection, as it is without TLS: every message is framed anyway.
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Most connections sit idle between moves: they need not keep buffers.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
}

// Why a file named on the command line cannot be used: the system's reason
// when it cannot even be opened, else OpenSSL's with what the file should
// be. Neither quotes what is in it.
std::string FileProblem(const std::string& path, const error_code& ec, const char* shouldBe) {
  if (std::FILE* f = std::fopen(path.c_str(), "r")) {
    std::fclose(f);
    return ec.message() + " (" + shouldBe + ")";
  }
  return std::strerror(errno);
}

// OpenSSL checks a key against the certificate as it loads it.
bool IsKeyMismatch(const error_code& ec) {
  if (ec.category() != asio::error::get_ssl_category()) return false;
  const int reason = ERR_GET_REASON(static_cast<unsigned long>(ec.value()));
  return reason == X509_R_KEY_VALUES_MISMATCH || reason == X509_R_KEY_TYPE_MISMATCH;
}

// The certificate chain and its key, with our policy. False, with a sentence
// for the operator in error, when they cannot be used.
bool LoadTls(ssl::context& context, const TServerSettings& s, std::string& error) {
  ApplyTlsPolicy(context);
  // OpenSSL would ask for a key's passphrase on the terminal, which a service
  // does not have: say so instead of waiting.
  auto askedForPassphrase = std::make_shared<bool>(false);
  context.set_password_callback([askedForPassphrase](size_t, ssl::context::password_purpose) {
    *askedForPassphrase = true;
    return std::string();
  });
  error_code ec;
  context.use_certificate_chain_file(s.TlsCertPath, ec);
  if (ec) {
    error = "cannot use the TLS certificate file '" + s.TlsCertPath +
            "': " + FileProblem(s.TlsCertPath, ec, "it must hold PEM certificates, the server's own first");
    return false;
  }
  context.use_private_key_file(s.TlsKeyPath, ssl::context::pem, ec);
  if (*askedForPassphrase) {
    error = "the TLS key file '" + s.TlsKeyPath + "' is locked with a passphrase; the server needs it without one";
    return false;
  }
  if (ec && !IsKeyMismatch(ec)) {
    error = "cannot use the TLS key file '" + s.TlsKeyPath +
            "': " + FileProblem(s.TlsKeyPath, ec, "it must be a PEM private key");
    return false;
  }
  if (ec || SSL_CTX_check_private_key(context.native_handle()) != 1) {
    error = "the TLS key file '" + s.TlsKeyPath + "' does not belong to the certificate in '" + s.TlsCertPath + "'";
    return false;
  }
  return true;
}

// A warning when users other than the server's can read its private key.
// Only a warning: a root-owned key readable by a group is how one key is
// shared between services on purpose, and refusing to start over a mode
// would turn a renewal script's slip into an outage.
std::string KeyExposure(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "";
  const bool byOthers = (st.st_mode & S_IROTH) != 0;
  const bool byGroup = (st.st_mode & S_IRGRP) != 0 && st.st_uid != 0;
  if (!byOthers && !byGroup) return "";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return "warning: the TLS key file '" + path + "' can be read by other users (mode " + mode +
         "); make it readable by the server alone (chmod 600)";
}

}  // namespace

// ---------------------------------------------------------------------------

struct TWsServer::TImpl {
  TImpl(const TServerSettings& settings, TLog log, TRoomStore* store)
      : Hub(Ioc, settings, std::move(log), store), Acceptor(Ioc), Signals(Ioc, SIGINT, SIGTERM), RetryTimer(Ioc) {
    // Registered before anyone learns the port, so that an early SIGTERM
    // still ends the server cleanly.
    Signals.async_wait([this](error_code ec, int) {
      if (!ec) Shutdown();
    });
  }

  bool Listen(std::string& error);
  void AcceptNext();
  void OnAccept(error_code ec, tcp::socket socket);
  void Shutdown() {
    error_code ignored;
    Acceptor.close(ignored);
    RetryTimer.cancel();
    Hub.Stop();
  }

  asio::io_context Ioc{1};
  THub Hub;
  std::optional<ssl::context> Tls;  // none: plain TCP
  tcp::acceptor Acceptor;
  asio::signal_set Signals;
  asio::steady_timer RetryTimer;
};

bool TWsServer::TImpl::Listen(std::string& error) {
  const TServerSettings& s = Hub.Settings;
  // Before the port is taken: a server that cannot serve TLS must not look
  // as if it were there.
  if (!s.TlsCertPath.empty()) {
    Tls.emplace(ssl::context::tls_server);
    if (!LoadTls(*Tls, s, error)) return false;
    if (const std::string warning = KeyExposure(s.TlsKeyPath); !warning.empty()) Hub.Note(warning);
  }
  const std::string where = s.ListenHost + ":" + std::to_string(s.ListenPort);
  error_code ec;
  tcp::resolver resolver(Ioc);
  const auto found = resolver.resolve(s.ListenHost, std::to_string(s.ListenPort),
                                      tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || found.empty()) {
    error = "cannot listen on " + where + ": " + (ec ? ec.message() : "no such address");
    return false;
  }
  const tcp::endpoint endpoint = found.begin()->endpoint();
  Acceptor.open(endpoint.protocol(), ec);
  // A restarted server takes its port back while old connections linger.
  if (!ec) Acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) Acceptor.bind(endpoint, ec);
  if (!ec) Acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot listen on " + where + ": " + ec.message();
    return false;
  }
  AcceptNext();
  Hub.Start();
  return true;
}

void TWsServer::TImpl::AcceptNext() {
  Acceptor.async_accept(Ioc, [this](error_code ec, tcp::socket socket) { OnAccept(ec, std::move(socket)); });
}

void TWsServer::TImpl::OnAccept(error_code ec, tcp::socket socket) {
  if (!Acceptor.is_open()) return;
  if (ec) {
    Hub.Note("accept failed: " + ec.message());
    RetryTimer.expires_after(AcceptRetryDelay);
    RetryTimer.async_wait([this](error_code waitError) {
      if (!waitError) AcceptNext();
    });
    return;
  }
  // Protocol lines are small and each one matters at once: no Nagle delay.
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::send_buffer_size(SendBufferBytes), ignored);
  const std::string address = AddressOf(socket);
  std::optional<THandshakeSlot> slot = Hub.TakeHandshakeSlot(address);
  if (!slot) {
    socket.close(ignored);
    return AcceptNext();
  }
  TNetStream stream(std::move(socket), Tls ? &*Tls : nullptr);
  std::make_shared<THttpSession>(std::move(stream), Hub, address, std::move(*slot))->Start();
  AcceptNext();
}

TWsServer::TWsServer(const TServerSettings& settings, TLog log, TRoomStore* store)
    : F(std::make_unique<TImpl>(settings, std::move(log), store)) {}

TWsServer::~TWsServer() = default;

bool TWsServer::Listen(std::string& error) { return F->Listen(error); }

int32_t TWsServer::Port() const {
  error_code ec;
  return F->Acceptor.local_endpoint(ec).port();
}

void TWsServer::Run() { F->Ioc.run(); }
