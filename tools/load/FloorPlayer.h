// A player against vaskel-floor, which puts connections four to a group in
// the order it accepts them and writes every line to the four of its
// sender's group. The group takes turns in seat order (Index % 4): the seat
// on turn sends one line the size of the server's move line after its think
// time, every member gets it back, and the next seat moves.
#pragma once

#include <cstdint>
#include <memory>

#include "LoadAsio.h"

class TLoad;
class TLoadPlayer;

std::shared_ptr<TLoadPlayer> MakeFloorPlayer(TLoad& load, int32_t index, asio::ip::address_v4 source);
