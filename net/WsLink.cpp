#include "WsLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

namespace {

constexpr int ConnectTimeoutMs = 10000;
// With TLS one connection must not be read and written at the same time, so
// the reader holds the write lock around each read; this bounds how long a
// read blocks on a record that has only partly arrived, and so how long a
// write from the main thread can wait for the lock.
constexpr int TlsReadTimeoutMs = 40;
// A peer that stops reading must not freeze the main thread for ever in a
// write: a write that cannot progress for this long ends the connection.
constexpr int SendTimeoutMs = 10000;
constexpr size_t ReadBlockSize = 4096;
constexpr size_t MaxResponseHeader = 8192;

constexpr char WsGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

uint64_t MonotonicMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void FillRandom(uint8_t* p, size_t n) {
  if (RAND_bytes(p, static_cast<int>(n)) == 1) return;
  size_t got = 0;
  while (got < n) {
    const ssize_t r = getrandom(p + got, n - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r < 0 && errno != EINTR) {
      break;
    }
  }
  if (got == n) return;
  std::random_device rd;  // last resort; both sources above failing is not expected
  for (; got < n; ++got) p[got] = static_cast<uint8_t>(rd());
}

std::string Base64(const uint8_t* data, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data,
                                  static_cast<int>(n));
  out.resize(len > 0 ? static_cast<size_t>(len) : 0);
  return out;
}

std::string ErrnoText(int e) {
  char buf[256];
  return std::string(strerror_r(e, buf, sizeof buf));
}

std::string OpenSslErrorText() {
  const unsigned long e = ERR_peek_last_error();
  if (e == 0) return "";
  if (const char* reason = ERR_reason_error_string(e)) return reason;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y)) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The status line must announce the switch, and the headers must show that
// the peer really speaks WebSocket to us: an "Upgrade: websocket" header and
// the accept value that belongs to our key (every copy of it, if repeated).
bool UpgradeAccepted(std::string_view head, std::string_view key) {
  if (head.substr(0, 12) != "HTTP/1.1 101") return false;
  const std::string expected = WsAcceptKey(key);
  bool upgrade = false, acceptSeen = false, acceptOk = true;
  size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    pos += 2;
    const size_t end = head.find("\r\n", pos);
    const std::string_view line = head.substr(pos, end == std::string_view::npos ? head.npos : end - pos);
    pos = end;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (EqualNoCase(name, "Upgrade")) {
      upgrade = upgrade || EqualNoCase(value, "websocket");
    } else if (EqualNoCase(name, "Sec-WebSocket-Accept")) {
      acceptSeen = true;
      acceptOk = acceptOk && value == expected;
    }
  }
  return upgrade && acceptSeen && acceptOk;
}

// Client frames: FIN set, never fragmented, always masked with a fresh key.
std::string BuildClientFrame(int32_t opcode, std::string_view payload) {
  std::string frame;
  frame.reserve(payload.size() + 14);
  frame.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
  const uint64_t n = payload.size();
  if (n < 126) {
    frame.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xFFFF) {
    frame.push_back(static_cast<char>(0xFE));
    frame.push_back(static_cast<char>(n >> 8));
    frame.push_back(static_cast<char>(n & 0xFF));
  } else {
    frame.push_back(static_cast<char>(0xFF));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  uint8_t mask[4];
  FillRandom(mask, sizeof mask);
  frame.append(reinterpret_cast<const char*>(mask), sizeof mask);
  const size_t start = frame.size();
  frame.append(payload);
  for (size_t i = 0; i < payload.size(); ++i) frame[start + i] = static_cast<char>(frame[start + i] ^ mask[i % 4]);
  return frame;
}

enum TIo { ioData, ioRetry, ioEnd, ioError };

}  // namespace

std::string WsAcceptKey(std::string_view key) {
  std::string input(key);
  input += WsGuid;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  if (EVP_Digest(input.data(), input.size(), md, &mdLen, EVP_sha1(), nullptr) != 1) return "";
  return Base64(md, mdLen);
}

