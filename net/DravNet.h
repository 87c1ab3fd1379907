// A line-oriented duplex connection to the game server, and the reading of
// the server address the user typed. The online client sees only this
// interface; the WebSocket link is its one real implementation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

enum TLinkState : int32_t { lsClosed, lsConnecting, lsOpen };

using TLineEvent = std::function<void(const std::string& line)>;
using TStateEvent = std::function<void()>;

class TNetLink {
public:
  virtual ~TNetLink() = default;

  // Drops any current connection (as Close), clears LastError, starts a new
  // attempt in the background and reads lsConnecting. Never blocks, fires
  // nothing.
  virtual void Connect(const std::string& host, int32_t port, const std::string& path,
                       bool secure) = 0;
  // One text line for the server; nothing unless lsOpen, and never an error
  // here (a failed write ends the connection, which Poll reports).
  virtual void Send(const std::string& line) = 0;
  // Drops the connection at once: lsClosed without an event, nothing of the
  // old connection is delivered afterwards, and nothing waits on the network.
  virtual void Close() = 0;
  // Called regularly on the main thread; the only place events fire.
  virtual void Poll() {}

  TLinkState State = lsClosed;  // as the main thread last saw it
  TLineEvent OnLine;
  TStateEvent OnState;
  std::string LastError;  // why the last connection failed or ended; "" if unknown
};

struct TServerAddress {
  bool Ok = false;
  std::string Host;
  int32_t Port = 8765;
  std::string Path = "/ws";
  bool Secure = false;
};

// "host", "host:port", optionally after ws://, wss://, http:// or https://;
// a typed path is ignored. Ok is false for a bad port, or a host that is not
// a host name or IPv4 address (letters, digits, ".", "-" and "_" only).
TServerAddress ParseServerAddress(const std::string& text);
