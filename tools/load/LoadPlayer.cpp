#include "LoadPlayer.h"

#include <optional>
#include <string_view>

#include "Drav.h"
#include "DravAI.h"
#include "DravProtocol.h"
#include "LoadLink.h"
#include "LoadRun.h"
#include "MoveLedger.h"

namespace {

// A player of the game on vaskel-server: hello, the room its host makes and
// the others join, and the computer player's moves on its own copy. When
// the run has it come back after a drop, it rejoins its seat by its token
// and checks the replay against the moves it was shown.
class TWsLoadPlayer final : public TLoadLink, private TServerLineSink {
public:
  TWsLoadPlayer(TLoad& load, int32_t index, asio::ip::address_v4 source);

private:
  void Opened() override;
  bool ComeBack() override;
  void Settle() override;
  void IsBack();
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
  void Refused(const std::string& line);
  void OutOfStep(const std::string& what);
  bool OnTurn() const;
  void MaybeMove();
  void SendMove();

  TDravGame Game;
  TRng Rng{};
  TMoveLedger Ledger;
  std::string_view Current;  // the line being read
  std::string Code, Token;   // the seat to come back to
  std::optional<SteadyClock::time_point> DroppedAt;  // away since then, until back in the game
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

// A player whose copy is out of step has nothing left to check.
bool TWsLoadPlayer::ComeBack() {
  if (!Load.Rejoins() || Lost) return false;
  if (!DroppedAt) {
    DroppedAt = SteadyClock::now();
    Ledger.Dropped();
    Live = false;
    Load.WentAway();
  }
  return true;
}

void TWsLoadPlayer::IsBack() {
  if (!DroppedAt) return;
  Load.Back(*this, SteadyClock::now() - *DroppedAt);
  DroppedAt.reset();
}

void TWsLoadPlayer::Settle() {
  Ledger.Settle();
  Load.Ledger(*this, Ledger.Lost(), Ledger.Unchecked());
}

// ---- the server's lines

void TWsLoadPlayer::Line(std::string_view line) {
  Current = line;
  ReadServerLine(line, *this);
}

// Back with a seat, to the seat; without one, into the room as at the start.
void TWsLoadPlayer::OnOk() {
  if (!DroppedAt) return Load.HelloDone(*this);
  if (!Token.empty()) return Send("join " + Code + " " + Token);
  Load.Reenter(*this);
}

void TWsLoadPlayer::OnReload(const std::optional<std::string>& version) {
  Refused(version ? "reload " + *version : "reload");
}

void TWsLoadPlayer::OnErr(const std::string& notice) { Refused("err " + notice); }

void TWsLoadPlayer::OnReplaced() { Refused("replaced"); }

// A player refused on its way back stays out.
void TWsLoadPlayer::Refused(const std::string& line) {
  if (DroppedAt) {
    DroppedAt.reset();
    Load.GaveUp(*this);
  }
  Load.Refused(*this, line);
}

void TWsLoadPlayer::OnRejected() { Load.Rejected(*this); }

// An attacker's chat reaches the room once; its host counts it.
void TWsLoadPlayer::OnChat(const TChatMsg& m) {
  if (Index % 4 == 0 && m.Name.starts_with(AttackerName)) Load.AttackerChatSeen();
}

void TWsLoadPlayer::OnRoom(const TRoomLine& r) {
  Seat = r.Seat;
  if (r.Seat >= 0 && !r.Token.empty()) {
    Code = r.Code;
    Token = r.Token;
  }
  if (r.Host) Load.RoomMade(*this, r.Code);
}

// Back in a room whose game has not begun: no replay comes. The host, the
// first or whoever the role passed to, starts the game.
void TWsLoadPlayer::OnLobby(const TLobbyLine& l) {
  if (l.State == StateLobby) IsBack();
  if (l.Host >= 0 ? l.Host == Seat : Index % 4 == 0) Load.HostSawLobby(*this, l);
}

// A new game on our copy, from the same seed; or the game we were in,
// replayed from its start.
void TWsLoadPlayer::OnStart(const TStartLine& s) {
  const TRoomSettings& r = s.Settings;
  Game.NewGame(r.Players, r.Teams == 1, TOptRules::FromMask(static_cast<uint32_t>(r.Opts)), s.Seed);
  Game.ClearEvents();
  Applied = 0;
  Sent = -1;
  Started = true;
  Live = false;
  if (Ledger.Start(Current)) Load.GameStarted();
}

// The position every later move builds on; after a replay, back in the game.
void TWsLoadPlayer::OnLive(int32_t sum) {
  if (!Started) return OutOfStep("live before the start");
  if (sum != Game.Checksum()) return OutOfStep("checksum at live");
  Live = true;
  IsBack();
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
  // One member counts the room's moves, each once, replays left out.
  if (Ledger.Move(seq, Current) && Index % 4 == 0) Load.MoveSeen();
  if (seat == Seat && seq == Sent) Load.Latency(SentAt, SteadyClock::now() - SentAt);
  MaybeMove();
}

// Our copy must have ended the same way.
void TWsLoadPlayer::OnOver(int32_t winner) {
  Live = false;
  if (Lost) return;
  if (!Game.Over() || Game.Winner() != winner) return OutOfStep("game over where our copy is not");
  if (Ledger.Over() && Index % 4 == 0) Load.GameOver(*this);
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
