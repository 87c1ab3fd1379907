// A WebSocket client for the server tests, written from the frames up on a
// raw socket, so that a test sees exactly what the server sends, close codes
// included, and can send what no proper client would.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "ServerProcess.h"
#include "WsProtocol.h"

namespace srvtest {

class TWsPeer {
public:
  ~TWsPeer() {
    if (Fd >= 0) close(Fd);
  }

  // Connects (from the loopback address source, if given) and upgrades.
  bool Open(int32_t port, int receiveBuffer = 0, const char* source = nullptr) {
    return Request(port, source, receiveBuffer) && Upgraded();
  }

  // Connects and sends the upgrade request, with these header lines
  // ("Name: value\r\n" each) in it.
  bool Request(int32_t port, const char* source = nullptr, int receiveBuffer = 0, std::string_view headers = {}) {
    Fd = ConnectLoopback(port, source, receiveBuffer);
    Key = WsNewKey();
    std::string request = WsUpgradeRequest("127.0.0.1", port, "/ws", false, Key);
    request.insert(request.size() - 2, headers);
    return Fd >= 0 && SendAll(Fd, request, SteadyClock::now() + Patience);
  }

  // Whether the server answers the request with the upgrade; its answer's
  // header is kept in Head.
  bool Upgraded() {
    const auto deadline = SteadyClock::now() + Patience;
    while (In.find("\r\n\r\n") == std::string::npos)
      if (!Receive(deadline)) return false;
    const size_t end = In.find("\r\n\r\n") + 4;
    Head = In.substr(0, end);
    In.erase(0, end);
    return WsUpgradeAccepted(Head, Key);
  }

  bool Send(int32_t opcode, std::string_view payload) {
    return SendAll(Fd, WsClientFrame(opcode, payload), SteadyClock::now() + Patience);
  }
  bool SendRaw(std::string_view bytes) { return SendAll(Fd, bytes, SteadyClock::now() + Patience); }
  bool Say(std::string_view line) { return Send(woText, line); }

  // The next frame; opcode -1 when the connection ended first.
  std::pair<int32_t, std::string> NextFrame() {
    const auto deadline = SteadyClock::now() + Patience;
    for (;;) {
      int32_t opcode = 0;
      std::string_view payload;
      size_t used = 0;
      const TWsCut cut = WsCutFrame(In, opcode, payload, used);
      if (cut == wcFrame) {
        std::pair<int32_t, std::string> frame{opcode, std::string(payload)};
        In.erase(0, used);
        return frame;
      }
      if (cut != wcNeedMore) return {-2, "malformed frame from the server"};
      if (!Receive(deadline)) return {-1, ""};
    }
  }

  // "text:LINE", "close:CODE" or "end" (no close frame); pings are skipped.
  std::string NextEvent() {
    for (;;) {
      const auto [opcode, payload] = NextFrame();
      if (opcode == woPing) continue;
      if (opcode == woText) return "text:" + payload;
      if (opcode == woClose && payload.size() >= 2)
        return "close:" + std::to_string(static_cast<uint8_t>(payload[0]) << 8 | static_cast<uint8_t>(payload[1]));
      return opcode < 0 ? "end" : "opcode:" + std::to_string(opcode);
    }
  }

  int Fd = -1;
  std::string In;
  std::string Key;
  std::string Head;

private:
  bool Receive(SteadyClock::time_point deadline) {
    if (!WaitFor(Fd, POLLIN, deadline)) return false;
    char buf[4096];
    const ssize_t n = recv(Fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    In.append(buf, static_cast<size_t>(n));
    return true;
  }
};

}  // namespace srvtest
