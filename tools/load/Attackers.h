// The attacks vaskel-load can run on the server while its players play.
#pragma once

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "LoadAsio.h"
#include "LoadOptions.h"
#include "LoadReport.h"
#include "SharedCodes.h"

// Opens the socket bound to the source address, the port the system's
// choice; one that is still in TIME_WAIT may be taken again.
error_code OpenFrom(tcp::socket& socket, asio::ip::address_v4 source);

// One attacking connection; when it ends, it tells the attack, which starts
// another in its place.
class TAttacker {
public:
  virtual ~TAttacker() = default;
  virtual void Start() = 0;
  // At the end of the run: dropped, no closing handshake, no replacement.
  virtual void Stop() = 0;
  virtual bool Open() const = 0;
};

// The attackers run on a thread and an event loop of their own, so that the
// players' echo times show the server's delays and not the attackers' share
// of our own loop.
class TAttack {
public:
  // sourceOfSlot: for each attacking connection, the number of its source
  // address; codes: the players' rooms, for the attacks that go into them.
  TAttack(const TAttackInfo& info, std::vector<int32_t> sourceOfSlot, const tcp::endpoint& server,
          const TSharedCodes& codes);
  ~TAttack();

  void Start();
  // Drops every attacking connection and waits for the thread; Stats may be
  // read from then on.
  void Stop();
  // The connection in the slot is over: another takes its place.
  void Ended(size_t slot);

  asio::io_context Ioc{1};
  const TAttackInfo& Info;
  const tcp::endpoint Server;
  const TSharedCodes& Codes;
  TAttackStats Stats;
  std::mt19937_64 Rng{1};  // for the attackers' random choices, on the attack's thread only

private:
  // Attackers come from 127.0.1.1 on.
  asio::ip::address_v4 SourceOf(size_t slot) const;
  void Replace(size_t slot);

  const std::vector<int32_t> SlotSources;
  bool Stopping = false;
  SteadyClock::time_point Began;
  std::vector<std::shared_ptr<TAttacker>> Conns;
  std::thread Thread;
};