std::string WsUpgradeRequest(const std::string& host, int32_t port, const std::string& path,
                             bool secure, std::string_view key) {
  const bool defaultPort = secure ? port == 443 : port == 80;
  const std::string hostHeader = defaultPort ? host : host + ":" + std::to_string(port);
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: " + hostHeader + "\r\n";
  req += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
  req += key;
  req += "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  return req;
}

TWsCut WsCutFrame(std::string_view data, int32_t& opcode, std::string_view& payload,
                  size_t& used) {
  if (data.size() < 2) return wcNeedMore;
  const auto b0 = static_cast<uint8_t>(data[0]);
  const auto b1 = static_cast<uint8_t>(data[1]);
  if (b1 & 0x80) return wcMasked;
  size_t length = b1 & 0x7F;
  size_t header = 2;
  if (length == 127) return wcTooLong;
  if (length == 126) {
    if (data.size() < 4) return wcNeedMore;
    length = static_cast<size_t>(static_cast<uint8_t>(data[2])) << 8 | static_cast<uint8_t>(data[3]);
    header = 4;
  }
  if (data.size() - header < length) return wcNeedMore;
  opcode = b0 & 0x0F;  // FIN and the reserved bits are not looked at
  payload = data.substr(header, length);
  used = header + length;
  return wcFrame;
}

