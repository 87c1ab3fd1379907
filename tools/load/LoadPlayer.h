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
  // At the end of the run: what the player has to say of the moves it was
  // shown (lost, or left unchecked by a drop it never came back from).
  virtual void Settle() {}

  const int32_t Index;  // the room is Index / 4, the host's Index % 4 is 0
  int32_t Node = 0;     // the server node it is connected to, or last was

protected:
  explicit TLoadPlayer(int32_t index) : Index(index) {}
};

// A player that connects from the source address once asked to.
std::shared_ptr<TLoadPlayer> MakeLoadPlayer(TLoad& load, int32_t index, asio::ip::address_v4 source);
