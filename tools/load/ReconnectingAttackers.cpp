#include "ReconnectingAttackers.h"

#include <poll.h>

#include <boost/asio/steady_timer.hpp>

#include <deque>
#include <string>
#include <string_view>

#include "DravProtocol.h"
#include "LoadSocket.h"
#include "RoomCodes.h"
#include "ServerTexts.h"

namespace {

using namespace std::chrono_literals;

// Chat lines each chat-churn connection says before it is dropped.
constexpr int32_t ChatLinesEach = 5;
// Hello names cycle through this many numbers: the limit per name then never
// stops the chat, only the limit per address can.
constexpr uint64_t NameCycle = 1000;
// One guess in this many has 4 letters, as the codes of rooms made long ago.
constexpr uint64_t ShortGuessEvery = 4;
constexpr int32_t ShortCodeLength = 4;
// Attackers that go into the players' rooms wait this long at a time for the
// first of them to be made.
constexpr auto CodeWait = 50ms;
// A refused connection left lingering is looked at this often for the
// server's close, and given up on (counted as kept) after this long.
constexpr auto HangupPoll = 2ms;
constexpr auto LingerPatience = 10s;

TRefusalKind RefusalKind(std::string_view text) {
  if (text == ErrNoSuchRoom || text == ErrSeatGone) return rkWrongCode;
  if (text.starts_with(ErrLockedOutStart)) return rkLockedOut;
  if (text == ErrTooManyCreates) return rkCreates;
  if (text == ErrTooManyEntries) return rkEntries;
  if (text == ErrChatTooFast) return rkChat;
  if (text == ErrTooManyRequests) return rkRequests;
  if (text == ErrTooManyConns) return rkConnections;
  return rkOther;
}

int64_t MsSince(SteadyClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t).count();
}

class TReconnectingConn final : public TAttacker,
                                public std::enable_shared_from_this<TReconnectingConn>,
                                private TServerLineSink {
public:
  TReconnectingConn(TAttack& attack, size_t slot, asio::ip::address_v4 source, uint64_t serial);
  void Start() override;
  void Stop() override;
  bool Open() const override { return State == rsOpen || State == rsLingering; }

private:
  enum TState { rsWaiting, rsConnecting, rsOpen, rsLingering, rsEnded };

  bool NeedsRooms() const { return Kind == akChatChurn || Kind == akWatchChurn; }
  void Connect();
  void OnConnect(error_code ec);
  void OnHandshake(error_code ec);
  void ReadNext();
  void OnRead(error_code ec);
  void Send(std::string line);
  void WriteNext();

  // The server's lines.
  void OnOk() override;
  void OnRoom(const TRoomLine& r) override;
  void OnErr(const std::string& text) override;
  void OnChat(const TChatMsg& m) override;
  bool Refused(TRefusalKind kind);

  void Guess();
  void WatchARoom();
  void ChatAnswered();
  void Linger();
  void PollHangup();
  void Drop();
  void End();

  TAttack& Attack;
  TAttackStats& Stats;
  const TAttackKind Kind;
  const size_t Slot;
  const asio::ip::address_v4 Source;
  const std::string Name;
  TLoadSocket Ws;
  beast::flat_buffer Buffer;
  std::deque<std::string> Queue;
  bool Writing = false;
  asio::steady_timer Timer;
  TState State = rsWaiting;
  bool Watching = false;    // a watch is waiting for its answer
  bool InRoom = false;      // chat-churn: the watch was answered, the chat is on its way
  int32_t ChatAnswers = 0;  // chat-churn: own lines passed on or refused
  SteadyClock::time_point Connected, RefusedAt;
};

TReconnectingConn::TReconnectingConn(TAttack& attack, size_t slot, asio::ip::address_v4 source, uint64_t serial)
    : Attack(attack), Stats(attack.Stats), Kind(attack.Info.Kind), Slot(slot), Source(source),
      Name(std::string(AttackerName) + std::to_string(serial % NameCycle)), Ws(attack.Ioc), Timer(attack.Ioc) {}

