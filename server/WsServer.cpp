// Everything here runs on the one thread inside TWsServer::Run. A connection
// starts as a THttpSession, which reads one request and answers it or hands
// the socket to a TWsSession; the THub owns the room logic and the open
// WebSocket sessions and is the logic's TServerOutput.
//
// The logic is only ever called from a completion handler, never from inside
// one of its own calls: a session that must end while the logic is talking to
// it (too much unsent output) only closes its socket, and the read handler
// that fails next reports the end.
#include "WsServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "GameServer.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using beast::error_code;
using namespace std::chrono_literals;

// Reading the HTTP request, the WebSocket upgrade and the closing handshake
// each get this long, so that half-open connections cannot pile up.
constexpr auto HandshakeTimeout = 10s;
// A close that waits behind output the peer does not take gives up after this.
constexpr auto CloseTimeout = 10s;
// On SIGTERM, peers get this long to complete their closing handshakes.
constexpr auto ShutdownGrace = 2s;
// After a failed accept (out of descriptors, say), so as not to spin.
constexpr auto AcceptRetryDelay = 100ms;
constexpr size_t MaxRequestHeaderBytes = 8 * 1024;
constexpr size_t MaxRequestBufferBytes = 16 * 1024;
// The logic's timer is re-armed at least this often even when nothing is due.
constexpr int64_t MaxLogicWaitMs = 60'000;
constexpr size_t MaxCloseReasonBytes = 123;  // what fits in a close frame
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

class TWsSession;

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
  std::unordered_map<TConnId, std::shared_ptr<TWsSession>> Sessions;
  TGameServer Logic;  // last: it is given *this, whose other members must exist
};

// ---------------------------------------------------------------------------
// One WebSocket connection: one read always pending, one write in flight and
// a queue behind it.

class TWsSession : public std::enable_shared_from_this<TWsSession> {
public:
  TWsSession(tcp::socket&& socket, THub& hub, std::string address)
      : Ws(std::move(socket)), Hub(hub), Address(std::move(address)), Deadline(Ws.get_executor()) {}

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

  websocket::stream<beast::tcp_stream> Ws;
  THub& Hub;
  const std::string Address;
  asio::steady_timer Deadline;
  beast::flat_buffer Buffer;
  std::deque<std::string> Queue;
  size_t QueuedBytes = 0;  // in Queue, the frame being written included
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
  limits.handshake_timeout = HandshakeTimeout;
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
  QueuedBytes += line.size();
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
  QueuedBytes -= Queue.front().size();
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
  PingTimer.expires_after(std::chrono::milliseconds(Settings.PingIntervalMs));
  PingTimer.async_wait([this](error_code ec) {
    if (ec || IsStopping) return;
    for (const auto& entry : Sessions) entry.second->Ping();
    SchedulePings();
  });
}

// ---------------------------------------------------------------------------
// A new connection's one HTTP request: a WebSocket upgrade on /ws, the health
// check, or a 404.

class THttpSession : public std::enable_shared_from_this<THttpSession> {
public:
  THttpSession(tcp::socket&& socket, THub& hub)
      : Address(AddressOf(socket)), Stream(std::move(socket)), Hub(hub), Buffer(MaxRequestBufferBytes) {}

  void Start() {
    Parser.emplace();
    Parser->header_limit(MaxRequestHeaderBytes);
    Stream.expires_after(HandshakeTimeout);
    http::async_read(Stream, Buffer, *Parser,
                     [self = shared_from_this()](error_code ec, size_t) { self->OnRead(ec); });
  }

private:
  void OnRead(error_code ec);
  void Respond(http::status status, const char* type, std::string body);

  const std::string Address;
  beast::tcp_stream Stream;
  THub& Hub;
  beast::flat_buffer Buffer;
  std::optional<http::request_parser<http::empty_body>> Parser;
  http::request<http::empty_body> Request;
  http::response<http::string_body> Response;
};

void THttpSession::OnRead(error_code ec) {
  if (ec) return;  // a bad or unfinished request: the socket closes with us
  Request = Parser->release();
  const std::string_view target(Request.target().data(), Request.target().size());
  const std::string_view path = target.substr(0, target.find('?'));
  if (websocket::is_upgrade(Request) && path == "/ws") {
    if (Hub.Stopping()) return;
    auto session = std::make_shared<TWsSession>(Stream.release_socket(), Hub, Address);
    session->Id = Hub.Add(session);
    return session->Accept(Request);
  }
  if (Request.method() == http::verb::get && path == "/healthz")
    return Respond(http::status::ok, "application/json", Hub.HealthJson());
  Hub.Note("http 404 from " + Address + ": " + std::string(Request.method_string()) + " " + LoggablePath(path));
  Respond(http::status::not_found, "text/plain", "Not found\n");
}

void THttpSession::Respond(http::status status, const char* type, std::string body) {
  Response.result(status);
  Response.version(Request.version());
  Response.set(http::field::server, ServerName);
  Response.set(http::field::content_type, type);
  Response.keep_alive(false);
  Response.body() = std::move(body);
  Response.prepare_payload();
  Stream.expires_after(HandshakeTimeout);
  http::async_write(Stream, Response, [self = shared_from_this()](error_code, size_t) {
    error_code ignored;
    self->Stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  });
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
  tcp::acceptor Acceptor;
  asio::signal_set Signals;
  asio::steady_timer RetryTimer;
};

bool TWsServer::TImpl::Listen(std::string& error) {
  const TServerSettings& s = Hub.Settings;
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
  std::make_shared<THttpSession>(std::move(socket), Hub)->Start();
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