// One connection attempt and, if it succeeds, the life of that connection.
// Shared between the link and the thread itself, so that a thread the link
// has to leave behind can still finish safely on its own.
class TWsThread {
public:
  TWsThread(std::string host, int32_t port, std::string path, bool secure)
      : Host(std::move(host)), Path(std::move(path)), Port(port), Secure(secure) {
    WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~TWsThread() {
    CloseSocket();
    if (WakeFd >= 0) close(WakeFd);
  }
  TWsThread(const TWsThread&) = delete;
  TWsThread& operator=(const TWsThread&) = delete;

  void Start(const std::shared_ptr<TWsThread>& self) {
    try {
      Thread = std::thread([self] {
        self->Execute();
        self->Finished = true;
      });
    } catch (const std::system_error& e) {
      SetLinkState(lsClosed, std::string("The connection failed (") + e.what() + ")");
      Finished = true;
    }
  }

  // Main thread: everything received so far, and the thread-side state.
  void TakeInbox(std::vector<std::string>& lines, TLinkState& state, std::string& reason,
                 bool& opened) {
    std::lock_guard<std::mutex> lock(InboxLock);
    for (std::string& s : Inbox) lines.push_back(std::move(s));
    Inbox.clear();
    state = ThreadState;
    reason = Reason;
    opened = Opened;
  }

  void SendText(std::string_view s) { SendFrame(1, s); }

  // Either thread. Wakes whatever the background thread is blocked in: the
  // connect wait and the read waits watch WakeFd, and shutting the socket
  // down ends a blocked read or write.
  void RequestClose() {
    Closing = true;
    {
      std::lock_guard<std::mutex> lock(FdLock);
      if (Sock >= 0) shutdown(Sock, SHUT_RDWR);
    }
    if (WakeFd >= 0) {
      const uint64_t one = 1;
      if (write(WakeFd, &one, sizeof one) < 0) {
        // the counter can only be full if it was signalled already
      }
    }
  }

  std::thread Thread;
  std::atomic<bool> Finished{false};
  std::atomic<bool> Resolving{false};

private:
  void Execute();
  bool OpenConnection(std::string& reason);
  bool StartTls(const std::string& address, std::string& reason);
  bool RunSession(std::string& error);
  void ParseFrames();
  void SendFrame(int32_t opcode, std::string_view payload);
  bool WriteAll(std::string_view data, std::string& error);
  bool WaitReadable();
  TIo ReadBlock(std::string& into, std::string& error);
  void CloseSocket();
  std::string ConnectFailure(const std::string& address, const std::string& error) const;

  void SetLinkState(TLinkState state, const std::string& reason) {
    std::lock_guard<std::mutex> lock(InboxLock);
    if (ThreadState != lsClosed) ThreadState = state;  // a thread never reopens
    if (ThreadState == lsOpen) Opened = true;
    if (!reason.empty()) Reason = reason;
  }

  const std::string Host;
  const std::string Path;
  const int32_t Port;
  const bool Secure;

  std::mutex InboxLock;  // Inbox, ThreadState, Reason, Opened
  std::vector<std::string> Inbox;
  TLinkState ThreadState = lsConnecting;
  std::string Reason;
  bool Opened = false;

  // Every write to the connection, and with TLS every read. Also guards
  // CanWrite and the lifetime of Ssl.
  std::mutex SendLock;
  bool CanWrite = false;
  SSL* Ssl = nullptr;

  // The socket is closed only by this thread; FdLock lets RequestClose shut
  // it down without racing that close.
  std::mutex FdLock;
  int Sock = -1;
  int WakeFd = -1;

  std::atomic<bool> Closing{false};
  std::string RecvBuffer;  // background thread only
};

std::string TWsThread::ConnectFailure(const std::string& address, const std::string& error) const {
  const std::string where = Host + ":" + std::to_string(Port) + " [" + address + "] (" + error + ")";
  if (!Secure) return "Cannot reach " + where;
  return "Cannot make a secure connection to " + where +
         ". A wss:// address needs a server that speaks TLS, which is normally port 443 (try wss://" +
         Host + "); the server's own port (8765 unless it was changed) is plain: leave the wss:// off for it.";
}

void TWsThread::Execute() {
  std::string reason;
  if (!OpenConnection(reason)) {
    SetLinkState(lsClosed, Closing ? std::string() : reason);
    CloseSocket();
    return;
  }
  if (Closing) {  // closed while connecting
    SetLinkState(lsClosed, "");
    CloseSocket();
    return;
  }
  std::string error;
  if (!RunSession(error) && !Closing) SetLinkState(lsClosed, "The connection failed (" + error + ")");
  SetLinkState(lsClosed, "");
  CloseSocket();
}

bool TWsThread::OpenConnection(std::string& reason) {
  std::string address = "?";
  in_addr literal{};
  if (inet_pton(AF_INET, Host.c_str(), &literal) == 1) address = Host;

  // The resolver cannot be interrupted; the link's destructor leaves a thread
  // it finds in here to end by itself. Resolving is raised before Closing is
  // looked at, and Close sets Closing before it looks at Resolving, so one of
  // the two always sees the other.
  Resolving = true;
  if (Closing) {
    Resolving = false;
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(Host.c_str(), std::to_string(Port).c_str(), &hints, &found);
  const int resolveErrno = errno;
  Resolving = false;
  if (rc != 0 || found == nullptr) {
    reason = ConnectFailure(address, rc == EAI_SYSTEM ? ErrnoText(resolveErrno) : gai_strerror(rc));
    if (found) freeaddrinfo(found);
    return false;
  }
  sockaddr_in target{};
  std::memcpy(&target, found->ai_addr, sizeof target);
  freeaddrinfo(found);
  char dotted[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &target.sin_addr, dotted, sizeof dotted);
  address = dotted;

  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    reason = ConnectFailure(address, ErrnoText(errno));
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(FdLock);
    if (Closing) {
      close(fd);
      return false;
    }
    Sock = fd;
  }

  int error = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) error = errno;
  if (error == EINPROGRESS) {
    pollfd waits[2] = {{fd, POLLOUT, 0}, {WakeFd, POLLIN, 0}};
    const uint64_t deadline = MonotonicMs() + ConnectTimeoutMs;
    error = ETIMEDOUT;
    for (;;) {
      const uint64_t now = MonotonicMs();
      if (now >= deadline) break;
      const int r = poll(waits, 2, static_cast<int>(deadline - now));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      if (Closing) return false;
      if (waits[0].revents != 0) {
        socklen_t len = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
        break;
      }
    }
  }
  if (error != 0) {
    reason = ConnectFailure(address, ErrnoText(error));
    return false;
  }
  // Blocking from here on: reads are woken by WakeFd and the shutdown in
  // RequestClose, writes are bounded by the send time-out.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const timeval sendTimeout{SendTimeoutMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
  if (!Secure) return true;
  return StartTls(address, reason);
}

