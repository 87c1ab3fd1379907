/*
 * Carries one client connection through name lookup, TCP connect, optional TLS handshake, and then
 * reads and writes. ResolveHost runs first and its result goes to Open, which needs to succeed
 * before Read or Write; one object serves one Open. The socket is non-blocking, so a call that
 * cannot go on returns ioWait and the caller sleeps in Wait before trying again. TLS may need to
 * write in order to read, and NeedWritable carries that need from the last TLS call to the next
 * Wait.
 */
#include "ByteStream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

constexpr size_t ReadBlockSize = 4096;
// TLS writes go out at most one record's worth at a time.
constexpr size_t TlsWriteChunk = 16384;

const char* const LateAnswer = "the server did not answer in time";

std::string ErrnoText(int e) {
  char buf[256];
  // The GNU strerror_r may return a constant text and leave buf untouched, so its result is what
  // gets copied.
  return std::string(strerror_r(e, buf, sizeof buf));
}

std::string OpenSslErrorText() {
  // Peeking leaves the entry in the thread's error queue, which is why the TLS calls clear the
  // queue before they start.
  const unsigned long e = ERR_peek_last_error();
  if (e == 0) return "";
  if (const char* reason = ERR_reason_error_string(e)) return reason;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

bool IsAddressLiteral(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

}  // namespace

uint64_t MonotonicMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int32_t MsUntil(uint64_t deadline) {
  const uint64_t now = MonotonicMs();
  // Comparing first keeps the unsigned subtraction from wrapping once the deadline has passed; the
  // cap keeps a distant deadline within int32_t.
  return now >= deadline ? 0 : static_cast<int32_t>(std::min<uint64_t>(deadline - now, INT32_MAX));
}

TResolved ResolveHost(const std::string& host, int32_t port) {
  TResolved r;
  in_addr literal{};
  // Set before the lookup, so that a failure message can still show an address that was given as a
  // literal.
  if (inet_pton(AF_INET, host.c_str(), &literal) == 1) r.Dotted = host;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  // EAI_SYSTEM means the real reason is in errno, which later calls could overwrite.
  const int savedErrno = errno;
  if (rc != 0 || found == nullptr) {
    r.Error = rc == EAI_SYSTEM ? ErrnoText(savedErrno) : gai_strerror(rc);
    if (found) freeaddrinfo(found);
    return r;
  }
  std::memcpy(&r.Addr, found->ai_addr, sizeof r.Addr);
  freeaddrinfo(found);
  char dotted[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &r.Addr.sin_addr, dotted, sizeof dotted);
  r.Dotted = dotted;
  r.Ok = true;
  return r;
}

TByteStream::TByteStream(std::string host, int32_t port, bool secure, int wakeFd)
    : Host(std::move(host)), Port(port), Secure(secure), WakeFd(wakeFd) {}

TByteStream::~TByteStream() {
  // SSL_set_fd leaves the descriptor's ownership here, so SSL_free does not close it and the
  // socket needs its own close.
  if (Ssl) SSL_free(Ssl);
  if (Sock >= 0) close(Sock);
}

std::string TByteStream::ConnectFailure(const std::string& address, const std::string& error) const {
  const std::string where = Host + ":" + std::to_string(Port) + " [" + address + "] (" + error + ")";
  if (!Secure) return "Cannot reach " + where;
  return "Cannot make a secure connection to " + where +
         ". A wss:// address needs a server that speaks TLS, which is normally port 443 (try wss://" +
         Host + "); the server's own port (8765 unless it was changed) is plain: leave the wss:// off for it.";
}

bool TByteStream::Open(const TResolved& where, int32_t timeoutMs,
                       const std::function<bool()>& givingUp, std::string& reason) {
  std::string error;
  // Each stage starts its own deadline: with a timeoutMs of 10000, a secure Open may take about 20
  // seconds.
  const bool ok = ConnectTcp(where, timeoutMs, givingUp, error) &&
                  (!Secure || StartTls(timeoutMs, givingUp, error));
  if (ok) return true;
  // Asked afresh, so givingUp has to stay true once it has turned true; otherwise the user gets a
  // sentence for a wait that was broken off.
  reason = givingUp() ? std::string() : ConnectFailure(where.Dotted, error);
  return false;
}

bool TByteStream::ConnectTcp(const TResolved& where, int32_t timeoutMs,
                             const std::function<bool()>& givingUp, std::string& error) {
  Sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (Sock < 0) {
    error = ErrnoText(errno);
    return false;
  }
  const int one = 1;
  setsockopt(Sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(Sock, reinterpret_cast<const sockaddr*>(&where.Addr), sizeof where.Addr) == 0) return true;
  if (errno != EINPROGRESS) {
    error = ErrnoText(errno);
    return false;
  }
  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeoutMs);
  for (;;) {
    // Wait also returns for a wake-up or a signal, so its return proves nothing about the socket.
    // The poll with timeout 0 below asks that separately.
    Wait(true, MsUntil(deadline));
    if (givingUp()) return false;
    pollfd p{Sock, POLLOUT, 0};
    if (poll(&p, 1, 0) == 1) {
      int soError = 0;
      socklen_t len = sizeof soError;
      // A failed connect makes the socket ready too; only SO_ERROR tells failure from success.
      if (getsockopt(Sock, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
      if (soError == 0) return true;
      error = ErrnoText(soError);
      return false;
    }
    // Checked after the socket, so a connection completed just at the deadline still counts.
    if (MsUntil(deadline) == 0) {
      error = ErrnoText(ETIMEDOUT);
      return false;
    }
  }
}

bool TByteStream::StartTls(int32_t timeoutMs, const std::function<bool()>& givingUp,
                           std::string& error) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) {
    error = OpenSslErrorText();
    if (error.empty()) error = "no TLS context";
    return false;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // With SSL_VERIFY_PEER, a certificate that fails verification ends the handshake with an error.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // The system's trusted authorities; SSL_CERT_FILE and SSL_CERT_DIR replace them.
  SSL_CTX_set_default_verify_paths(ctx);
  // A peer that drops TCP without a TLS close is an ordinary end of stream
  // here, as it is for plain connections.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Output is written from a buffer that may grow between two tries of the
  // same write, and a write may go out record by record.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  Ssl = SSL_new(ctx);
  SSL_CTX_free(ctx);  // the connection keeps its own reference
  if (!Ssl) {
    error = OpenSslErrorText();
    return false;
  }

  bool setUp;
  if (IsAddressLiteral(Host)) {
    // No server name indication for an address; the certificate must name it.
    setUp = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(Ssl), Host.c_str()) == 1;
  } else {
    // The first call tells the server which host is wanted, the second sets the name the
    // certificate must match.
    setUp = SSL_set_tlsext_host_name(Ssl, Host.c_str()) == 1 && SSL_set1_host(Ssl, Host.c_str()) == 1;
  }
  setUp = setUp && SSL_set_fd(Ssl, Sock) == 1;
  if (!setUp) {
    error = OpenSslErrorText();
    if (error.empty()) error = "bad host name";
    return false;
  }

  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeoutMs);
  for (;;) {
    ERR_clear_error();
    // SSL_ERROR_SYSCALL may come without errno being set; zeroing it keeps an older failure from
    // being reported as this one.
    errno = 0;
    const int rc = SSL_connect(Ssl);
    const int savedErrno = errno;
    if (rc == 1) break;
    const int e = SSL_get_error(Ssl, rc);
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
      // The verify result names the exact certificate problem, where the error queue would only
      // say that verification failed.
      const long verify = SSL_get_verify_result(Ssl);
      if (verify != X509_V_OK) {
        error = X509_verify_cert_error_string(verify);
      } else {
        error = OpenSslErrorText();
        if (error.empty() && e == SSL_ERROR_SYSCALL && savedErrno != 0) error = ErrnoText(savedErrno);
        if (error.empty()) error = "the server ended the connection during the TLS handshake";
      }
      return false;
    }
    if (MsUntil(deadline) == 0) {
      error = LateAnswer;
      return false;
    }
    Wait(e == SSL_ERROR_WANT_WRITE, MsUntil(deadline));
    if (givingUp()) return false;
  }
  const long verify = SSL_get_verify_result(Ssl);
  if (verify != X509_V_OK) {
    error = X509_verify_cert_error_string(verify);
    return false;
  }
  // X509_V_OK is also the result when no certificate was presented, so the check above does not
  // cover this case.
  if (SSL_get0_peer_certificate(Ssl) == nullptr) {
    error = "the server showed no certificate";
    return false;
  }
  return true;
}

