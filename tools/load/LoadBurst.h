// A burst of new connections arriving all at once while the players play:
// each does what a new player does (the upgrade, hello, a room made or
// joined, four to a room) and then stays. The burst runs on a thread and an
// event loop of its own, as the attackers do, so that the players' echo
// times show the server's delays and not the burst's share of our own loop.
#pragma once

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LoadAsio.h"
#include "LoadReport.h"

class TBurstConn;

// What the burst saw; read once the burst has stopped.
struct TBurstStats {
  int32_t Connections = 0;
  int32_t In = 0;      // in a room: its "room" line read
  int32_t Failed = 0;  // the connect, the upgrade or a request failed or was refused before it was in
  int32_t LostAfter = 0;  // in, then ended by the server before the run did
  std::optional<SteadyClock::time_point> Began;  // the first connect
  std::optional<SteadyClock::time_point> AllIn;  // the last of them in a room, or out for good
  std::vector<int64_t> InUs;  // each connection's time from the burst's start to its room
  std::vector<std::string> Notes;  // the first few failures
};

class TBurst {
public:
  // sourceOf: the source address of each connection of the burst.
  TBurst(std::vector<asio::ip::address_v4> sourceOf, const tcp::endpoint& server);
  ~TBurst();

  // Every connection starts its connect at once, on the burst's thread.
  void Start();
  // Drops the connections (no closing handshake) and waits for the thread;
  // Stats may be read from then on. Without a Start, it only records none.
  void Stop();

  // What the connections report, on the burst's thread.
  void Joined();
  void Failed(size_t index, const std::string& why);
  void Lost() { ++Stats.LostAfter; }
  // The group's host made its room: the others may join it.
  void RoomMade(size_t group, const std::string& code);
  const std::string& CodeOf(size_t group) const { return Codes[group]; }

  asio::io_context Ioc{1};
  const tcp::endpoint Server;
  TBurstStats Stats;

private:
  void Settle();

  std::vector<std::shared_ptr<TBurstConn>> Conns;
  std::vector<std::string> Codes;  // per group of four: its room, once made
  int32_t Settled = 0;
  std::thread Thread;
};
