// The attacks that reconnect: each connection says hello, asks for what its
// attack is after, reads the answer and is dropped without a closing
// handshake, and another from the same address takes its place at once.
// What one connection is allowed tells nothing; what the address gets
// through all of them shows whether the server holds its limits per address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Attackers.h"

// serial: the connection's number in the attack, from 1.
std::shared_ptr<TAttacker> MakeReconnectingAttacker(TAttack& attack, size_t slot, asio::ip::address_v4 source,
                                                    uint64_t serial);
