// The WebSocket link: protocol lines travel as WebSocket text messages over
// plain TCP (ws://) or TLS (wss://). Each connection attempt runs on its own
// background thread, which connects, upgrades, reads and parses frames,
// queues the received texts and writes what the main thread handed it; the
// main thread collects the texts in Poll and never waits on the network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ByteStream.h"
#include "DravNet.h"
#include "DravProtocol.h"
#include "WsProtocol.h"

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
  // Hands the line to the connection's thread and returns at once; a server
  // that stops taking data ends the connection after Timeouts.SendMs.
  void Send(const std::string& line) override;
  void Close() override;
  // Hands over at most MaxLinesPerPoll lines (and about MaxBytesPerPoll
  // bytes) per call, so that one call never stalls a frame; the rest waits
  // for the next. An end of the connection is reported once every line that
  // came before it has been handed over.
  void Poll() override;

  // Bytes of text received and not yet handed over by Poll, with a fixed
  // overhead per line (what the link holds for the main thread).
  size_t UnreadBytes() const;
  // Bytes of frames handed over by Send and not yet taken by the connection's
  // thread, which takes more only once its last batch is out.
  size_t UnsentBytes() const;

  // While open, the text line "ping" goes out when more than this many
  // milliseconds have passed since Connect or the previous one.
  static constexpr uint64_t KeepAliveMs = ClientKeepAliveMs;
  static constexpr size_t MaxLinesPerPoll = 512;
  static constexpr size_t MaxBytesPerPoll = 256 * 1024;
  // Past this much unread text the connection ends: a server flooding us.
  static constexpr size_t MaxUnreadBytes = 4 * 1024 * 1024;
  // Past this much output the server has not taken the connection ends.
  static constexpr size_t MaxUnsentBytes = 1024 * 1024;

  // Limits for the next Connect.
  TLinkTimeouts Timeouts;
  // Monotonic milliseconds for the keep-alive and the silence rule;
  // replaceable so that a test need not wait for the real intervals.
  std::function<uint64_t()> Clock;

private:
  std::shared_ptr<TWsThread> Current;                // the connection in use
  std::vector<std::shared_ptr<TWsThread>> Retired;   // told to stop, not yet joined
  uint64_t LastPing = 0;
  uint64_t LastHeard = 0;       // Clock() when bytes were last seen arriving
  uint64_t HeardCount = 0;      // the thread's received-byte count at that time
};