// Turns a failed SSL_read or SSL_write into a TIo. It relies on the caller having cleared errno
// and the error queue just before the call, and saves errno before SSL_get_error can disturb it. A
// system-call failure with errno still 0 counts as the end of the stream.
TIo TByteStream::TlsResult(int rc, std::string& error) {
  const int savedErrno = errno;
  switch (SSL_get_error(Ssl, rc)) {
    case SSL_ERROR_WANT_READ:
      return ioWait;
    case SSL_ERROR_WANT_WRITE:
      NeedWritable = true;
      return ioWait;
    case SSL_ERROR_ZERO_RETURN:
      return ioEnd;
    case SSL_ERROR_SYSCALL:
      if (savedErrno == EAGAIN || savedErrno == EWOULDBLOCK || savedErrno == EINTR) return ioWait;
      if (savedErrno == 0) return ioEnd;
      error = ErrnoText(savedErrno);
      return ioError;
    default:
      error = OpenSslErrorText();
      if (error.empty()) error = "TLS failure";
      return ioError;
  }
}

TIo TByteStream::Read(std::string& into, std::string& error) {
  char buf[ReadBlockSize];
  if (Ssl) {
    // Reset before each TLS call, so that Wait does not keep polling for output that is no longer
    // needed; a socket with room would wake it at once.
    NeedWritable = false;
    ERR_clear_error();
    errno = 0;
    const int n = SSL_read(Ssl, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      return ioData;
    }
    return TlsResult(n, error);
  }
  const ssize_t n = recv(Sock, buf, sizeof buf, 0);
  if (n > 0) {
    into.append(buf, static_cast<size_t>(n));
    return ioData;
  }
  if (n == 0) return ioEnd;
  if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return ioWait;
  error = ErrnoText(errno);
  return ioError;
}

