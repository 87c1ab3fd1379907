#include "WsLink.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

namespace {

// Each line held for the main thread costs about this much besides its text,
// so that a flood of empty frames is bounded as surely as one of long ones.
constexpr size_t LineOverhead = sizeof(std::string);
// Blocks read in a row before pending output gets its turn.
constexpr int ReadRoundsBeforeWriting = 8;

const std::string TooMuchText = "The server sent too much at once.";
const std::string BadFrame = "The server sent a bad frame.";
const std::string LongFrame = "The server sent too long a frame.";
const std::string NotReading = "The server stopped reading what this program sends.";
const std::string Silent = "The server stopped answering.";
const std::string LateUpgrade = "The server did not answer in time.";
const std::string ClosedEarly = "The server closed the connection.";
const std::string NotOurServer = "Not a vaskel server.";

}  // namespace

// One connection attempt and, if it succeeds, the life of that connection.
// Shared between the link and the thread itself, so that a thread the link
// has to leave behind can still finish safely on its own. The thread alone
// touches the socket; the main thread only exchanges texts with it through
// the inbox and the outbox, each behind a lock held for a moment.
class TWsThread {
public:
  TWsThread(std::string host, int32_t port, std::string path, bool secure, TLinkTimeouts limits)
      : Host(std::move(host)), Path(std::move(path)), Port(port), Secure(secure), Limits(limits) {
    WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~TWsThread() {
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

  struct TTaken {
    TLinkState State;
    std::string Reason;
    bool Opened;
    bool More;  // lines are left for the next call
  };

  // Main thread: the oldest received texts, at most maxLines of them and no
  // more than maxBytes (but always one, however long), and the thread-side state.
  TTaken TakeInbox(std::vector<std::string>& lines, size_t maxLines, size_t maxBytes) {
    std::lock_guard<std::mutex> lock(InboxLock);
    size_t bytes = 0;
    while (!Inbox.empty() && lines.size() < maxLines &&
           (lines.empty() || bytes + Inbox.front().size() <= maxBytes)) {
      bytes += Inbox.front().size();
      InboxBytes -= Inbox.front().size() + LineOverhead;
      lines.push_back(std::move(Inbox.front()));
      Inbox.pop_front();
    }
    if (Inbox.empty()) Inbox.shrink_to_fit();  // a burst must not keep its memory
    return {ThreadState, Reason, Opened, !Inbox.empty()};
  }

  size_t UnreadBytes() {
    std::lock_guard<std::mutex> lock(InboxLock);
    return InboxBytes;
  }

  size_t UnsentBytes() {
    std::lock_guard<std::mutex> lock(OutLock);
    return Outbox.size();
  }

  // Bytes received since the connection opened.
  uint64_t Received() const { return BytesIn; }

  // Main thread; returns without waiting for the network.
  void SendText(std::string_view s) {
    Queue(woText, s);
    Wake();
  }

  // Either thread. Wakes whatever the background thread waits in.
  void RequestClose() {
    Closing = true;
    Wake();
  }

  // Main thread: ends the connection with a reason of the link's own.
  void Fail(const std::string& reason) {
    SetLinkState(lsClosed, reason);
    RequestClose();
  }

  std::thread Thread;
  std::atomic<bool> Finished{false};
  std::atomic<bool> Resolving{false};

private:
  void Execute();
  bool Resolve(const TByteStream& stream, TResolved& where, std::string& reason);
  bool RunSession(TByteStream& stream, std::string& error);
  bool Upgrade(TByteStream& stream, std::string& error);
  void ParseFrames();
  void Push(std::string_view payload);
  void Queue(int32_t opcode, std::string_view payload);
  bool WriteSome(TByteStream& stream, std::string& error);
  bool OutputStalled();

  void Wake() {
    const uint64_t one = 1;
    if (WakeFd >= 0 && write(WakeFd, &one, sizeof one) < 0) {
      // the counter can only be full if it was signalled already
    }
  }

  void SetLinkState(TLinkState state, const std::string& reason) {
    std::lock_guard<std::mutex> lock(InboxLock);
    SetLinkStateLocked(state, reason);
  }
  void SetLinkStateLocked(TLinkState state, const std::string& reason) {
    if (ThreadState != lsClosed) ThreadState = state;  // a thread never reopens
    if (ThreadState == lsOpen) Opened = true;
    if (!reason.empty()) Reason = reason;
  }

  const std::string Host;
  const std::string Path;
  const int32_t Port;
  const bool Secure;
  const TLinkTimeouts Limits;
  int WakeFd = -1;

  std::mutex InboxLock;  // Inbox, InboxBytes, ThreadState, Reason, Opened
  std::deque<std::string> Inbox;
  size_t InboxBytes = 0;
  TLinkState ThreadState = lsConnecting;
  std::string Reason;
  bool Opened = false;

  std::mutex OutLock;  // Outbox, OutOpen, OutOverflow
  std::string Outbox;  // frames handed over, not yet taken by the thread
  bool OutOpen = false;
  bool OutOverflow = false;

  std::atomic<bool> Closing{false};
  std::atomic<uint64_t> BytesIn{0};

  // Background thread only.
  std::string RecvBuffer;   // received bytes not yet parsed into frames
  std::string Writing;      // output being written
  size_t WrittenUpTo = 0;   // how much of Writing is out
  uint64_t LastProgress = 0;  // when output last moved (or became pending)
};

void TWsThread::Execute() {
  TByteStream stream(Host, Port, Secure, WakeFd);
  TResolved where;
  std::string reason;
  const auto givingUp = [this] { return Closing.load(); };
  if (!Resolve(stream, where, reason) || !stream.Open(where, Limits.ConnectMs, givingUp, reason)) {
    SetLinkState(lsClosed, Closing ? std::string() : reason);
    return;
  }
  std::string error;
  if (!Closing && !RunSession(stream, error) && !Closing)
    SetLinkState(lsClosed, "The connection failed (" + error + ")");
  SetLinkState(lsClosed, "");
  std::lock_guard<std::mutex> lock(OutLock);
  OutOpen = false;
  Outbox.clear();
}

bool TWsThread::Resolve(const TByteStream& stream, TResolved& where, std::string& reason) {
  // The resolver cannot be interrupted; the link's destructor leaves a thread
  // it finds in here to end by itself. Resolving is raised before Closing is
  // looked at, and Close sets Closing before it looks at Resolving, so one of
  // the two always sees the other.
  Resolving = true;
  if (Closing) {
    Resolving = false;
    return false;
  }
  where = ResolveHost(Host, Port);
  Resolving = false;
  if (!where.Ok) reason = stream.ConnectFailure(where.Dotted, where.Error);
  return where.Ok;
}

// False with error when the connection itself failed; true when the session
// ended otherwise (its reason, if any, is already set).
bool TWsThread::RunSession(TByteStream& stream, std::string& error) {
  if (!Upgrade(stream, error)) return error.empty() || Closing;
  LastProgress = MonotonicMs();
  while (!Closing) {
    for (int round = 0; round < ReadRoundsBeforeWriting && !Closing; ++round) {
      const size_t before = RecvBuffer.size();
      const TIo r = stream.Read(RecvBuffer, error);
      if (r == ioWait) break;
      if (r == ioEnd) {
        SetLinkState(lsClosed, "");
        return true;
      }
      if (r == ioError) return false;
      BytesIn += RecvBuffer.size() - before;
      ParseFrames();
    }
    if (Closing) break;
    if (!WriteSome(stream, error)) return false;
    if (OutputStalled()) {
      SetLinkState(lsClosed, NotReading);
      return true;
    }
    if (stream.HasBuffered()) continue;
    const bool pending = WrittenUpTo < Writing.size();
    stream.Wait(pending, pending ? MsUntil(LastProgress + static_cast<uint64_t>(Limits.SendMs)) : -1);
  }
  return true;
}

// Sends the opening request and reads the response through its blank line
// within the handshake time. True once the connection is open; false with
// error empty when it was refused (the reason is set), or with the error of
// a failed connection.
bool TWsThread::Upgrade(TByteStream& stream, std::string& error) {
  const std::string key = WsNewKey();
  Writing = WsUpgradeRequest(Host, Port, Path, Secure, key);
  WrittenUpTo = 0;
  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(Limits.HandshakeMs);
  std::string response;
  size_t headerEnd = 0;
  while (headerEnd == 0) {
    if (Closing) return false;
    if (!WriteSome(stream, error)) return false;
    const TIo r = stream.Read(response, error);
    if (r == ioError) return false;
    if (r == ioEnd) {
      SetLinkState(lsClosed, ClosedEarly);
      return false;
    }
    if (r == ioData) {
      if (WsCutResponseHead(response, headerEnd) == whTooLong) {
        SetLinkState(lsClosed, NotOurServer);
        return false;
      }
      continue;
    }
    if (MsUntil(deadline) == 0) {
      SetLinkState(lsClosed, LateUpgrade);
      return false;
    }
    stream.Wait(WrittenUpTo < Writing.size(), MsUntil(deadline));
  }
  if (!WsUpgradeAccepted(std::string_view(response).substr(0, headerEnd), key)) {
    SetLinkState(lsClosed, "Not a vaskel server (" + WsResponseStatus(response.substr(0, headerEnd)) + ").");
    return false;
  }
  RecvBuffer = response.substr(headerEnd);
  {
    std::lock_guard<std::mutex> lock(OutLock);
    OutOpen = true;
  }
  SetLinkState(lsOpen, "");
  ParseFrames();
  return true;
}

void TWsThread::ParseFrames() {
  if (Closing) return;
  // The thread's side of each frame; reading stops as soon as the
  // connection is being closed, whoever closes it.
  class TSink : public TWsFrameSink {
  public:
    explicit TSink(TWsThread& t) : T(t) {}
    bool Text(std::string_view payload) override {
      T.Push(payload);
      return !T.Closing;
    }
    bool Ping(std::string_view payload) override {
      T.Queue(woPong, payload);
      return !T.Closing;
    }
    void Close(std::string_view payload) override {
      T.SetLinkState(lsClosed, WsCloseReason(payload));
      T.Closing = true;
    }
    void Refuse(TWsCut cut) override {
      T.SetLinkState(lsClosed, cut == wcBad ? BadFrame : LongFrame);
      T.Closing = true;
    }

  private:
    TWsThread& T;
  } sink(*this);
  RecvBuffer.erase(0, WsReadFrames(RecvBuffer, sink));
}

void TWsThread::Push(std::string_view payload) {
  std::lock_guard<std::mutex> lock(InboxLock);
  const size_t cost = payload.size() + LineOverhead;
  if (InboxBytes + cost > TWsLink::MaxUnreadBytes) {
    // A server flooding us: what it sent is of no use any more.
    std::deque<std::string>().swap(Inbox);
    InboxBytes = 0;
    SetLinkStateLocked(lsClosed, TooMuchText);
    Closing = true;
    return;
  }
  Inbox.emplace_back(payload);
  InboxBytes += cost;
}

void TWsThread::Queue(int32_t opcode, std::string_view payload) {
  const std::string frame = WsClientFrame(opcode, payload);
  std::lock_guard<std::mutex> lock(OutLock);
  if (!OutOpen) return;
  if (Outbox.size() + frame.size() > TWsLink::MaxUnsentBytes) {
    OutOverflow = true;
    return;
  }
  Outbox += frame;
}

// Writes what the connection takes now; the next output handed over is taken
// only once the current one is all out, so that a TLS write that has to be
// tried again sees the same bytes.
bool TWsThread::WriteSome(TByteStream& stream, std::string& error) {
  for (;;) {
    if (WrittenUpTo == Writing.size()) {
      Writing.clear();
      WrittenUpTo = 0;
      std::lock_guard<std::mutex> lock(OutLock);
      if (Outbox.empty()) return true;
      Writing.swap(Outbox);
      LastProgress = MonotonicMs();
    }
    size_t n = 0;
    const TIo r = stream.Write(std::string_view(Writing).substr(WrittenUpTo), n, error);
    if (r == ioError) return false;
    if (r != ioData) return true;  // the connection takes no more for now
    WrittenUpTo += n;
    LastProgress = MonotonicMs();
  }
}

// The server has not taken our output for the send time, or so much of it has
// piled up that it clearly never will.
bool TWsThread::OutputStalled() {
  {
    std::lock_guard<std::mutex> lock(OutLock);
    if (OutOverflow) return true;
  }
  return WrittenUpTo < Writing.size() &&
         MonotonicMs() - LastProgress >= static_cast<uint64_t>(Limits.SendMs);
}

// ---------------------------------------------------------------- TWsLink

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
  auto t = std::make_shared<TWsThread>(host, port, path, secure, Timeouts);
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

size_t TWsLink::UnreadBytes() const { return Current ? Current->UnreadBytes() : 0; }

size_t TWsLink::UnsentBytes() const { return Current ? Current->UnsentBytes() : 0; }

void TWsLink::Poll() {
  for (size_t i = Retired.size(); i-- > 0;) {
    if (!Retired[i]->Finished) continue;
    if (Retired[i]->Thread.joinable()) Retired[i]->Thread.join();
    Retired.erase(Retired.begin() + static_cast<std::ptrdiff_t>(i));
  }
  if (!Current) return;
  const std::shared_ptr<TWsThread> t = Current;

  // A server that vanished without a word (its machine gone, a proxy holding
  // the connection) is noticed by its silence: it pings us every 30 s.
  if (State == lsOpen) {
    const uint64_t count = t->Received();
    if (count != HeardCount) {
      HeardCount = count;
      LastHeard = Clock();
    } else if (Clock() - LastHeard > static_cast<uint64_t>(Timeouts.SilenceMs)) {
      t->Fail(Silent);
    }
  }

  std::vector<std::string> lines;
  const TWsThread::TTaken taken = t->TakeInbox(lines, MaxLinesPerPoll, MaxBytesPerPoll);

  // Events in the order things happened: the opening, then the lines, then
  // the end. Reporting the end first would leave the lines that came before
  // it to be read as if the connection were still there.
  if (State == lsConnecting && taken.Opened) {
    State = lsOpen;
    LastHeard = Clock();
    HeardCount = t->Received();
    if (OnState) OnState();
  }
  for (const std::string& line : lines) {
    if (Current != t) break;  // a handler closed or reconnected: the rest is dropped
    if (OnLine) OnLine(line);
  }
  if (Current == t && taken.State == lsClosed && !taken.More && State != lsClosed) {
    State = lsClosed;
    if (!taken.Reason.empty()) LastError = taken.Reason;
    if (OnState) OnState();
  }

  if (Current == t && State == lsOpen && Clock() - LastPing > KeepAliveMs) {
    LastPing = Clock();
    t->SendText(PingLine);
  }
  if (Current == t && State == lsClosed) {
    Retired.push_back(t);
    Current.reset();
  }
}
