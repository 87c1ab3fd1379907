// The attacks vaskel-load can run on the server while its players play.
#pragma once

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "LoadAsio.h"
#include "LoadOptions.h"
#include "LoadReport.h"

class TAttackConn;

// The attackers run on a thread and an event loop of their own, so that the
// players' echo times show the server's delays and not the attackers' share
// of our own loop.
class TAttack {
public:
  TAttack(const TAttackInfo& info, int32_t count, const tcp::endpoint& server);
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
  TAttackStats Stats;

private:
  // Attackers come from 127.0.1.1 on, Info.PerSource to an address.
  asio::ip::address_v4 SourceOf(size_t slot) const;
  void Replace(size_t slot);

  bool Stopping = false;
  std::vector<std::shared_ptr<TAttackConn>> Conns;
  std::thread Thread;
};
