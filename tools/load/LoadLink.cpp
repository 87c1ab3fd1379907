#include "LoadLink.h"

#include <boost/asio/post.hpp>

#include <cmath>

#include "LoadRun.h"

namespace {

// A player's think time varies by this fraction either way, as people's do:
// with one fixed time every room would move in the same instant.
constexpr double ThinkSpread = 0.5;
// The wait before a try to come back: the first soon, then twice the last,
// up to a second, so that a node that is down for a while is not hammered.
constexpr std::chrono::milliseconds FirstBackoff{50}, MostBackoff{1000};

}  // namespace

void StartHandshake(TLoadSocket& ws, std::function<void(error_code)> done) {
  beast::get_lowest_layer(ws).expires_never();
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = HandshakeTimeout;
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  ws.set_option(limits);
  ws.async_handshake("127.0.0.1", "/ws", std::move(done));
}

TLoadLink::TLoadLink(TLoad& load, int32_t index, asio::ip::address_v4 source)
    : TLoadPlayer(index), Load(load), Source(source), Think(load.Ioc), Backoff(load.Ioc),
      ThinkRng(static_cast<uint32_t>(index) + 1) {}

void TLoadLink::Connect(const tcp::endpoint& server) {
  State = csConnecting;
  Queue.clear();
  Buffer.consume(Buffer.size());
  Ws.emplace(Load.Ioc);
  auto& socket = beast::get_lowest_layer(*Ws).socket();
  error_code ec;
  socket.open(tcp::v4(), ec);
  // Bound first: the connection then comes from our chosen 127.0.0.x.
  if (!ec) socket.bind(tcp::endpoint(Source, 0), ec);
  if (ec) return Fail("bind to " + Source.to_string() + ": " + ec.message());
  beast::get_lowest_layer(*Ws).expires_after(HandshakeTimeout);
  beast::get_lowest_layer(*Ws).async_connect(server,
                                            [self = shared_from_this()](error_code e) { self->OnConnect(e); });
}

// Reported from a fresh handler, so that a run of failures cannot recurse
// through ConnectMore. At the end of the run a connect cut short is no fault.
void TLoadLink::Fail(const std::string& why) {
  State = csEnded;
  if (Load.Finishing()) return;
  if (ComeBack()) return Retry();
  asio::post(Load.Ioc, [self = shared_from_this(), why] { self->Load.ConnectFailed(*self, why); });
}

void TLoadLink::OnConnect(error_code ec) {
  if (ec) return Fail("connect: " + ec.message());
  error_code ignored;
  // Lines are small and each is awaited: no Nagle delay in the latencies.
  beast::get_lowest_layer(*Ws).socket().set_option(tcp::no_delay(true), ignored);
  StartHandshake(*Ws, [self = shared_from_this()](error_code e) { self->OnHandshake(e); });
}

void TLoadLink::OnHandshake(error_code ec) {
  if (ec) return Fail("WebSocket handshake: " + ec.message());
  State = csOpen;
  BackoffWait = {};
  Ws->text(true);
  Load.Connected(*this);
  ReadNext();
  Opened();
}

void TLoadLink::ReadNext() {
  Ws->async_read(Buffer, [self = shared_from_this()](error_code ec, size_t) { self->OnRead(ec); });
}

void TLoadLink::OnRead(error_code ec) {
  if (ec) return End(ec == websocket::error::closed ? "closed by the server" : ec.message());
  if (Ws->got_text() && State == csOpen)
    Line(std::string_view(static_cast<const char*>(Buffer.data().data()), Buffer.size()));
  Buffer.consume(Buffer.size());
  ReadNext();
}

void TLoadLink::End(const std::string& why) {
  if (State == csEnded) return;
  const bool wasOpen = State == csOpen || State == csClosing;
  State = csEnded;
  Think.cancel();
  error_code ignored;
  beast::get_lowest_layer(*Ws).socket().close(ignored);
  if (!Load.Finishing() && ComeBack()) {
    Load.Dropped(*this, wasOpen, why);
    return Retry();
  }
  Load.ConnectionEnded(*this, wasOpen, why);
}

// A write cut short by the drop still has its handler to run, which uses
// the old stream: the new one waits for it.
void TLoadLink::Retry() {
  BackoffWait = BackoffWait.count() == 0 ? FirstBackoff : std::min(BackoffWait * 2, MostBackoff);
  Backoff.expires_after(BackoffWait);
  Backoff.async_wait([self = shared_from_this()](error_code ec) {
    if (ec || self->Load.Finishing()) return;
    if (self->Writing) return self->Retry();
    self->Connect(self->Load.NextNode(*self));
  });
}

void TLoadLink::Send(std::string line) {
  if (State != csOpen) return;
  Queue.push_back(std::move(line));
  if (!Writing) WriteNext();
}

void TLoadLink::WriteNext() {
  Writing = true;
  Ws->async_write(asio::buffer(Queue.front()),
                 [self = shared_from_this()](error_code ec, size_t) { self->OnWrite(ec); });
}

void TLoadLink::OnWrite(error_code ec) {
  Writing = false;
  if (ec || State == csEnded) return;  // the pending read reports the end
  Queue.pop_front();
  if (State == csClosing) return StartClose();
  if (!Queue.empty()) WriteNext();
}

void TLoadLink::Close() {
  Think.cancel();
  Backoff.cancel();
  error_code ignored;
  if (State == csConnecting) beast::get_lowest_layer(*Ws).socket().close(ignored);
  if (State != csOpen) return;
  State = csClosing;
  // A close may not overlap a write: it follows the one in flight.
  if (!Writing) StartClose();
}

void TLoadLink::StartClose() {
  // Its end is seen by the pending read, which then fails with "closed".
  Ws->async_close(websocket::close_code::normal, [self = shared_from_this()](error_code) {});
}

void TLoadLink::AfterThinking(std::function<void()> act) {
  if (Load.ThinkMs() == 0) return act();
  IsThinking = true;
  std::uniform_real_distribution<double> spread(1 - ThinkSpread, 1 + ThinkSpread);
  Think.expires_after(std::chrono::milliseconds(std::lround(Load.ThinkMs() * spread(ThinkRng))));
  Think.async_wait([self = shared_from_this(), act = std::move(act)](error_code ec) {
    self->IsThinking = false;
    if (!ec && self->State == csOpen) act();
  });
}
