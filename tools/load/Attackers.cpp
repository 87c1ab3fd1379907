#include "Attackers.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <iterator>
#include <string>
#include <string_view>

#include "DravProtocol.h"
#include "LoadSocket.h"
#include "ReconnectingAttackers.h"

namespace {

using namespace std::chrono_literals;

constexpr size_t OversizeBytes = 64 * 1024;
constexpr int SlowReaderBuffer = 4096;  // bytes a slow reader's socket takes in
// A half-open connection ends its part when the server cuts it or after this.
constexpr auto HalfOpenPatience = 60s;
constexpr std::string_view FloodRequests[] = {"rooms", "ping", "xyzzy", "seat 9", "join ZZZZ", "leave"};

// A slow reader makes a public room, then asks for the list of them (a line
// per room) again and again: the most answer for the least asking.
std::string SlowReaderLine(size_t n) {
  if (n == 0) return "create";
  if (n == 1) {
    TRoomSettings listed;  // the settings of a new room, made public
    listed.Public = true;
    return ConfigLine(listed);
  }
  return "rooms";
}

}  // namespace

// A connection of the attacks that keep it: it floods, or holds on, until
// the server ends it.
class TAttackConn final : public TAttacker, public std::enable_shared_from_this<TAttackConn> {
public:
  TAttackConn(TAttack& attack, size_t slot, asio::ip::address_v4 source);
  void Start() override;
  void Stop() override;
  bool Open() const override { return State == asOpen; }

private:
  enum TState { asConnecting, asOpen, asEnded };

  void OnConnect(error_code ec);
  void HalfOpen();
  void OnHandshake(error_code ec);
  void ReadNext();
  void OnRead(error_code ec);
  void OnLine(std::string_view line);
  void Write(std::string text);
  void Flood(std::string first = "");
  std::string FloodLine();
  void End();

  TAttack& Attack;
  const size_t Slot;
  const asio::ip::address_v4 Source;
  TLoadSocket Ws;
  beast::flat_buffer Buffer;
  std::array<char, 512> Raw{};
  TState State = asConnecting;
  SteadyClock::time_point Began = SteadyClock::now();
  int64_t Sent = 0;
};

error_code OpenFrom(tcp::socket& socket, asio::ip::address_v4 source) {
  error_code ec;
  socket.open(tcp::v4(), ec);
  if (!ec) socket.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) socket.bind(tcp::endpoint(source, 0), ec);
  return ec;
}

TAttack::TAttack(const TAttackInfo& info, std::vector<int32_t> sourceOfSlot, const tcp::endpoint& server,
                 const TSharedCodes& codes)
    : Info(info), Server(server), Codes(codes), SlotSources(std::move(sourceOfSlot)), Conns(SlotSources.size()) {}

TAttack::~TAttack() { Stop(); }

void TAttack::Start() {
  Began = SteadyClock::now();
  asio::post(Ioc, [this] {
    for (size_t i = 0; i < Conns.size(); ++i) Replace(i);
  });
  Thread = std::thread([this] { Ioc.run(); });
}

void TAttack::Stop() {
  if (!Thread.joinable()) return;
  asio::post(Ioc, [this] {
    Stopping = true;
    for (const auto& c : Conns)
      if (c) Stats.OpenAtEnd += c->Open(), c->Stop();
    Conns.clear();
    Ioc.stop();
  });
  Thread.join();
  Stats.Seconds = std::chrono::duration<double>(SteadyClock::now() - Began).count();
}

void TAttack::Ended(size_t slot) {
  if (Stopping) return;
  asio::post(Ioc, [this, slot] {
    if (!Stopping) Replace(slot);
  });
}

asio::ip::address_v4 TAttack::SourceOf(size_t slot) const {
  const auto host = static_cast<uint32_t>(SlotSources[slot]);
  return asio::ip::address_v4((127u << 24) | ((1 + host / 250) << 8) | (1 + host % 250));
}

void TAttack::Replace(size_t slot) {
  ++Stats.Started;
  if (Reconnects(Info.Kind))
    Conns[slot] = MakeReconnectingAttacker(*this, slot, SourceOf(slot), static_cast<uint64_t>(Stats.Started));
  else
    Conns[slot] = std::make_shared<TAttackConn>(*this, slot, SourceOf(slot));
  Conns[slot]->Start();
}

TAttackConn::TAttackConn(TAttack& attack, size_t slot, asio::ip::address_v4 source)
    : Attack(attack), Slot(slot), Source(source), Ws(attack.Ioc) {}

void TAttackConn::Start() {
  auto& socket = beast::get_lowest_layer(Ws).socket();
  error_code ec = OpenFrom(socket, Source);
  if (!ec && Attack.Info.Kind == akSlowReaders)
    socket.set_option(asio::socket_base::receive_buffer_size(SlowReaderBuffer), ec);
  if (ec) {
    ++Attack.Stats.ConnectFailed;
    return End();
  }
  beast::get_lowest_layer(Ws).expires_after(HandshakeTimeout);
  beast::get_lowest_layer(Ws).async_connect(Attack.Server,
                                            [self = shared_from_this()](error_code e) { self->OnConnect(e); });
}

