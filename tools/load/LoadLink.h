// The WebSocket connection under each of vaskel-load's players: made from the
// player's own loopback address, one read always pending, one write in flight
// and a queue behind it (a WebSocket stream allows no more), the player's
// think time, and a clean close at the end. A player that comes back after a
// drop gets a new connection to the next node, after a wait that grows with
// each failed try. What the lines mean is the player's business.
#pragma once

#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "LoadPlayer.h"
#include "LoadSocket.h"

class TLoadLink : public TLoadPlayer, public std::enable_shared_from_this<TLoadLink> {
public:
  void Connect(const tcp::endpoint& server) override;
  void Send(std::string line) override;
  void Close() override;

protected:
  TLoadLink(TLoad& load, int32_t index, asio::ip::address_v4 source);

  // The WebSocket is up, counted with the run, and its first read pending.
  virtual void Opened() = 0;
  // A text message from the server while the connection is open.
  virtual void Line(std::string_view line) = 0;
  // The connection dropped, or a try to come back failed: true when the
  // player tries (again) to come back, which it then does by itself.
  virtual bool ComeBack() { return false; }

  bool IsOpen() const { return State == csOpen; }
  bool Thinking() const { return IsThinking; }
  // Calls act once the player has thought (T/2 to 3T/2 for --think-ms T, at
  // once for 0), unless the connection is closed or has ended by then.
  void AfterThinking(std::function<void()> act);

  TLoad& Load;

private:
  enum TConnState { csNew, csConnecting, csOpen, csClosing, csEnded };

  void Fail(const std::string& why);
  void OnConnect(error_code ec);
  void OnHandshake(error_code ec);
  void ReadNext();
  void OnRead(error_code ec);
  void End(const std::string& why);
  void WriteNext();
  void OnWrite(error_code ec);
  void StartClose();
  void Retry();

  const asio::ip::address_v4 Source;
  std::optional<TLoadSocket> Ws;  // a new one for every connection: a closed stream is not used again
  beast::flat_buffer Buffer;
  std::deque<std::string> Queue;
  bool Writing = false;
  TConnState State = csNew;
  asio::steady_timer Think;
  bool IsThinking = false;
  asio::steady_timer Backoff;
  std::chrono::milliseconds BackoffWait{0};  // the last wait before a try to come back
  std::minstd_rand ThinkRng;
};
