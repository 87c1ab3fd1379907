#include "LoadBurst.h"

#include <boost/asio/post.hpp>

#include <deque>
#include <string_view>

#include "Attackers.h"
#include "DravProtocol.h"
#include "LoadSocket.h"

namespace {

int64_t MicrosecondsSince(SteadyClock::time_point from) {
  return std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - from).count();
}

}  // namespace

// One newcomer: connects, says hello, then makes its group's room (the
// first of four) or joins it once it is made.
class TBurstConn final : public std::enable_shared_from_this<TBurstConn>, private TServerLineSink {
public:
  TBurstConn(TBurst& burst, size_t index, asio::ip::address_v4 source)
      : Index(index), Burst(burst), Source(source), Ws(burst.Ioc) {}

  void Start();
  // At the end of the run: dropped, no closing handshake.
  void Stop() {
    Stopping = true;
    error_code ignored;
    beast::get_lowest_layer(Ws).socket().close(ignored);
  }
  // The group's room is made: a member that has its hello answered joins it.
  void JoinIfReady() {
    if (HelloDone && !JoinSent && !Host()) {
      JoinSent = true;
      Send("join " + Burst.CodeOf(Group()));
    }
  }

  const size_t Index;

private:
  bool Host() const { return Index % 4 == 0; }
  size_t Group() const { return Index / 4; }
  void OnConnect(error_code ec);
  void OnHandshake(error_code ec);
  void ReadNext();
  void OnRead(error_code ec);
  void Send(std::string line);
  void WriteNext();
  void Fail(const std::string& why);

  void OnOk() override;
  void OnRoom(const TRoomLine& r) override;
  void OnErr(const std::string& notice) override { Fail("err " + notice); }
  void OnReload(const std::optional<std::string>&) override { Fail("reload"); }

  TBurst& Burst;
  const asio::ip::address_v4 Source;
  TLoadSocket Ws;
  beast::flat_buffer Buffer;
  std::deque<std::string> Queue;
  bool Writing = false, Open = false, HelloDone = false, JoinSent = false, Stopping = false;
  bool In = false, Out = false;  // in its room; failed before it was
};

void TBurstConn::Start() {
  auto& socket = beast::get_lowest_layer(Ws).socket();
  if (const error_code ec = OpenFrom(socket, Source))
    return Fail("bind to " + Source.to_string() + ": " + ec.message());
  beast::get_lowest_layer(Ws).expires_after(HandshakeTimeout);
  beast::get_lowest_layer(Ws).async_connect(Burst.Server,
                                            [self = shared_from_this()](error_code ec) { self->OnConnect(ec); });
}

void TBurstConn::OnConnect(error_code ec) {
  if (ec) return Fail("connect: " + ec.message());
  error_code ignored;
  beast::get_lowest_layer(Ws).socket().set_option(tcp::no_delay(true), ignored);
  StartHandshake(Ws, [self = shared_from_this()](error_code e) { self->OnHandshake(e); });
}

void TBurstConn::OnHandshake(error_code ec) {
  if (ec) return Fail("WebSocket handshake: " + ec.message());
  Open = true;
  Ws.text(true);
  ReadNext();
  Send(HelloLine("Burst" + std::to_string(Index)));
}

void TBurstConn::ReadNext() {
  Ws.async_read(Buffer, [self = shared_from_this()](error_code ec, size_t) { self->OnRead(ec); });
}

void TBurstConn::OnRead(error_code ec) {
  if (ec) {
    Open = false;
    if (Stopping) return;
    if (In) return Burst.Lost();
    return Fail(ec == websocket::error::closed ? "closed by the server" : ec.message());
  }
  if (Ws.got_text())
    ReadServerLine(std::string_view(static_cast<const char*>(Buffer.data().data()), Buffer.size()), *this);
  Buffer.consume(Buffer.size());
  ReadNext();
}

void TBurstConn::Send(std::string line) {
  if (!Open) return;
  Queue.push_back(std::move(line));
  if (!Writing) WriteNext();
}

void TBurstConn::WriteNext() {
  Writing = true;
  Ws.async_write(asio::buffer(Queue.front()), [self = shared_from_this()](error_code ec, size_t) {
    self->Writing = false;
    if (ec) return;  // the pending read reports the end
    self->Queue.pop_front();
    if (!self->Queue.empty()) self->WriteNext();
  });
}

void TBurstConn::Fail(const std::string& why) {
  if (In || Out || Stopping) return;
  Out = true;
  // Told from a fresh handler: a failure may come from inside Start.
  asio::post(Burst.Ioc, [self = shared_from_this(), why] { self->Burst.Failed(self->Index, why); });
}

void TBurstConn::OnOk() {
  HelloDone = true;
  if (Host()) return Send("create");
  if (!Burst.CodeOf(Group()).empty()) JoinIfReady();
}

void TBurstConn::OnRoom(const TRoomLine& r) {
  if (In || Out) return;
  In = true;
  if (Host()) Burst.RoomMade(Group(), r.Code);
  Burst.Joined();
}

TBurst::TBurst(std::vector<asio::ip::address_v4> sourceOf, const tcp::endpoint& server)
    : Server(server), Codes(sourceOf.size() / 4 + 1) {
  Stats.Connections = static_cast<int32_t>(sourceOf.size());
  for (size_t i = 0; i < sourceOf.size(); ++i) Conns.push_back(std::make_shared<TBurstConn>(*this, i, sourceOf[i]));
}

TBurst::~TBurst() { Stop(); }

void TBurst::Start() {
  asio::post(Ioc, [this] {
    Stats.Began = SteadyClock::now();
    for (const auto& c : Conns) c->Start();
  });
  Thread = std::thread([this] { Ioc.run(); });
}

void TBurst::Stop() {
  if (!Thread.joinable()) return;
  asio::post(Ioc, [this] {
    for (const auto& c : Conns) c->Stop();
    Ioc.stop();
  });
  Thread.join();
  Conns.clear();
}

void TBurst::Joined() {
  ++Stats.In;
  Stats.InUs.push_back(MicrosecondsSince(*Stats.Began));
  Settle();
}

void TBurst::Failed(size_t index, const std::string& why) {
  ++Stats.Failed;
  if (Stats.Notes.size() < NotesKept) Stats.Notes.push_back("burst connection " + std::to_string(index) + ": " + why);
  Settle();
}

void TBurst::RoomMade(size_t group, const std::string& code) {
  Codes[group] = code;
  for (size_t i = group * 4 + 1; i < group * 4 + 4 && i < Conns.size(); ++i) Conns[i]->JoinIfReady();
}

void TBurst::Settle() {
  if (++Settled == Stats.Connections) Stats.AllIn = SteadyClock::now();
}