bool TWsThread::StartTls(const std::string& address, std::string& reason) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) {
    const std::string text = OpenSslErrorText();
    reason = ConnectFailure(address, text.empty() ? "no TLS context" : text);
    return false;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // The system's trusted authorities; SSL_CERT_FILE and SSL_CERT_DIR replace them.
  SSL_CTX_set_default_verify_paths(ctx);
  // A peer that drops TCP without a TLS close is an ordinary end of stream
  // here, as it is for plain connections.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL* ssl = SSL_new(ctx);
  SSL_CTX_free(ctx);  // the connection keeps its own reference
  if (!ssl) {
    reason = ConnectFailure(address, OpenSslErrorText());
    return false;
  }
  Ssl = ssl;  // freed by CloseSocket

  in_addr v4{};
  in6_addr v6{};
  const bool ipLiteral = inet_pton(AF_INET, Host.c_str(), &v4) == 1 ||
                         inet_pton(AF_INET6, Host.c_str(), &v6) == 1;
  bool setUp;
  if (ipLiteral) {
    // No server name indication for an address; the certificate must name it.
    setUp = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), Host.c_str()) == 1;
  } else {
    setUp = SSL_set_tlsext_host_name(ssl, Host.c_str()) == 1 && SSL_set1_host(ssl, Host.c_str()) == 1;
  }
  setUp = setUp && SSL_set_fd(ssl, Sock) == 1;
  if (!setUp) {
    const std::string text = OpenSslErrorText();
    reason = ConnectFailure(address, text.empty() ? "bad host name" : text);
    return false;
  }

  ERR_clear_error();
  errno = 0;
  const int rc = SSL_connect(ssl);
  const int savedErrno = errno;
  const long verify = SSL_get_verify_result(ssl);
  std::string failure;
  if (verify != X509_V_OK) {
    failure = X509_verify_cert_error_string(verify);
  } else if (rc != 1) {
    failure = OpenSslErrorText();
    if (failure.empty() && SSL_get_error(ssl, rc) == SSL_ERROR_SYSCALL && savedErrno != 0)
      failure = ErrnoText(savedErrno);
    if (failure.empty()) failure = "the server ended the connection during the TLS handshake";
  } else if (SSL_get0_peer_certificate(ssl) == nullptr) {
    failure = "the server showed no certificate";
  }
  if (failure.empty()) return true;
  reason = ConnectFailure(address, failure);
  return false;
}

bool TWsThread::RunSession(std::string& error) {
  uint8_t raw[16];
  FillRandom(raw, sizeof raw);
  const std::string key = Base64(raw, sizeof raw);
  {
    std::lock_guard<std::mutex> lock(SendLock);
    if (!WriteAll(WsUpgradeRequest(Host, Port, Path, Secure, key), error)) return false;
  }

  // The response header, blank line included, may take up to 8192 bytes;
  // frames that follow it in the same read do not count against that.
  std::string response;
  size_t headerEnd = 0;
  for (;;) {
    const size_t blank = response.find("\r\n\r\n");
    if (blank != std::string::npos && blank + 4 <= MaxResponseHeader) {
      headerEnd = blank + 4;
      break;
    }
    if (blank != std::string::npos || response.size() > MaxResponseHeader) {
      SetLinkState(lsClosed, "Not a vaskel server.");
      return true;
    }
    if (!WaitReadable()) return true;
    std::string readError;
    const TIo r = ReadBlock(response, readError);
    if (r == ioRetry) continue;
    if (r != ioData) {
      SetLinkState(lsClosed, Closing ? std::string() : "The server closed the connection.");
      return true;
    }
  }
  const std::string_view head(response.data(), headerEnd);
  if (!UpgradeAccepted(head, key)) {
    SetLinkState(lsClosed, "Not a vaskel server (" + response.substr(0, response.find('\r')) + ").");
    return true;
  }
  RecvBuffer = response.substr(headerEnd);
  {
    std::lock_guard<std::mutex> lock(SendLock);
    CanWrite = true;
  }
  SetLinkState(lsOpen, "");
  ParseFrames();

  if (Ssl) {
    const timeval readTimeout{0, TlsReadTimeoutMs * 1000};
    setsockopt(Sock, SOL_SOCKET, SO_RCVTIMEO, &readTimeout, sizeof readTimeout);
  }
  while (!Closing) {
    if (!WaitReadable()) break;
    std::string readError;
    TIo r;
    if (Ssl) {
      std::lock_guard<std::mutex> lock(SendLock);
      r = ReadBlock(RecvBuffer, readError);
    } else {
      r = ReadBlock(RecvBuffer, readError);
    }
    if (r == ioRetry) continue;  // a time-out or an interrupted read: not the end
    if (r == ioEnd) {
      SetLinkState(lsClosed, "");
      break;
    }
    if (r == ioError) {
      error = readError;
      return false;
    }
    ParseFrames();
  }
  return true;
}

