#include "WsSession.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <string_view>

#include "WsHub.h"

namespace {

namespace http = beast::http;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

// A close that waits behind output the peer does not take gives up after
// this. (The handshakes, opening and closing, get the settings' HandshakeMs,
// so that half-open or silent connections cannot pile up.)
constexpr auto CloseTimeout = 10s;
// A peer turned away for what it sent (a policy or size close) has its close
// frame; waiting long for its answer would only let a hostile client keep a
// descriptor, and the server's time reading what it goes on sending.
constexpr auto TurnedAwayCloseTimeout = 1s;
constexpr size_t MaxCloseReasonBytes = 123;  // what fits in a close frame
// What a queued line costs beyond its text: its place in the queue, its
// buffer's header and the allocator's share. Lines are short, so without it
// the unsent-output limit would allow about three times its size in memory.
// A line's buffer is shared by the queues of everyone it goes to, but each
// is charged for it as if it held it alone: a queue then never keeps more
// alive than it is charged for, whoever else lets go of the line.
constexpr size_t QueuedLineOverhead = 64;
static_assert(QueuedLineOverhead >=
              sizeof(TSharedLine) + TSharedLine::HeaderBytes + 2 * alignof(std::max_align_t));
// A new connection's first messages (its hello, and the room it goes to)
// wait for admission as its handshakes did: a burst of newcomers is then
// told to the logic a bounded amount per turn, behind the running games.
constexpr int32_t AdmittedMessages = 2;

bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 32; });
}

// A close frame as a server sends it: final, unmasked, its payload short
// enough for the one-byte length.
std::string ServerCloseFrame(TCloseCode code, std::string_view reason) {
  reason = reason.substr(0, MaxCloseReasonBytes);
  std::string frame{'\x88', static_cast<char>(2 + reason.size()), static_cast<char>(code >> 8),
                    static_cast<char>(code & 0xFF)};
  return frame.append(reason);
}

class TWsSession final : public THubSession, public std::enable_shared_from_this<TWsSession> {
public:
  TWsSession(TNetStream&& stream, TWsHub& hub, std::string address, TConnSlot slot)
      : Ws(std::move(stream)), Hub(hub), Address(std::move(address)), Slot(std::move(slot)),
        Deadline(Ws.get_executor()) {}

  void Accept(const http::request<http::empty_body>& request);
  void Send(const TSharedLine& line) override;
  void CloseAfterQueue(TCloseCode code, const std::string& reason) override;
  void Ping() override;
  void Detach() override { Attached = false; }
  // Drops the connection without a closing handshake.
  void Drop(const std::string& why);

  TConnId Id = 0;

private:
  enum TState { stHandshake, stOpen, stClosing, stDropping, stEnded };

  void OnAccept(error_code ec);
  void Open();
  void ReadNext();
  void OnRead(error_code ec);
  void TakeMessage();
  void Deliver(std::string_view message);
  void Refuse(TCloseCode code, const std::string& why);
  void WriteNext();
  void OnWrite(error_code ec);
  void StartClose();
  void ShutAfterCloseFrame();
  void Finish();
  std::string Describe(error_code ec) const;

  websocket::stream<TNetStream> Ws;
  TWsHub& Hub;
  const std::string Address;
  TConnSlot Slot;  // given back when the session goes, its socket closed
  asio::steady_timer Deadline;
  beast::flat_buffer Buffer;
  std::deque<TSharedLine> Queue;
  size_t QueuedBytes = 0;  // what Queue holds, the frame being written included, with its overhead
  TState State = stHandshake;
  bool Attached = false;  // the logic counts this connection as open
  bool Writing = false;
  bool Pinging = false;
  bool CloseStarted = false;
  bool Opening = false;  // the logic is deciding whether to accept it
  bool Refused = false;  // the logic refused it: closed without waiting for the peer
  int32_t MessagesRead = 0;
  websocket::close_reason CloseWith;
  std::string CloseFrame;  // a refused connection's, written past the WebSocket stream
  std::string EndReason;  // for the log, when the logic cannot know it
};

}  // namespace

void AcceptWebSocket(TNetStream&& stream, TWsHub& hub, std::string address, TConnSlot slot,
                     const http::request<http::empty_body>& request) {
  auto session = std::make_shared<TWsSession>(std::move(stream), hub, std::move(address), std::move(slot));
  session->Id = hub.Add(session);
  session->Accept(request);
}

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
      [](websocket::response_type& res) { res.set(http::field::server, ServerProgram); }));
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
  Hub.Admit(asGoingOn, [self = shared_from_this()] { self->Open(); });
}

