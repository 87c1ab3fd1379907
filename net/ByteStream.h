// The bytes of one connection to the server, over plain TCP or TLS, without
// ever blocking: each call does what can be done now, and Wait sleeps until
// there may be more to do, the owner signals its wake-up descriptor, or time
// runs out. Failures to connect come back as the sentences the user reads.
#pragma once

#include <netinet/in.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "DravProtocol.h"

// Time limits of one connection. The defaults are the program's; tests
// shorten them.
struct TLinkTimeouts {
  int32_t ConnectMs = 10000;            // the TCP connection, and then the TLS handshake
  int32_t HandshakeMs = 10000;          // the server's answer to the WebSocket upgrade
  int32_t SendMs = 10000;               // output that the server does not take
  int32_t SilenceMs = ClientSilenceMs;  // an open link over which nothing arrives
};

enum TIo : int32_t { ioData, ioWait, ioEnd, ioError };

// The monotonic clock in milliseconds, and what is left of it until a
// deadline on it (0 once it has passed).
uint64_t MonotonicMs();
int32_t MsUntil(uint64_t deadline);

// The host's IPv4 address. Blocks in the system's resolver, which nothing
// can interrupt. Dotted is the address for messages ("?" when unknown).
struct TResolved {
  bool Ok = false;
  sockaddr_in Addr{};
  std::string Dotted = "?";
  std::string Error;
};
TResolved ResolveHost(const std::string& host, int32_t port);

class TByteStream {
public:
  // wakeFd: an event descriptor that Wait also watches, so that the owner can
  // end any wait at once. It stays the owner's.
  TByteStream(std::string host, int32_t port, bool secure, int wakeFd);
  ~TByteStream();
  TByteStream(const TByteStream&) = delete;
  TByteStream& operator=(const TByteStream&) = delete;

  // Connects to the resolved address and, with TLS, completes the handshake
  // and checks the server's certificate, each within timeoutMs. False with
  // the reason for the user, or with an empty reason when givingUp() turned
  // true while it waited.
  bool Open(const TResolved& where, int32_t timeoutMs, const std::function<bool()>& givingUp,
            std::string& reason);

  // Appends what has arrived (up to one block) to into.
  TIo Read(std::string& into, std::string& error);
  // Writes what the connection takes now of data; written says how much.
  TIo Write(std::string_view data, size_t& written, std::string& error);
  // Sleeps until a Read or (with wantWrite) a Write may get further, the
  // wake-up descriptor is signalled (it is then reset), or timeoutMs passes
  // (no limit when negative).
  void Wait(bool wantWrite, int32_t timeoutMs);
  // Bytes decrypted already, which Read returns without anything arriving.
  bool HasBuffered() const;

  // The sentence for a connection that could not be made.
  std::string ConnectFailure(const std::string& address, const std::string& error) const;

private:
  bool ConnectTcp(const TResolved& where, int32_t timeoutMs, const std::function<bool()>& givingUp,
                  std::string& error);
  bool StartTls(int32_t timeoutMs, const std::function<bool()>& givingUp, std::string& error);
  TIo TlsResult(int rc, std::string& error);

  const std::string Host;
  const int32_t Port;
  const bool Secure;
  const int WakeFd;
  int Sock = -1;
  SSL* Ssl = nullptr;
  bool NeedWritable = false;  // TLS must write before it can go on
};