// The attacks on the players' rooms start once there is one.
void TReconnectingConn::Start() {
  if (State == rsEnded) return;
  if (!NeedsRooms() || !Attack.Codes.Pick(0).empty()) return Connect();
  Timer.expires_after(CodeWait);
  Timer.async_wait([self = shared_from_this()](error_code ec) {
    if (!ec) self->Start();
  });
}

void TReconnectingConn::Connect() {
  State = rsConnecting;
  if (OpenFrom(beast::get_lowest_layer(Ws).socket(), Source)) {
    ++Stats.ConnectFailed;
    return End();
  }
  beast::get_lowest_layer(Ws).expires_after(HandshakeTimeout);
  beast::get_lowest_layer(Ws).async_connect(Attack.Server,
                                            [self = shared_from_this()](error_code e) { self->OnConnect(e); });
}

void TReconnectingConn::OnConnect(error_code ec) {
  if (State == rsEnded) return;
  if (ec) {
    ++Stats.ConnectFailed;
    return End();
  }
  Connected = SteadyClock::now();
  error_code ignored;
  beast::get_lowest_layer(Ws).socket().set_option(tcp::no_delay(true), ignored);
  StartHandshake(Ws, [self = shared_from_this()](error_code e) { self->OnHandshake(e); });
}

void TReconnectingConn::OnHandshake(error_code ec) {
  if (State == rsEnded) return;
  if (ec) {
    // Beyond the limit on sockets per address the server closes the socket
    // before the upgrade: that close is the refusal, and it is timed too.
    ++Stats.CutBeforeUpgrade;
    if (Kind == akLingeringRefused) Stats.RefusedCloseMs.push_back(MsSince(Connected));
    return End();
  }
  State = rsOpen;
  Ws.text(true);
  Send(HelloLine(Name));
  ReadNext();
}

void TReconnectingConn::ReadNext() {
  Ws.async_read(Buffer, [self = shared_from_this()](error_code ec, size_t) { self->OnRead(ec); });
}

void TReconnectingConn::OnRead(error_code ec) {
  if (State != rsOpen) return;
  if (ec) {
    if (ec == websocket::error::closed)
      ++Stats.CloseCodes[static_cast<int32_t>(Ws.reason().code)];
    else
      ++Stats.EndedWithoutClose;
    return End();
  }
  ReadServerLine(std::string_view(static_cast<const char*>(Buffer.data().data()), Buffer.size()), *this);
  Buffer.consume(Buffer.size());
  // A refused lingering connection reads no more.
  if (State == rsOpen) ReadNext();
}

void TReconnectingConn::Send(std::string line) {
  if (State != rsOpen) return;
  ++Stats.MessagesSent;
  Queue.push_back(std::move(line));
  if (!Writing) WriteNext();
}

void TReconnectingConn::WriteNext() {
  Writing = true;
  Ws.async_write(asio::buffer(Queue.front()), [self = shared_from_this()](error_code ec, size_t) {
    self->Writing = false;
    // The pending read sees the end; a dropped one's line stays queued until it goes.
    if (ec || self->State != rsOpen) return;
    self->Queue.pop_front();
    if (!self->Queue.empty()) self->WriteNext();
  });
}

// ---- what each attack does with the server's answers

void TReconnectingConn::OnOk() {
  ++Stats.Admitted;
  switch (Kind) {
    case akCreateChurn: return ++Stats.Creates, Send("create");
    case akCodeGuessing: return Guess();
    case akChatChurn:
    case akWatchChurn: return WatchARoom();
    default: return;  // a lingering one within the limit holds its place
  }
}

void TReconnectingConn::OnRoom(const TRoomLine&) {
  Watching = false;
  switch (Kind) {
    case akCreateChurn: return ++Stats.RoomsMade, Drop();
    case akCodeGuessing: return ++Stats.Hits, Drop();
    case akChatChurn:
      ++Stats.WatchesAccepted;
      InRoom = true;
      for (int32_t i = 0; i < ChatLinesEach; ++i) {
        ++Stats.ChatSent;
        Send("say buy cheap marbles " + std::to_string(i));
      }
      return;
    case akWatchChurn:
      ++Stats.WatchesAccepted;
      Send("leave");
      return WatchARoom();
    default: return;
  }
}

