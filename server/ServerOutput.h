// What the room logic asks of the transport: lines to a connection, and the
// end of a connection. The logic never touches a socket.
#pragma once

#include <cstdint>
#include <string>

#include "SharedLine.h"

using TConnId = uint64_t;

// WebSocket close codes the server uses.
enum TCloseCode : uint16_t {
  ccNormal = 1000,     // idle
  ccGoingAway = 1001,  // the server shuts down
  ccPolicy = 1008,     // a refused hello, too many connections, a control character
  ccTooBig = 1009,     // a message over the size limit
};

class TServerOutput {
public:
  virtual ~TServerOutput() = default;
  // Queues one protocol line for the connection (no line terminator).
  virtual void SendLine(TConnId id, const std::string& line) = 0;
  // The same, the line's bytes shared with its other recipients; an output
  // that cannot share them sends a copy.
  virtual void SendShared(TConnId id, const TSharedLine& line) { SendLine(id, std::string(line.Text())); }
  // Closes the connection with the code and reason once the lines queued
  // before have gone out. The logic forgets the connection at once; the
  // transport must not report it back through TGameServer::Closed.
  virtual void CloseConn(TConnId id, TCloseCode code, const std::string& reason) = 0;
};