void TWsThread::ParseFrames() {
  size_t pos = 0;
  while (!Closing) {
    int32_t opcode = 0;
    std::string_view payload;
    size_t used = 0;
    const TWsCut cut = WsCutFrame(std::string_view(RecvBuffer).substr(pos), opcode, payload, used);
    if (cut == wcNeedMore) break;
    if (cut == wcMasked || cut == wcTooLong) {
      SetLinkState(lsClosed, cut == wcMasked ? "The server sent a bad frame."
                                             : "The server sent too long a frame.");
      Closing = true;
      break;
    }
    pos += used;
    if (opcode == 0 || opcode == 1) {
      // Fragments are not joined: each text or continuation frame is a line.
      std::lock_guard<std::mutex> lock(InboxLock);
      Inbox.emplace_back(payload);
    } else if (opcode == 8) {
      SetLinkState(lsClosed, "");
      Closing = true;
    } else if (opcode == 9) {
      SendFrame(10, payload);
    }
  }
  RecvBuffer.erase(0, pos);
}

void TWsThread::SendFrame(int32_t opcode, std::string_view payload) {
  const std::string frame = BuildClientFrame(opcode, payload);
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(SendLock);
    if (!CanWrite) return;
    std::string ignored;
    failed = !WriteAll(frame, ignored);
  }
  if (failed) RequestClose();  // the read loop ends and the next Poll reports it
}

// Caller holds SendLock.
bool TWsThread::WriteAll(std::string_view data, std::string& error) {
  size_t off = 0;
  if (Ssl) {
    int readWaits = 0;
    while (off < data.size()) {
      ERR_clear_error();
      errno = 0;
      const int chunk = static_cast<int>(std::min<size_t>(data.size() - off, INT_MAX));
      const int n = SSL_write(Ssl, data.data() + off, chunk);
      if (n > 0) {
        off += static_cast<size_t>(n);
        continue;
      }
      const int savedErrno = errno;
      const int e = SSL_get_error(Ssl, n);
      // A write may have to read a handshake message first; the short receive
      // time-out makes that come back here.
      if ((e == SSL_ERROR_WANT_READ || (e == SSL_ERROR_SYSCALL && savedErrno == EINTR)) &&
          !Closing && ++readWaits < 100)
        continue;
      error = OpenSslErrorText();
      if (error.empty()) error = savedErrno ? ErrnoText(savedErrno) : "the connection was closed";
      return false;
    }
    return true;
  }
  while (off < data.size()) {
    const ssize_t n = send(Sock, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      error = n < 0 ? ErrnoText(errno) : "the connection was closed";
      return false;
    }
  }
  return true;
}

// Waits until there is something to read or a close is requested; false in
// the latter case.
bool TWsThread::WaitReadable() {
  if (Closing) return false;
  if (Ssl && SSL_pending(Ssl) > 0) return true;
  pollfd waits[2] = {{Sock, POLLIN, 0}, {WakeFd, POLLIN, 0}};
  while (poll(waits, 2, -1) < 0 && errno == EINTR) {
  }
  return !Closing;
}

