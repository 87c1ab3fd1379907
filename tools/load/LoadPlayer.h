// One player of a load run: a WebSocket connection to the server, its own
// copy of the game kept from the server's lines, and the computer player's
// moves whenever its seat is on turn. The run sees only this face of it, so
// that the WebSocket code is compiled with the connection (TLoadLink) alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "LoadAsio.h"

class TLoad;

class TLoadPlayer {
public:
  virtual ~TLoadPlayer() = default;
  virtual void Connect(const tcp::endpoint& server) = 0;
  virtual void Send(std::string line) = 0;
  // A clean close once the write in flight is out.
  virtual void Close() = 0;
  // Every connection of the run is in: a player whose room needs nothing
  // made on the server starts to play (vaskel-floor's players do; the game's
  // players wait for their room instead).
  virtual void Play() {}

  const int32_t Index;  // in the order of the rooms, each room's host first (TLoad::Hosts)

protected:
  explicit TLoadPlayer(int32_t index) : Index(index) {}
};

// A player that connects from the source address once asked to.
std::shared_ptr<TLoadPlayer> MakeLoadPlayer(TLoad& load, int32_t index, asio::ip::address_v4 source);
