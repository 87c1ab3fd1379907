#include "LoadPlayer.h"

#include <optional>
#include <string_view>

#include "Drav.h"
#include "DravAI.h"
#include "DravProtocol.h"
#include "LoadLink.h"
#include "LoadRun.h"

namespace {

// A player of the game on vaskel-server: hello, the room its host makes and
// the others join, and the computer player's moves on its own copy.
class TWsLoadPlayer final : public TLoadLink, private TServerLineSink {
public:
  TWsLoadPlayer(TLoad& load, int32_t index, asio::ip::address_v4 source);

private:
  void Opened() override;
  // The server's lines, each read through the protocol's sink.
  void Line(std::string_view line) override;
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

  TDravGame Game;
  TRng Rng{};
  int32_t Seat = -1;
  bool Started = false, Live = false, Lost = false;
  int32_t Applied = 0;  // moves of the current game played on our copy
  int32_t Sent = -1;    // the move number we last sent a move for
  SteadyClock::time_point SentAt;
};

}  // namespace

std::shared_ptr<TLoadPlayer> MakeLoadPlayer(TLoad& load, int32_t index, asio::ip::address_v4 source) {
  return std::make_shared<TWsLoadPlayer>(load, index, source);
}

TWsLoadPlayer::TWsLoadPlayer(TLoad& load, int32_t index, asio::ip::address_v4 source)
    : TLoadLink(load, index, source) {
  RngSeed(Rng, index + 1);
}

void TWsLoadPlayer::Opened() { Send(HelloLine("Load" + std::to_string(Index))); }

// ---- the server's lines

void TWsLoadPlayer::Line(std::string_view line) { ReadServerLine(line, *this); }

void TWsLoadPlayer::OnOk() { Load.HelloDone(*this); }

void TWsLoadPlayer::OnReload(const std::optional<std::string>& version) {
  Load.Refused(*this, version ? "reload " + *version : "reload");
}

void TWsLoadPlayer::OnErr(const std::string& notice) { Load.Refused(*this, "err " + notice); }

void TWsLoadPlayer::OnReplaced() { Load.Refused(*this, "replaced"); }

void TWsLoadPlayer::OnRejected() { Load.Rejected(*this); }

// An attacker's chat reaches the room once; its host counts it.
void TWsLoadPlayer::OnChat(const TChatMsg& m) {
  if (Load.Hosts(*this) && m.Name.starts_with(AttackerName)) Load.AttackerChatSeen();
}

void TWsLoadPlayer::OnRoom(const TRoomLine& r) {
  Seat = r.Seat;
  if (Load.Hosts(*this) && r.Host) Load.RoomMade(*this, r.Code);
}

void TWsLoadPlayer::OnLobby(const TLobbyLine& l) {
  if (Load.Hosts(*this)) Load.HostSawLobby(*this, l);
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
  if (Load.Hosts(*this)) Load.MoveSeen();  // one member counts the room's moves
  if (seat == Seat && seq == Sent) Load.Latency(SentAt, SteadyClock::now() - SentAt);
  MaybeMove();
}

// Our copy must have ended the same way.
void TWsLoadPlayer::OnOver(int32_t winner) {
  Live = false;
  if (Lost) return;
  if (!Game.Over() || Game.Winner() != winner) return OutOfStep("game over where our copy is not");
  if (Load.Hosts(*this)) Load.GameOver(*this);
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
  return IsOpen() && Live && !Lost && !Game.Over() && Game.Turn() == Seat && Sent != Applied &&
         !Load.Finishing();
}

void TWsLoadPlayer::MaybeMove() {
  if (!OnTurn() || Thinking()) return;
  AfterThinking([this] {
    if (OnTurn()) SendMove();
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
