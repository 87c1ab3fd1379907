#include "FloorPlayer.h"

#include <string>
#include <string_view>

#include "DravProtocol.h"
#include "LoadLink.h"
#include "LoadRun.h"

namespace {

// A move of the usual length and a checksum of ten digits.
constexpr TWireMove SampleMove{false, 3, 1, 9, 7, 1, 45, -1};
constexpr int32_t SampleChecksum = -1836473921;

// The line of move number seq of a group: an "mv" line as the server sends
// it to the four, seat seq % 4 moving.
std::string FloorLine(int64_t seq) {
  return MoveLine(static_cast<int32_t>(seq), static_cast<int32_t>(seq % 4), WireText(SampleMove), SampleChecksum);
}

class TFloorPlayer final : public TLoadLink {
public:
  TFloorPlayer(TLoad& load, int32_t index, asio::ip::address_v4 source) : TLoadLink(load, index, source) {}

  void Play() override {
    Playing = true;
    MaybeMove();
  }

private:
  // There is no hello: the upgrade is all it takes to be in.
  void Opened() override { Load.HelloDone(*this); }
  void Line(std::string_view line) override;
  bool OnTurn() const {
    return IsOpen() && Playing && !Lost && Echoes % 4 == Seat && Sent != Echoes && !Load.Finishing();
  }
  void MaybeMove();

  const int32_t Seat = Index % 4;
  int64_t Echoes = 0;  // the group's lines seen: the next is move number Echoes
  int64_t Sent = -1;   // the move number we last sent
  bool Playing = false, Lost = false;
  SteadyClock::time_point SentAt;
};

// Every member checks that the line is the one due next, so that a group
// that the floor made of other connections than ours is seen.
void TFloorPlayer::Line(std::string_view line) {
  if (Lost) return;
  if (line != FloorLine(Echoes)) {
    Lost = true;
    return Load.Mismatch(*this, "line " + std::to_string(Echoes) + " of the group is not the one due");
  }
  if (Sent == Echoes) Load.Latency(SentAt, SteadyClock::now() - SentAt);
  ++Echoes;
  if (Seat == 0) Load.MoveSeen();  // one member counts the group's moves
  MaybeMove();
}

void TFloorPlayer::MaybeMove() {
  if (!OnTurn() || Thinking()) return;
  AfterThinking([this] {
    if (!OnTurn()) return;
    Sent = Echoes;
    SentAt = SteadyClock::now();
    Send(FloorLine(Echoes));
  });
}

}  // namespace

std::shared_ptr<TLoadPlayer> MakeFloorPlayer(TLoad& load, int32_t index, asio::ip::address_v4 source) {
  return std::make_shared<TFloorPlayer>(load, index, source);
}