TIo TWsThread::ReadBlock(std::string& into, std::string& error) {
  char buf[ReadBlockSize];
  if (Ssl) {
    ERR_clear_error();
    errno = 0;
    const int n = SSL_read(Ssl, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      return ioData;
    }
    const int savedErrno = errno;
    switch (SSL_get_error(Ssl, n)) {
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE:
        return ioRetry;
      case SSL_ERROR_ZERO_RETURN:
        return ioEnd;
      case SSL_ERROR_SYSCALL:
        if (savedErrno == EAGAIN || savedErrno == EWOULDBLOCK || savedErrno == EINTR) return ioRetry;
        if (savedErrno == 0) return ioEnd;
        error = ErrnoText(savedErrno);
        return ioError;
      default:
        error = OpenSslErrorText();
        if (error.empty()) error = "TLS failure";
        return ioError;
    }
  }
  const ssize_t n = recv(Sock, buf, sizeof buf, 0);
  if (n > 0) {
    into.append(buf, static_cast<size_t>(n));
    return ioData;
  }
  if (n == 0) return ioEnd;
  if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return ioRetry;
  error = ErrnoText(errno);
  return ioError;
}

void TWsThread::CloseSocket() {
  std::lock_guard<std::mutex> sendLock(SendLock);
  CanWrite = false;
  if (Ssl) {
    SSL_free(Ssl);
    Ssl = nullptr;
  }
  std::lock_guard<std::mutex> fdLock(FdLock);
  if (Sock >= 0) {
    close(Sock);
    Sock = -1;
  }
}

TWsLink::TWsLink() : Clock(MonotonicMs) {
  std::signal(SIGPIPE, SIG_IGN);
}

TWsLink::~TWsLink() {
  Close();
  for (const std::shared_ptr<TWsThread>& t : Retired) {
    if (!t->Thread.joinable()) continue;
    if (t->Resolving && !t->Finished)
      t->Thread.detach();
    else
      t->Thread.join();
  }
}

void TWsLink::Connect(const std::string& host, int32_t port, const std::string& path, bool secure) {
  Close();
  LastError.clear();
  auto t = std::make_shared<TWsThread>(host, port, path, secure);
  t->Start(t);
  Current = std::move(t);
  State = lsConnecting;
  LastPing = Clock();
}

void TWsLink::Send(const std::string& line) {
  if (Current && State == lsOpen) Current->SendText(line);
}

void TWsLink::Close() {
  if (Current) {
    Current->RequestClose();
    Retired.push_back(std::move(Current));
    Current.reset();
  }
  State = lsClosed;
}

void TWsLink::Poll() {
  for (size_t i = Retired.size(); i-- > 0;) {
    if (!Retired[i]->Finished) continue;
    if (Retired[i]->Thread.joinable()) Retired[i]->Thread.join();
    Retired.erase(Retired.begin() + static_cast<std::ptrdiff_t>(i));
  }
  if (!Current) return;
  const std::shared_ptr<TWsThread> t = Current;
  std::vector<std::string> lines;
  TLinkState threadState = lsConnecting;
  std::string reason;
  bool opened = false;
  t->TakeInbox(lines, threadState, reason, opened);

  // Events in the order things happened: the opening, then the lines, then
  // the end. Reporting the end first would leave the lines that came before
  // it to be read as if the connection were still there.
  if (State == lsConnecting && opened) {
    State = lsOpen;
    if (OnState) OnState();
  }
  for (const std::string& line : lines) {
    if (Current != t) break;  // a handler closed or reconnected: the rest is dropped
    if (OnLine) OnLine(line);
  }
  if (Current == t && threadState == lsClosed && State != lsClosed) {
    State = lsClosed;
    if (!reason.empty()) LastError = reason;
    if (OnState) OnState();
  }

  if (Current == t && State == lsOpen && Clock() - LastPing > KeepAliveMs) {
    LastPing = Clock();
    t->SendText("ping");
  }
  if (Current == t && State == lsClosed) {
    Retired.push_back(t);
    Current.reset();
  }
}