TIo TByteStream::Write(std::string_view data, size_t& written, std::string& error) {
  written = 0;
  // Nothing to write is a success with written at 0, and SSL_write is never given a zero length.
  if (data.empty()) return ioData;
  if (Ssl) {
    NeedWritable = false;
    ERR_clear_error();
    errno = 0;
    // 40000 bytes take at least three calls: 16384, 16384 and 7232. After ioWait the next try must
    // start with the same bytes; the buffer may have moved or grown, but not changed or shrunk.
    const int n = SSL_write(Ssl, data.data(), static_cast<int>(std::min(data.size(), TlsWriteChunk)));
    if (n > 0) {
      written = static_cast<size_t>(n);
      return ioData;
    }
    const TIo r = TlsResult(n, error);
    // For a writer the end of the stream is a failure, since its data can no longer go out.
    if (r == ioEnd) error = "the connection was closed";
    return r == ioEnd ? ioError : r;
  }
  // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
  // that would end the process.
  const ssize_t n = send(Sock, data.data(), data.size(), MSG_NOSIGNAL);
  if (n > 0) {
    written = static_cast<size_t>(n);
    return ioData;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return ioWait;
  error = n < 0 ? ErrnoText(errno) : "the connection was closed";
  return ioError;
}

void TByteStream::Wait(bool wantWrite, int32_t timeoutMs) {
  const short events = static_cast<short>(POLLIN | (wantWrite || NeedWritable ? POLLOUT : 0));
  pollfd waits[2] = {{Sock, events, 0}, {WakeFd, POLLIN, 0}};
  // A timeout and an interrupted poll look alike to the caller, who has to check its own deadline.
  if (poll(waits, 2, timeoutMs < 0 ? -1 : timeoutMs) <= 0) return;
  if (waits[1].revents & POLLIN) {
    uint64_t count;
    // Reading resets the event counter; left set, it would make every later poll return
    // immediately.
    if (read(WakeFd, &count, sizeof count) < 0) {
      // reset by an earlier read: nothing to do
    }
  }
}

// Wait polls the socket and cannot see these bytes, so they should be read before sleeping. After
// one 4096-byte Read from a 16384-byte record, 12288 bytes are still pending here.
bool TByteStream::HasBuffered() const { return Ssl && SSL_pending(Ssl) > 0; }
