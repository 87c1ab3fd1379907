// A player for server tests: the program's own online client with a copy of
// the game it keeps in step from the server's lines, choosing its moves with
// the computer player when its seat is to move (as a person at the program
// would), and recording any checksum that disagrees.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Drav.h"
#include "DravAI.h"
#include "DravClient.h"
#include "DravWire.h"

class TServerBot {
public:
  TServerBot(std::unique_ptr<TNetLink> link, int32_t rngSeed) : Client(std::move(link)) {
    RngSeed(Rng, rngSeed);
  }

  // Reads what the client has queued and answers with a move when it is ours.
  void Step() {
    Client.Poll();
    int32_t seed = 0, sum = 0;
    if (Client.TakeStart(seed)) {
      const TRoomSettings& s = Client.Settings;
      Game.NewGame(s.Players, s.Teams == 1, TOptRules::FromMask(static_cast<uint32_t>(s.Opts)), seed);
      Game.ClearEvents();
      Seed = seed;
      Applied = 0;
      Sent = -1;
      Started = true;
      History.clear();
    }
    // The replay first, then its end mark (the checksum of the position the
    // replay leads to), then the moves played since.
    while (Client.NextIsReplay()) TakeOne();
    if (Client.TakeLive(sum) && sum != Game.Checksum()) Fault("checksum at live after " + std::to_string(Applied));
    while (Client.HasMove()) TakeOne();
    if (Client.Phase != cpInRoom || Client.Watching || !Started || !Client.Live || Game.Over()) return;
    if (Game.Turn() != Client.MySeat || Sent == Applied) return;
    TWireMove w;
    if (Game.Await()) {
      w = WireDiscard(ChooseDiscard(Game, Rng));
    } else {
      const TMove mv = ChooseMove(Game, Rng, skNormal);
      if (mv.CardIdx < 0) return;
      w = WireFromMove(mv);
    }
    Client.SendMove(Applied, w);
    Sent = Applied;
  }

  TDravClient Client;
  TDravGame Game;
  TRng Rng{};
  int32_t Seed = 0;     // of the game started last
  int32_t Applied = 0;  // moves of the game played on our copy
  int32_t Sent = -1;    // the move number we last sent a move for
  std::vector<std::string> History;  // the game's moves as applied: seat, move, checksum
  int32_t Faults = 0;   // checksums or sequence numbers that disagreed
  std::string FirstFault;

private:
  void TakeOne() {
    TNetMove m;
    Client.TakeMove(m);
    if (m.Seq != Applied || !ApplyWireMove(Game, m.Move)) {
      Fault("move " + std::to_string(m.Seq) + " does not follow move " + std::to_string(Applied - 1));
      return;
    }
    Game.ClearEvents();
    ++Applied;
    History.push_back(std::to_string(m.Seat) + " " + WireText(m.Move) + " " + std::to_string(m.Checksum));
    if (m.HasChecksum && m.Checksum != Game.Checksum()) Fault("checksum after move " + std::to_string(m.Seq));
  }

  void Fault(const std::string& what) {
    if (Faults++ == 0) FirstFault = what;
  }

public:
  bool Started = false;
};
