// The game server's network side: HTTP and WebSocket over TCP, or over TLS
// only when the settings name a certificate, on one thread. It accepts
// connections, answers /healthz, upgrades /ws to WebSocket, hands
// each text message to the room logic and writes the logic's lines back. It
// holds all of Asio and Beast, so that nothing else has to compile them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ServerSettings.h"

class TRoomKeeper;

class TWsServer {
public:
  using TLog = std::function<void(const std::string&)>;

  // log: one line per connection event the logic does not see itself (why a
  // connection ended, a refused HTTP request), never a message's contents.
  // store: where rooms are kept (none: nothing is kept).
  TWsServer(const TServerSettings& settings, TLog log, TRoomKeeper* store = nullptr);
  ~TWsServer();
  TWsServer(const TWsServer&) = delete;
  TWsServer& operator=(const TWsServer&) = delete;

  // Loads the TLS certificate and key when the settings name them, then
  // binds the listen address; false, with the reason in error (a sentence
  // that names the file, never what is in it), when it cannot.
  bool Listen(std::string& error);
  // The port actually bound (the system's choice for port 0).
  int32_t Port() const;
  // Serves until SIGTERM or SIGINT, then closes every connection as going
  // away and returns once they are closed, or after a short grace period.
  void Run();

private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};