void TAttackConn::OnConnect(error_code ec) {
  if (State == asEnded) return;
  if (ec) {
    ++Attack.Stats.ConnectFailed;
    return End();
  }
  Began = SteadyClock::now();
  if (Attack.Info.Kind == akHalfOpen) return HalfOpen();
  StartHandshake(Ws, [self = shared_from_this()](error_code e) { self->OnHandshake(e); });
}

// The start of an upgrade request, never finished; then waits for the server
// to give up on it.
void TAttackConn::HalfOpen() {
  State = asOpen;
  static const std::string Partial = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n";
  auto& stream = beast::get_lowest_layer(Ws);
  stream.expires_after(HalfOpenPatience);
  asio::async_write(stream, asio::buffer(Partial), [](error_code, size_t) {});
  stream.async_read_some(asio::buffer(Raw), [self = shared_from_this()](error_code ec, size_t) {
    if (self->State == asEnded) return;
    if (ec == beast::error::timeout) return self->End();  // kept longer than we wait: counted as open at the end
    self->Attack.Stats.HalfOpenCutMs.push_back(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - self->Began).count());
    self->End();
  });
}

void TAttackConn::OnHandshake(error_code ec) {
  if (State == asEnded) return;
  if (ec) {
    ++Attack.Stats.CutBeforeUpgrade;
    return End();
  }
  State = asOpen;
  Ws.text(true);
  const std::string hello = HelloLine("Attacker");
  // A slow reader never reads: it only asks for more and more answers.
  if (Attack.Info.Kind == akSlowReaders) return Flood(hello);
  Write(hello);
  ReadNext();
}

void TAttackConn::ReadNext() {
  Ws.async_read(Buffer, [self = shared_from_this()](error_code ec, size_t) { self->OnRead(ec); });
}

void TAttackConn::OnRead(error_code ec) {
  if (State == asEnded) return;
  if (ec) {
    if (ec == websocket::error::closed)
      ++Attack.Stats.CloseCodes[static_cast<int32_t>(Ws.reason().code)];
    else
      ++Attack.Stats.EndedWithoutClose;
    return End();
  }
  OnLine(std::string_view(static_cast<const char*>(Buffer.data().data()), Buffer.size()));
  Buffer.consume(Buffer.size());
  ReadNext();
}

void TAttackConn::OnLine(std::string_view line) {
  if (line != "ok") return;
  ++Attack.Stats.Admitted;
  switch (Attack.Info.Kind) {
    case akOversize: return Write("say " + std::string(OversizeBytes, 'x'));
    case akControl: return Write("say hi\x01there");
    case akChatFlood: return Flood("create");
    case akRequestFlood: return Flood();
    default: return;  // many-conns only holds its connection
  }
}

void TAttackConn::Write(std::string text) {
  auto line = std::make_shared<std::string>(std::move(text));
  ++Attack.Stats.MessagesSent;
  Ws.async_write(asio::buffer(*line), [self = shared_from_this(), line](error_code ec, size_t) {
    // A slow reader learns of its drop only here.
    if (ec && self->State == asOpen && self->Attack.Info.Kind == akSlowReaders) {
      ++self->Attack.Stats.EndedWithoutClose;
      self->End();
    }
  });
}

// One request after another (first, when given, first), each as soon as the
// last is written.
void TAttackConn::Flood(std::string first) {
  if (State != asOpen) return;
  auto text = std::make_shared<std::string>(first.empty() ? FloodLine() : std::move(first));
  ++Attack.Stats.MessagesSent;
  Ws.async_write(asio::buffer(*text), [self = shared_from_this(), text](error_code ec, size_t) {
    if (self->State != asOpen) return;
    if (!ec) return self->Flood();
    if (self->Attack.Info.Kind == akSlowReaders) {
      ++self->Attack.Stats.EndedWithoutClose;
      self->End();
    }
  });
}

std::string TAttackConn::FloodLine() {
  const auto n = static_cast<size_t>(Sent++);
  switch (Attack.Info.Kind) {
    case akChatFlood: return "say spam " + std::to_string(n);
    case akSlowReaders: return SlowReaderLine(n);
    default: return std::string(FloodRequests[n % std::size(FloodRequests)]);
  }
}

void TAttackConn::End() {
  if (State == asEnded) return;
  State = asEnded;
  error_code ignored;
  beast::get_lowest_layer(Ws).socket().close(ignored);
  Attack.Ended(Slot);
}

void TAttackConn::Stop() {
  if (State == asEnded) return;
  State = asEnded;
  error_code ignored;
  beast::get_lowest_layer(Ws).socket().close(ignored);
}

