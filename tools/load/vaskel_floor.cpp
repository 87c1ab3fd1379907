// vaskel-floor: the least a WebSocket server can do for vaskel-load's players,
// as the floor that vaskel-server's cost per move is measured against. One
// thread, edge-triggered epoll, plain TCP on 127.0.0.1. It answers the
// upgrade, puts the connections four to a group in the order it accepts them,
// and writes every text message to the four members of its sender's group.
// A move costs it one read, one read that finds nothing more (EAGAIN) and
// four writes: no allocation, no copy and no queue per message.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "TextWords.h"
#include "WsProtocol.h"

namespace {

// One buffer a connection, for what it sends: the game's messages are at most
// 1,024 bytes, and a browser's opening request is well under this too.
constexpr size_t BufferBytes = 4096;
// The longest payload whose frame still fits the buffer whole.
constexpr size_t MaxPayload = BufferBytes - 14;
constexpr size_t GroupSize = 4;
constexpr int MaxEvents = 256;
// epoll's tags for the two descriptors that are not connections; a
// connection's tag is its place in the order of arrival.
constexpr uint64_t ListenerTag = ~uint64_t{0};
constexpr uint64_t SignalTag = ListenerTag - 1;

constexpr uint16_t CloseProtocolError = 1002;
constexpr uint16_t CloseTooBig = 1009;

constexpr std::string_view BadRequest = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

constexpr std::string_view HelpText =
    "Usage: vaskel-floor [--port PORT]\n"
    "A minimal WebSocket server on 127.0.0.1 for vaskel-load --floor: it groups\n"
    "connections four by four in the order they arrive and writes every text\n"
    "message to the four of its sender's group. It prints LISTENING PORT once it\n"
    "listens (--port 0, the default, takes a free port) and ends on SIGTERM or\n"
    "SIGINT.\n";

// One write for the whole of it, or the connection is no use to a floor that
// keeps no queue: the players read every echo before the next move, so a
// full socket buffer means a peer that has stopped reading.
bool SendWhole(int fd, std::string_view bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

struct TConn {
  int Fd = -1;
  bool Open = false;  // upgraded
  size_t Used = 0;
  std::unique_ptr<char[]> In;
};

class TFloor {
public:
  TFloor() = default;
  TFloor(const TFloor&) = delete;
  TFloor& operator=(const TFloor&) = delete;
  ~TFloor();
  // The port it listens on, 0 when it cannot (with the reason in error).
  uint16_t Listen(uint16_t port, std::string& error);
  // Until SIGTERM or SIGINT; false when epoll itself fails.
  bool Run();

private:
  bool Watch(int fd, uint32_t events, uint64_t tag) const;
  void Accept();
  void Readable(uint64_t slot);
  bool Consume(uint64_t slot);
  bool Upgrade(TConn& c, size_t& used);
  bool Message(uint64_t slot, char* frame, const TWsClientFrame& f);
  void Echo(uint64_t slot, std::string_view frame);
  void Drop(TConn& c);

  int Epoll = -1, Listener = -1, Signals = -1;
  std::vector<TConn> Conns;  // in the order of arrival, a group every four
};

TFloor::~TFloor() {
  for (TConn& c : Conns) Drop(c);
  for (const int fd : {Signals, Listener, Epoll})
    if (fd >= 0) close(fd);
}

bool TFloor::Watch(int fd, uint32_t events, uint64_t tag) const {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = tag;
  return epoll_ctl(Epoll, EPOLL_CTL_ADD, fd, &ev) == 0;
}

uint16_t TFloor::Listen(uint16_t port, std::string& error) {
  // SIGTERM and SIGINT come as a descriptor's readiness, so that the loop
  // ends between two events, never inside one.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  Epoll = epoll_create1(EPOLL_CLOEXEC);
  Signals = signalfd(-1, &stop, SFD_NONBLOCK | SFD_CLOEXEC);
  Listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(Listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (Epoll < 0 || Signals < 0 || Listener < 0 || bind(Listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      listen(Listener, SOMAXCONN) != 0 || getsockname(Listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      !Watch(Listener, EPOLLIN, ListenerTag) || !Watch(Signals, EPOLLIN, SignalTag)) {
    error = std::strerror(errno);
    return 0;
  }
  return ntohs(addr.sin_port);
}

bool TFloor::Run() {
  epoll_event events[MaxEvents];
  for (;;) {
    const int n = epoll_wait(Epoll, events, MaxEvents, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    for (int i = 0; i < n; ++i) {
      const uint64_t tag = events[i].data.u64;
      if (tag == SignalTag) return true;
      if (tag == ListenerTag) Accept();
      else Readable(tag);
    }
  }
}

// Level-triggered: a connection left in the queue (no descriptor to spare)
// is tried again at the next wait.
void TFloor::Accept() {
  for (;;) {
    const int fd = accept4(Listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // Each echo is awaited: no Nagle delay in it.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!Watch(fd, EPOLLIN | EPOLLRDHUP | EPOLLET, Conns.size())) {
      close(fd);
      continue;
    }
    Conns.push_back({fd, false, 0, std::make_unique_for_overwrite<char[]>(BufferBytes)});
  }
}

// Edge-triggered: reads until the socket has nothing more.
void TFloor::Readable(uint64_t slot) {
  TConn& c = Conns[slot];
  while (c.Fd >= 0) {
    // Full, and no whole request or frame in it: longer than we take.
    if (c.Used == BufferBytes) return Drop(c);
    const ssize_t n = read(c.Fd, c.In.get() + c.Used, BufferBytes - c.Used);
    if (n > 0) {
      c.Used += static_cast<size_t>(n);
      if (!Consume(slot)) return Drop(c);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    return Drop(c);  // the peer's end, or a reset
  }
}

// The whole requests and frames at the front of the buffer; false when the
// connection is to end.
bool TFloor::Consume(uint64_t slot) {
  TConn& c = Conns[slot];
  size_t used = 0;
  if (!c.Open && !Upgrade(c, used)) return false;
  while (c.Open) {
    TWsClientFrame f;
    const TWsCut cut = WsCutClientFrame(std::string_view(c.In.get() + used, c.Used - used), MaxPayload, f);
    if (cut == wcNeedMore) break;
    if (cut != wcFrame) {
      const uint16_t code = cut == wcTooLong ? CloseTooBig : CloseProtocolError;
      const char close[] = {'\x88', 2, static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
      SendWhole(c.Fd, std::string_view(close, sizeof close));
      return false;
    }
    if (!Message(slot, c.In.get() + used, f)) return false;
    used += f.HeaderSize + f.PayloadSize;
  }
  c.Used -= used;
  if (c.Used > 0) std::memmove(c.In.get(), c.In.get() + used, c.Used);
  return true;
}

// Answers the opening request once it is whole; false when it is refused.
// used: the bytes of the request.
bool TFloor::Upgrade(TConn& c, size_t& used) {
  const std::string_view in(c.In.get(), c.Used);
  const TWsHeadCut cut = WsCutRequestHead(in, BufferBytes, used);
  if (cut == whNeedMore) return true;
  const std::string_view key = cut == whDone ? WsRequestKey(in.substr(0, used)) : std::string_view();
  if (key.empty()) {
    SendWhole(c.Fd, BadRequest);
    return false;
  }
  c.Open = SendWhole(c.Fd, WsAcceptResponse(key));
  return c.Open;
}

// One frame, answered from its own bytes: the payload is unmasked where it
// lies, and the server's header, four bytes shorter than the client's (it
// has no masking key) or more, is written just before it. False when the
// connection is to end.
bool TFloor::Message(uint64_t slot, char* frame, const TWsClientFrame& f) {
  const bool answered = f.Opcode == woText || f.Opcode == woPing || f.Opcode == woClose;
  if (!answered) return true;  // binary frames, pongs and continuations are not the floor's business
  char* const payload = frame + f.HeaderSize;
  WsMask({payload, f.PayloadSize}, f.Mask);
  char head[WsMaxFrameHeader];
  const size_t headSize = WsFrameHeader(f.Opcode == woPing ? woPong : f.Opcode, f.PayloadSize, head);
  std::memcpy(payload - headSize, head, headSize);
  const std::string_view reply(payload - headSize, headSize + f.PayloadSize);
  if (f.Opcode == woText) {
    Echo(slot, reply);
    return true;
  }
  // A ping's pong, or a close answered with its own code: the end.
  return SendWhole(Conns[slot].Fd, reply) && f.Opcode == woPing;
}

// A member that cannot take the frame is shut down; its own readiness then
// drops it, so that no connection ends in the middle of another's message.
void TFloor::Echo(uint64_t slot, std::string_view frame) {
  const uint64_t first = slot - slot % GroupSize;
  const uint64_t end = std::min<uint64_t>(first + GroupSize, Conns.size());
  for (uint64_t m = first; m < end; ++m)
    if (Conns[m].Open && !SendWhole(Conns[m].Fd, frame)) shutdown(Conns[m].Fd, SHUT_RDWR);
}

void TFloor::Drop(TConn& c) {
  if (c.Fd >= 0) close(c.Fd);
  c = TConn();
}

}  // namespace

int main(int argc, char** argv) {
  int32_t port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << HelpText;
      return 0;
    }
    if (arg != "--port" || i + 1 == argc || !StrToIntStrict(argv[++i], port, DigitsOnly) || port > 65535) {
      std::cerr << "vaskel-floor: bad option " << arg << " (see --help)\n";
      return 2;
    }
  }
  TFloor floor;
  std::string error;
  const uint16_t listening = floor.Listen(static_cast<uint16_t>(port), error);
  if (listening == 0) {
    std::cerr << "vaskel-floor: cannot listen on 127.0.0.1:" << port << ": " << error << "\n";
    return 1;
  }
  std::cout << "LISTENING " << listening << std::endl;
  if (floor.Run()) return 0;
  std::cerr << "vaskel-floor: epoll: " << std::strerror(errno) << "\n";
  return 1;
}
