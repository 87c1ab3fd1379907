#include "LoadPlayer.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cmath>
#include <deque>
#include <optional>
#include <random>
#include <string_view>

#include "Drav.h"
#include "DravAI.h"
#include "DravProtocol.h"
#include "LoadRun.h"
#include "LoadSocket.h"

namespace {

// A player's think time varies by this fraction either way, as people's do:
// with one fixed time every room would move in the same instant.
constexpr double ThinkSpread = 0.5;

// One read always pending, one write in flight and a queue behind it (a
// WebSocket stream allows no more).
class TWsLoadPlayer final : public TLoadPlayer,
                            public std::enable_shared_from_this<TWsLoadPlayer>,
                            private TServerLineSink {
public:
  TWsLoadPlayer(TLoad& load, int32_t index, asio::ip::address_v4 source);

  void Connect(const tcp::endpoint& server) override;
  void Send(std::string line) override;
  void Close() override;

private:
  enum TConnState { csNew, csConnecting, csOpen, csClosing, csEnded };

  void Fail(const std::string& why);
  void OnConnect(error_code ec);
  void OnHandshake(error_code ec);
  void ReadNext();
  void OnRead(error_code ec);
  void End(const std::string& why);
  void WriteNext();
  void OnWrite(error_code ec);
  void StartClose();

  // The server's lines, each read through the protocol's sink.
  void Handle(std::string_view line);
  void OnOk() override;
  void OnReload(const std::optional<std::string>& version) override;
  void OnErr(const std::string& notice) override;
  void OnReplaced() override;
  void OnRoom(const TRoomLine& r) override;
  void OnLobby(const TLobbyLine& l) override;
  void OnStart(const TStartLine& s) override;
  void OnLive(int32_t checksum) override;
  void OnMove(const TMoveLine& m) override;
  void OnOver(int32_t winner) override;
  void OnRejected() override;
  void OnChat(const TChatMsg& m) override;
  void OnMalformed(std::string_view line) override;
  void OutOfStep(const std::string& what);
  bool OnTurn() const;
  void MaybeMove();
  void SendMove();

  TLoad& Load;
  const asio::ip::address_v4 Source;
  TLoadSocket Ws;
  beast::flat_buffer Buffer;
  std::deque<std::string> Queue;
  bool Writing = false;
  TConnState State = csNew;
  asio::steady_timer Think;
  bool Thinking = false;

  TDravGame Game;
  TRng Rng{};
  std::minstd_rand ThinkRng;
  int32_t Seat = -1;
  bool Started = false, Live = false, Lost = false;
  int32_t Applied = 0;  // moves of the current game played on our copy
  int32_t Sent = -1;    // the move number we last sent a move for
  SteadyClock::time_point SentAt;
};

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

std::shared_ptr<TLoadPlayer> MakeLoadPlayer(TLoad& load, int32_t index, asio::ip::address_v4 source) {
  return std::make_shared<TWsLoadPlayer>(load, index, source);
}

TWsLoadPlayer::TWsLoadPlayer(TLoad& load, int32_t index, asio::ip::address_v4 source)
    : TLoadPlayer(index), Load(load), Source(source), Ws(load.Ioc), Think(load.Ioc),
      ThinkRng(static_cast<uint32_t>(index) + 1) {
  RngSeed(Rng, index + 1);
}

void TWsLoadPlayer::Connect(const tcp::endpoint& server) {
  State = csConnecting;
  auto& socket = beast::get_lowest_layer(Ws).socket();
  error_code ec;
  socket.open(tcp::v4(), ec);
  // Bound first: the connection then comes from our chosen 127.0.0.x.
  if (!ec) socket.bind(tcp::endpoint(Source, 0), ec);
  if (ec) return Fail("bind to " + Source.to_string() + ": " + ec.message());
  beast::get_lowest_layer(Ws).expires_after(HandshakeTimeout);
  beast::get_lowest_layer(Ws).async_connect(server,
                                            [self = shared_from_this()](error_code e) { self->OnConnect(e); });
}

// Reported from a fresh handler, so that a run of failures cannot recurse
// through ConnectMore. At the end of the run a connect cut short is no fault.
void TWsLoadPlayer::Fail(const std::string& why) {
  State = csEnded;
  if (Load.Finishing()) return;
  asio::post(Load.Ioc, [self = shared_from_this(), why] { self->Load.ConnectFailed(*self, why); });
}

void TWsLoadPlayer::OnConnect(error_code ec) {
  if (ec) return Fail("connect: " + ec.message());
  error_code ignored;
  // Lines are small and each is awaited: no Nagle delay in the latencies.
  beast::get_lowest_layer(Ws).socket().set_option(tcp::no_delay(true), ignored);
  StartHandshake(Ws, [self = shared_from_this()](error_code e) { self->OnHandshake(e); });
}

void TWsLoadPlayer::OnHandshake(error_code ec) {
  if (ec) return Fail("WebSocket handshake: " + ec.message());
  State = csOpen;
  Ws.text(true);
  Load.Connected();
  ReadNext();
  Send(HelloLine("Load" + std::to_string(Index)));
}

void TWsLoadPlayer::ReadNext() {
  Ws.async_read(Buffer, [self = shared_from_this()](error_code ec, size_t) { self->OnRead(ec); });
}

void TWsLoadPlayer::OnRead(error_code ec) {
  if (ec) return End(ec == websocket::error::closed ? "closed by the server" : ec.message());
  if (Ws.got_text())
    Handle(std::string_view(static_cast<const char*>(Buffer.data().data()), Buffer.size()));
  Buffer.consume(Buffer.size());
  ReadNext();
}

void TWsLoadPlayer::End(const std::string& why) {
  if (State == csEnded) return;
  const bool wasOpen = State == csOpen || State == csClosing;
  State = csEnded;
  Think.cancel();
  error_code ignored;
  beast::get_lowest_layer(Ws).socket().close(ignored);
  Load.ConnectionEnded(*this, wasOpen, why);
}

void TWsLoadPlayer::Send(std::string line) {
  if (State != csOpen) return;
  Queue.push_back(std::move(line));
  if (!Writing) WriteNext();
}

void TWsLoadPlayer::WriteNext() {
  Writing = true;
  Ws.async_write(asio::buffer(Queue.front()),
                 [self = shared_from_this()](error_code ec, size_t) { self->OnWrite(ec); });
}

void TWsLoadPlayer::OnWrite(error_code ec) {
  Writing = false;
  if (ec || State == csEnded) return;  // the pending read reports the end
  Queue.pop_front();
  if (State == csClosing) return StartClose();
  if (!Queue.empty()) WriteNext();
}

void TWsLoadPlayer::Close() {
  Think.cancel();
  error_code ignored;
  if (State == csConnecting) beast::get_lowest_layer(Ws).socket().close(ignored);
  if (State != csOpen) return;
  State = csClosing;
  // A close may not overlap a write: it follows the one in flight.
  if (!Writing) StartClose();
}

void TWsLoadPlayer::StartClose() {
  // Its end is seen by the pending read, which then fails with "closed".
  Ws.async_close(websocket::close_code::normal, [self = shared_from_this()](error_code) {});
}

// ---- the server's lines

void TWsLoadPlayer::Handle(std::string_view line) {
  if (State == csOpen) ReadServerLine(line, *this);
}

void TWsLoadPlayer::OnOk() { Load.HelloDone(*this); }

void TWsLoadPlayer::OnReload(const std::optional<std::string>& version) {
  Load.Refused(*this, version ? "reload " + *version : "reload");
}

void TWsLoadPlayer::OnErr(const std::string& notice) { Load.Refused(*this, "err " + notice); }

void TWsLoadPlayer::OnReplaced() { Load.Refused(*this, "replaced"); }

void TWsLoadPlayer::OnRejected() { Load.Rejected(*this); }

// An attacker's chat reaches the room once; its host counts it.
void TWsLoadPlayer::OnChat(const TChatMsg& m) {
  if (Index % 4 == 0 && m.Name.starts_with(AttackerName)) Load.AttackerChatSeen();
}

void TWsLoadPlayer::OnRoom(const TRoomLine& r) {
  Seat = r.Seat;
  if (Index % 4 == 0 && r.Host) Load.RoomMade(*this, r.Code);
}

void TWsLoadPlayer::OnLobby(const TLobbyLine& l) {
  if (Index % 4 == 0) Load.HostSawLobby(*this, l);
}

// A new game on our copy, from the same seed.
void TWsLoadPlayer::OnStart(const TStartLine& s) {
  const TRoomSettings& r = s.Settings;
  Game.NewGame(r.Players, r.Teams == 1, TOptRules::FromMask(static_cast<uint32_t>(r.Opts)), s.Seed);
  Game.ClearEvents();
  Applied = 0;
  Sent = -1;
  Started = true;
  Live = false;
  Load.GameStarted();
}

// The position every later move builds on.
void TWsLoadPlayer::OnLive(int32_t sum) {
  if (!Started) return OutOfStep("live before the start");
  if (sum != Game.Checksum()) return OutOfStep("checksum at live");
  Live = true;
  MaybeMove();
}

void TWsLoadPlayer::OnMove(const TMoveLine& m) {
  if (Lost || !Started) return;
  if (!m.HasChecksum) return OutOfStep("mv line without a checksum");
  const int32_t seq = m.Seq, seat = m.Seat, sum = m.Checksum;
  if (seq != Applied || !ApplyWireMove(Game, m.Move))
    return OutOfStep("move " + std::to_string(seq) + " does not follow");
  Game.ClearEvents();
  ++Applied;
  if (sum != Game.Checksum()) return OutOfStep("checksum after move " + std::to_string(seq));
  if (Index % 4 == 0) Load.MoveSeen();  // one member counts the room's moves
  if (seat == Seat && seq == Sent) Load.Latency(SentAt, SteadyClock::now() - SentAt);
  MaybeMove();
}

// Our copy must have ended the same way.
void TWsLoadPlayer::OnOver(int32_t winner) {
  Live = false;
  if (Lost) return;
  if (!Game.Over() || Game.Winner() != winner) return OutOfStep("game over where our copy is not");
  if (Index % 4 == 0) Load.GameOver(*this);
}

// A line we follow that does not read: nothing later can be checked.
void TWsLoadPlayer::OnMalformed(std::string_view line) {
  OutOfStep("bad line: " + std::string(line.substr(0, line.find(' '))));
}

// Our copy no longer follows the server's: nothing later can be checked.
void TWsLoadPlayer::OutOfStep(const std::string& what) {
  if (Lost) return;
  Lost = true;
  Load.Mismatch(*this, what);
}

bool TWsLoadPlayer::OnTurn() const {
  return State == csOpen && Live && !Lost && !Game.Over() && Game.Turn() == Seat && Sent != Applied &&
         !Load.Finishing();
}

void TWsLoadPlayer::MaybeMove() {
  if (!OnTurn() || Thinking) return;
  if (Load.ThinkMs() == 0) return SendMove();
  Thinking = true;
  std::uniform_real_distribution<double> spread(1 - ThinkSpread, 1 + ThinkSpread);
  Think.expires_after(std::chrono::milliseconds(std::lround(Load.ThinkMs() * spread(ThinkRng))));
  Think.async_wait([self = shared_from_this()](error_code ec) {
    self->Thinking = false;
    if (!ec && self->OnTurn()) self->SendMove();
  });
}

void TWsLoadPlayer::SendMove() {
  TWireMove w;
  if (Game.Await()) {
    w = WireDiscard(ChooseDiscard(Game, Rng));
  } else {
    const TMove m = ChooseMove(Game, Rng, skNormal);
    if (m.CardIdx < 0) return Load.NoMove(*this);
    w = WireFromMove(m);
  }
  Sent = Applied;
  SentAt = SteadyClock::now();
  Send(MoveRequest(Applied, w));
}