// No read is pending while the session waits for admission: whatever ended
// it meanwhile (a drop, or the server's going-away close) is seen here.
void TWsSession::Open() {
  if (State == stDropping) return Finish();
  if (State != stOpen) return ReadNext();  // closing: the read sees the close through
  if (Hub.Stopping()) {
    ReadNext();
    return CloseAfterQueue(ccGoingAway, "server shutting down");
  }
  Attached = true;
  Opening = true;
  const bool accepted = Hub.Open(Id, Address);
  Opening = false;
  if (accepted) return ReadNext();
  // Refused: the logic has queued its reason and asked for the close. Its
  // close frame follows the reason and then the socket is shut, with no read
  // and no wait for the peer's close: a client that keeps refused
  // connections open must not keep their descriptors.
  Attached = false;
  Refused = true;
  if (State == stOpen) CloseAfterQueue(ccPolicy, "refused");
  if (State == stDropping) return Finish();  // no read is pending to see it
  if (!Writing && !CloseStarted) StartClose();
}

void TWsSession::ReadNext() {
  Ws.async_read(Buffer, [self = shared_from_this()](error_code ec, size_t) { self->OnRead(ec); });
}

void TWsSession::OnRead(error_code ec) {
  if (ec) {
    if (State == stOpen) EndReason = Describe(ec);
    return Finish();
  }
  if (MessagesRead++ < AdmittedMessages)
    return Hub.Admit(asGoingOn, [self = shared_from_this()] { self->TakeMessage(); });
  TakeMessage();
}

// The message read; the next read starts once it has been dealt with, so
// that one waiting for admission holds up the messages behind it.
void TWsSession::TakeMessage() {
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

void TWsSession::Send(const TSharedLine& line) {
  if (State != stOpen) return;
  Queue.push_back(line);
  QueuedBytes += line.Size() + QueuedLineOverhead;
  if (QueuedBytes > Hub.Settings.MaxUnsentBytes) return Drop("too much unsent output");
  if (!Writing) WriteNext();
}

void TWsSession::WriteNext() {
  Writing = true;
  const std::string_view text = Queue.front().Text();
  Ws.async_write(asio::buffer(text.data(), text.size()), [self = shared_from_this()](error_code ec, size_t) { self->OnWrite(ec); });
}

void TWsSession::OnWrite(error_code ec) {
  Writing = false;
  if (State == stDropping || State == stEnded) return;
  if (ec) return Drop("write failed: " + ec.message());
  QueuedBytes -= Queue.front().Size() + QueuedLineOverhead;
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
  const bool turnedAway = code == ccPolicy || code == ccTooBig;
  Deadline.expires_after(turnedAway ? TurnedAwayCloseTimeout : CloseTimeout);
  Deadline.async_wait([self = shared_from_this()](error_code ec) {
    if (!ec) self->Drop("close not completed in time");
  });
  if (!Writing && !Opening) StartClose();
}

void TWsSession::StartClose() {
  CloseStarted = true;
  if (Refused) return ShutAfterCloseFrame();
  // Its completion is seen by the pending read, which then fails.
  Ws.async_close(CloseWith, [self = shared_from_this()](error_code) {});
}

// Nothing else uses the stream meanwhile: no read was started, the queue is
// written, and a session that is not open is not pinged.
void TWsSession::ShutAfterCloseFrame() {
  CloseFrame = ServerCloseFrame(static_cast<TCloseCode>(CloseWith.code),
                                std::string_view(CloseWith.reason.data(), CloseWith.reason.size()));
  asio::async_write(Ws.next_layer(), asio::buffer(CloseFrame), [self = shared_from_this()](error_code, size_t) {
    // What the peer sent is read away first: closing a socket with unread
    // input resets the connection, and the peer may lose the close frame.
    tcp::socket& socket = beast::get_lowest_layer(self->Ws).socket();
    error_code ignored;
    char sink[4096];
    for (int32_t i = 0; i < 16 && socket.available(ignored) > 0; ++i) socket.read_some(asio::buffer(sink), ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    self->Finish();
  });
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
  // Every pending operation now fails, and the read's handler ends the
  // session; a refused one has no read, and ends here.
  beast::get_lowest_layer(Ws).close();
  if (Refused) Finish();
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
