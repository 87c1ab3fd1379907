// The WebSocket link: protocol lines travel as WebSocket text messages over
// plain TCP (ws://) or TLS (wss://). Each connection attempt runs on its own
// background thread, which connects, upgrades, reads and parses frames and
// queues the received texts; the main thread collects them in Poll and writes
// its frames itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DravNet.h"

class TWsThread;

class TWsLink : public TNetLink {
public:
  // Also makes the process ignore SIGPIPE, so that writing to a connection the
  // server has dropped fails with an error instead of ending the program.
  TWsLink();
  // Closes, then waits for the retired threads, each of which ends promptly
  // once told to (a thread still inside the name resolver, which cannot be
  // interrupted, is left to end on its own; it owns no socket yet).
  ~TWsLink() override;
  TWsLink(const TWsLink&) = delete;
  TWsLink& operator=(const TWsLink&) = delete;

  void Connect(const std::string& host, int32_t port, const std::string& path,
               bool secure) override;
  void Send(const std::string& line) override;
  void Close() override;
  void Poll() override;

  // While open, the text line "ping" goes out when more than this many
  // milliseconds have passed since Connect or the previous one.
  static constexpr uint64_t KeepAliveMs = 25000;

  // Monotonic milliseconds for the keep-alive; replaceable so that a test
  // need not wait for the real interval.
  std::function<uint64_t()> Clock;

private:
  std::shared_ptr<TWsThread> Current;                // the connection in use
  std::vector<std::shared_ptr<TWsThread>> Retired;   // told to stop, not yet joined
  uint64_t LastPing = 0;
};

// Wire helpers of the link, public so that they can be checked on their own.

// Sec-WebSocket-Accept the server must answer for our Sec-WebSocket-Key.
std::string WsAcceptKey(std::string_view key);

// The opening request, sent as one write. The Host header leaves the port out
// only when it is the scheme's default (80 plain, 443 with TLS).
std::string WsUpgradeRequest(const std::string& host, int32_t port, const std::string& path,
                             bool secure, std::string_view key);

enum TWsCut : int32_t { wcNeedMore, wcFrame, wcMasked, wcTooLong };

// Looks at the front of the bytes received from the server. On wcFrame,
// opcode and payload (a view into data) describe the first frame and used is
// its size in bytes. A server must not mask its frames (wcMasked), and only
// the 7- and 16-bit length forms are accepted (wcTooLong for the 64-bit one).
TWsCut WsCutFrame(std::string_view data, int32_t& opcode, std::string_view& payload,
                  size_t& used);