void TReconnectingConn::OnErr(const std::string& text) {
  const TRefusalKind kind = RefusalKind(text);
  ++Stats.Refusals[kind];
  if (!Refused(kind)) Drop();
}

// What a refusal leaves for the connection to do; false: nothing, it is
// dropped.
bool TReconnectingConn::Refused(TRefusalKind kind) {
  if (Kind == akCodeGuessing && kind == rkWrongCode) return Guess(), true;
  if (Kind == akChatChurn && InRoom) return ChatAnswered(), true;
  if (Watching) ++Stats.WatchesRefused;
  if (Kind == akLingeringRefused && kind == rkConnections) return Linger(), true;
  return false;
}

void TReconnectingConn::OnChat(const TChatMsg& m) {
  if (Kind == akChatChurn && m.Name == Name) ++Stats.ChatPassed, ChatAnswered();
}

void TReconnectingConn::ChatAnswered() {
  if (++ChatAnswers == ChatLinesEach) Drop();
}

// watch or join, turn about, with a random code: mostly of the length the
// server makes them, some as short as the older ones.
void TReconnectingConn::Guess() {
  const uint64_t n = static_cast<uint64_t>(Stats.Guesses++);
  const int32_t length = n % ShortGuessEvery == 0 ? ShortCodeLength : CodeLength;
  std::string code;
  for (int32_t i = 0; i < length; ++i) code += CodeLetters[Attack.Rng() % CodeLetters.size()];
  Send((n % 2 == 0 ? "watch " : "join ") + code);
}

void TReconnectingConn::WatchARoom() {
  ++Stats.Watches;
  Watching = true;
  Send("watch " + Attack.Codes.Pick(Attack.Rng()));
}

// Refused: the connection is kept as it is, never read nor closed, and
// watched for the server's close of its end.
void TReconnectingConn::Linger() {
  State = rsLingering;
  RefusedAt = SteadyClock::now();
  PollHangup();
}

void TReconnectingConn::PollHangup() {
  if (State != rsLingering) return;
  pollfd p{beast::get_lowest_layer(Ws).socket().native_handle(), POLLRDHUP, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
    Stats.RefusedCloseMs.push_back(MsSince(RefusedAt));
    return End();
  }
  if (SteadyClock::now() - RefusedAt >= LingerPatience) {
    ++Stats.KeptAfterRefusal;
    return End();
  }
  Timer.expires_after(HangupPoll);
  Timer.async_wait([self = shared_from_this()](error_code ec) {
    if (!ec) self->PollHangup();
  });
}

// ---- the end

// Reset rather than closed: no closing handshake, and no TIME_WAIT left on
// our side, so that one address can reconnect for as long as the run lasts.
void TReconnectingConn::Drop() {
  error_code ignored;
  beast::get_lowest_layer(Ws).socket().set_option(asio::socket_base::linger(true, 0), ignored);
  End();
}

void TReconnectingConn::End() {
  if (State == rsEnded) return;
  State = rsEnded;
  Timer.cancel();
  error_code ignored;
  beast::get_lowest_layer(Ws).socket().close(ignored);
  Attack.Ended(Slot);
}

void TReconnectingConn::Stop() {
  if (State == rsEnded) return;
  // Refused longer ago than the server takes to close at once: kept.
  if (State == rsLingering && MsSince(RefusedAt) >= CutAtOnceMs) ++Stats.KeptAfterRefusal;
  State = rsEnded;
  Timer.cancel();
  error_code ignored;
  beast::get_lowest_layer(Ws).socket().close(ignored);
}

}  // namespace

std::shared_ptr<TAttacker> MakeReconnectingAttacker(TAttack& attack, size_t slot, asio::ip::address_v4 source,
                                                    uint64_t serial) {
  return std::make_shared<TReconnectingConn>(attack, slot, source, serial);
}
