// Peers and helpers for the WebSocket link's tests: an event recorder, polling
// with a deadline, server-side frames, and a scripted TCP peer driven from the
// test's own thread that sends exactly the bytes a test gives it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "DravNet.h"
#include "WsLink.h"

namespace wstest {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// The longest any wait for the other side may take before the test fails.
constexpr auto Patience = 15s;

inline const std::string NetDir = VASKEL_NET_TEST_DIR;

// ---------------------------------------------------------------------------
// Events as the link fires them: "open", "closed:" + LastError, "line:" + text.

struct TRecorder {
  explicit TRecorder(TNetLink& link) : Link(link) {
    link.OnLine = [this](const std::string& line) { Events.push_back("line:" + line); };
    link.OnState = [this] { Events.push_back(StateText()); };
  }
  std::string StateText() const {
    switch (Link.State) {
      case lsOpen: return "open";
      case lsClosed: return "closed:" + Link.LastError;
      default: return "connecting";
    }
  }
  TNetLink& Link;
  std::vector<std::string> Events;
};

// Polls as the program's timer does until done() holds; false if it never did.
inline bool PollUntil(TNetLink& link, const std::function<bool()>& done) {
  const auto deadline = SteadyClock::now() + Patience;
  for (;;) {
    link.Poll();
    if (done()) return true;
    if (SteadyClock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
}

inline bool PollForEvents(TRecorder& rec, size_t count) {
  return PollUntil(rec.Link, [&] { return rec.Events.size() >= count; });
}

// A few more polls that must not produce anything.
inline void PollIdle(TNetLink& link) {
  for (int i = 0; i < 3; ++i) link.Poll();
}

// ---------------------------------------------------------------------------
// Server-side frames, written the way a server may write them.

inline std::string Frame(uint8_t b0, std::string_view payload) {
  std::string f(1, static_cast<char>(b0));
  if (payload.size() < 126) {
    f += static_cast<char>(payload.size());
  } else {
    f += static_cast<char>(126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xFF);
  }
  f += payload;
  return f;
}

inline std::string Text(std::string_view s) { return Frame(0x81, s); }
inline std::string Ping(std::string_view s) { return Frame(0x89, s); }
inline std::string CloseFrame() { return Frame(0x88, std::string("\x03\xE8", 2)); }

inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

inline std::string Pattern(size_t n) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// A frame as the client wrote it, unmasked.
struct TClientFrame {
  bool Ok = false;
  uint8_t B0 = 0;
  std::string LengthBytes;  // byte 1 (mask bit and length) and any extended length
  std::string Mask;
  std::string Payload;
};

// Bytes that have reached the link's socket to the given server port and
// that the link has not read yet; -1 while it has no such socket.
inline long UnreadAtLink(int32_t serverPort) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET ||
        ntohs(peer.sin_port) != serverPort)
      continue;
    int unread = 0;
    if (ioctl(fd, FIONREAD, &unread) == 0) return unread;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// A TCP peer driven from the test's own thread: it accepts the link's
// connection, reads its upgrade request, then writes exactly what the test
// gives it and reads the client's frames. With UseTls it speaks TLS through
// memory buffers, so that a test can also cut the encrypted records.

class TScriptServer {
public:
  TScriptServer() {
    Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(Listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(Listener, 4) != 0 ||
        getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    Port = ntohs(a.sin_port);
  }
  ~TScriptServer() {
    DropPeer();
    close(Listener);
    if (Ctx) SSL_CTX_free(Ctx);
  }
  TScriptServer(const TScriptServer&) = delete;
  TScriptServer& operator=(const TScriptServer&) = delete;

  int32_t Port = 0;
  std::string Key;  // Sec-WebSocket-Key of the last request

  // Connections accepted from now on take in at most about this many bytes
  // that the test has not read (a peer that stops reading fills up soon).
  void SetReceiveBuffer(int bytes) { setsockopt(Listener, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

  // Accepts the next connection and reads its request through the blank line.
  std::string Accept() {
    if (!AcceptOnly()) return "";
    if (Ctx && !Handshake()) {
      ADD_FAILURE() << "TLS handshake with the link failed";
      return "";
    }
    std::string request;
    char c;
    while (request.find("\r\n\r\n") == std::string::npos && ReadExact(&c, 1)) request += c;
    const std::string name = "Sec-WebSocket-Key: ";
    const size_t at = request.find(name);
    Key = at == std::string::npos ? "" : request.substr(at + name.size(), request.find("\r\n", at) - at - name.size());
    return request;
  }

  // Accepts the next connection and reads nothing.
  bool AcceptOnly() {
    DropPeer();
    if (!WaitReadable(Listener)) {
      ADD_FAILURE() << "the link never connected";
      return false;
    }
    Peer = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
    return Peer >= 0;
  }

  std::string Accepting(const std::string& extraHeaders = "") const {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " + WsAcceptKey(Key) + "\r\n" + extraHeaders + "\r\n";
  }

  void UseTls(const std::string& cert, const std::string& key) {
    Ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_num_tickets(Ctx, 0);
    if (SSL_CTX_use_certificate_chain_file(Ctx, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(Ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
      ADD_FAILURE() << "cannot load " << cert;
  }

  // The TLS records that carry bytes, not yet sent.
  std::string Seal(std::string_view bytes) {
    SSL_write(Ssl, bytes.data(), static_cast<int>(bytes.size()));
    return TakeTlsOutput();
  }

  void Write(std::string_view bytes) { WriteRaw(Ssl ? Seal(bytes) : std::string(bytes)); }

  void WriteRaw(std::string_view bytes) {
    if (!TryWrite(bytes)) ADD_FAILURE() << "write to the link failed";
  }

  // False once the link has dropped the connection (for floods that run
  // until it does).
  bool TryWrite(std::string_view bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t n = send(Peer, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  TClientFrame ReadFrame() {
    TClientFrame f;
    uint8_t head[2];
    if (!ReadExact(head, 2)) return f;
    f.B0 = head[0];
    f.LengthBytes.assign(1, static_cast<char>(head[1]));
    uint64_t length = head[1] & 0x7F;
    const size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (extra > 0) {
      std::string ext(extra, '\0');
      if (!ReadExact(ext.data(), extra)) return f;
      f.LengthBytes += ext;
      length = 0;
      for (char c : ext) length = length << 8 | static_cast<uint8_t>(c);
    }
    if (head[1] & 0x80) {
      f.Mask.assign(4, '\0');
      if (!ReadExact(f.Mask.data(), 4)) return f;
    }
    f.Payload.assign(length, '\0');
    if (!ReadExact(f.Payload.data(), length)) return f;
    for (size_t i = 0; i < length && !f.Mask.empty(); ++i) f.Payload[i] ^= f.Mask[i % 4];
    f.Ok = true;
    return f;
  }

  // True once the link has dropped the connection; whatever it sent before
  // that lands in *unread.
  bool WaitEof(std::string* unread = nullptr) {
    char buf[4096];
    for (;;) {
      if (!WaitReadable(Peer)) return false;
      const ssize_t n = recv(Peer, buf, sizeof buf, 0);
      if (n <= 0) return true;
      if (unread) unread->append(buf, static_cast<size_t>(n));
    }
  }

  // Waits until the link's background thread has taken in everything sent
  // to it: first until the link's side has acknowledged all of it (a write
  // to loopback may still be on its way when send returns), then until none
  // of it is left unread there.
  bool WaitLinkHasRead() {
    const auto deadline = SteadyClock::now() + Patience;
    int unsent = 0;
    while (ioctl(Peer, TIOCOUTQ, &unsent) == 0 && unsent > 0) {
      if (SteadyClock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    while (UnreadAtLink(Port) != 0) {
      if (SteadyClock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  void EndStream() { shutdown(Peer, SHUT_WR); }

  void Reset() {
    const linger abort{1, 0};
    setsockopt(Peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    DropPeer();
  }

  void DropPeer() {
    if (Ssl) SSL_free(Ssl);
    Ssl = nullptr;
    if (Peer >= 0) close(Peer);
    Peer = -1;
  }

private:
  static bool WaitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(std::chrono::milliseconds(Patience).count())) > 0;
  }

  bool Handshake() {
    Ssl = SSL_new(Ctx);
    SSL_set_bio(Ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_accept_state(Ssl);
    for (;;) {
      const int r = SSL_do_handshake(Ssl);
      WriteRaw(TakeTlsOutput());
      if (r == 1) return true;
      if (SSL_get_error(Ssl, r) != SSL_ERROR_WANT_READ || !FeedTls()) return false;
    }
  }

  std::string TakeTlsOutput() {
    std::string out;
    char buf[4096];
    int n;
    while ((n = BIO_read(SSL_get_wbio(Ssl), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

  bool FeedTls() {
    char buf[4096];
    if (!WaitReadable(Peer)) return false;
    const ssize_t n = recv(Peer, buf, sizeof buf, 0);
    return n > 0 && BIO_write(SSL_get_rbio(Ssl), buf, static_cast<int>(n)) == n;
  }

  bool ReadExact(void* into, size_t n) {
    auto* p = static_cast<char*>(into);
    while (Ssl && n > 0) {
      const int r = SSL_read(Ssl, p, static_cast<int>(n));
      if (r > 0) {
        p += r;
        n -= static_cast<size_t>(r);
      } else if (SSL_get_error(Ssl, r) != SSL_ERROR_WANT_READ || !FeedTls()) {
        return false;
      }
    }
    while (n > 0) {
      if (!WaitReadable(Peer)) return false;
      const ssize_t r = recv(Peer, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }

  int Listener = -1;
  int Peer = -1;
  SSL_CTX* Ctx = nullptr;
  SSL* Ssl = nullptr;
};

// Connects to the scripted peer and completes the upgrade; the recorded
// events start empty afterwards.
inline void OpenScripted(TWsLink& link, TScriptServer& srv, TRecorder& rec) {
  link.Connect("127.0.0.1", srv.Port, "/ws", false);
  srv.Accept();
  srv.Write(srv.Accepting());
  ASSERT_TRUE(PollUntil(link, [&] { return link.State != lsConnecting; }));
  ASSERT_EQ(rec.Events, std::vector<std::string>{"open"});
  rec.Events.clear();
}

// Writes a ping after the given bytes and waits for its pong: the link has
// then read everything written before it.
inline void WriteAndSync(TScriptServer& srv, std::string_view bytes) {
  srv.Write(std::string(bytes) + Ping("sync"));
  const TClientFrame pong = srv.ReadFrame();
  ASSERT_TRUE(pong.Ok);
  ASSERT_EQ(pong.B0, 0x8A);
  ASSERT_EQ(pong.Payload, "sync");
}

inline int32_t UnusedPort() {
  TScriptServer probe;
  return probe.Port;  // closed again when probe goes
}

// The reason given when a wss:// connection cannot be made.
inline std::string SecureFailure(const std::string& host, int32_t port, const std::string& error) {
  return "Cannot make a secure connection to " + host + ":" + std::to_string(port) + " [127.0.0.1] (" + error +
         "). A wss:// address needs a server that speaks TLS, which is normally port 443 (try wss://" + host +
         "); the server's own port (8765 unless it was changed) is plain: leave the wss:// off for it.";
}

inline size_t EntriesIn(const char* dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

}  // namespace wstest
