// The real vaskel-server binary as a child process of a test: started on a
// free loopback port (read from its "LISTENING" line), stopped when the test
// ends, its output read through pipes with deadlines.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace srvtest {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// The longest any wait for the server may take before the test fails.
constexpr auto Patience = 15s;
inline const std::string ServerPath = VASKEL_SERVER_PATH;

inline int MsUntil(SteadyClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

inline bool WaitFor(int fd, short events, SteadyClock::time_point deadline) {
  pollfd p{fd, events, 0};
  return poll(&p, 1, MsUntil(deadline)) > 0;
}

// ---------------------------------------------------------------------------
// Raw sockets, for tests that must see exactly what the server does.

// A non-blocking TCP connection to the server's loopback port, made from the
// loopback address source when one is given (the server counts connections
// per address) and with a small receive buffer when asked (a reader that
// falls behind sooner); -1 when it cannot be made.
inline int ConnectLoopback(int32_t port, const char* source = nullptr, int receiveBuffer = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = !source || (inet_pton(AF_INET, source, &from.sin_addr) == 1 &&
                                 bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0);
  if (!bound || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Sends all of it unless the peer goes away (false) or the time is up.
inline bool SendAll(int fd, std::string_view bytes, SteadyClock::time_point deadline) {
  while (!bytes.empty()) {
    if (!WaitFor(fd, POLLOUT, deadline)) return false;
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EAGAIN) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

inline bool SendAll(int fd, std::string_view bytes) { return SendAll(fd, bytes, SteadyClock::now() + Patience); }

// Whether the server closes the connection before the deadline; what it
// sends meanwhile is read and dropped.
inline bool ClosedBy(int fd, SteadyClock::time_point deadline) {
  char buf[4096];
  while (WaitFor(fd, POLLIN, deadline)) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// A child process; its stdout (and optionally stderr) read through pipes.

// How a child is started beyond its arguments.
struct TChildSetup {
  rlim_t OpenFiles = 0;  // its open-file limit, soft and hard; 0: the test's own
  std::string ErrFile;   // its stderr goes to this file; empty: as the constructor says
};

class TChild {
public:
  TChild(const std::vector<std::string>& args, bool captureStderr, const TChildSetup& setup = {})
      : TChild(ServerPath, args, captureStderr, setup) {}
  // Another program, started the same way.
  TChild(const std::string& program, const std::vector<std::string>& args, bool captureStderr,
         const TChildSetup& setup = {}) {
    int out[2], err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || (captureStderr && pipe2(err, O_CLOEXEC) != 0)) ADD_FAILURE() << "pipe";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Pid = fork();
    if (Pid == 0) {
      dup2(out[1], 1);
      if (captureStderr) dup2(err[1], 2);
      if (!setup.ErrFile.empty()) {
        const int fd = open(setup.ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) dup2(fd, 2);
      }
      if (setup.OpenFiles > 0) {
        const rlimit files{setup.OpenFiles, setup.OpenFiles};
        setrlimit(RLIMIT_NOFILE, &files);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    OutFd = out[0];
    if (captureStderr) {
      close(err[1]);
      ErrFd = err[0];
    }
  }
  ~TChild() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
    if (OutFd >= 0) close(OutFd);
    if (ErrFd >= 0) close(ErrFd);
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  // The next line on stdout, without its newline; "" at its end or on time-out.
  std::string ReadLine() {
    const auto deadline = SteadyClock::now() + Patience;
    while (Out.find('\n') == std::string::npos && ReadSome(OutFd, Out, deadline)) {
    }
    const size_t end = Out.find('\n');
    if (end == std::string::npos) return "";
    const std::string line = Out.substr(0, end);
    Out.erase(0, end + 1);
    return line;
  }

  // Reads the pipes to their end and waits for the exit: its code, or -1
  // when the process was killed by a signal or did not end in time.
  int WaitExit() {
    const auto deadline = SteadyClock::now() + Patience;
    while (OutFd >= 0 && ReadSome(OutFd, Out, deadline)) {
    }
    while (ErrFd >= 0 && ReadSome(ErrFd, Err, deadline)) {
    }
    int status = 0;
    while (waitpid(Pid, &status, WNOHANG) == 0) {
      if (SteadyClock::now() > deadline) return -1;
      usleep(1000);
    }
    Pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void Signal(int sig) const { kill(Pid, sig); }
  pid_t Id() const { return Pid; }

  std::string Out, Err;

private:
  static bool ReadSome(int fd, std::string& into, SteadyClock::time_point deadline) {
    if (!WaitFor(fd, POLLIN, deadline)) return false;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    into.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t Pid = -1;
  int OutFd = -1;
  int ErrFd = -1;
};

// The server on a free port; its log goes to the test's stderr unless the
// setup names a file.
struct TServerProcess {
  explicit TServerProcess(std::vector<std::string> options = {}, const TChildSetup& setup = {})
      : Child(WithFreePort(std::move(options)), false, setup) {
    const std::string line = Child.ReadLine();
    EXPECT_TRUE(line.starts_with("LISTENING ")) << "first line: " << line;
    if (line.starts_with("LISTENING ")) Port = std::stoi(line.substr(10));
  }
  // A free port, and no database unless the test names one: a test never
  // leaves rooms behind in the user's own folders.
  static std::vector<std::string> WithFreePort(std::vector<std::string> options) {
    options.insert(options.begin(), {"--listen", "127.0.0.1:0"});
    if (std::find(options.begin(), options.end(), "--db") == options.end()) options.insert(options.end(), {"--db", ":memory:"});
    return options;
  }
  // The descriptors the server has open now.
  int32_t OpenFiles() const {
    std::error_code ec;
    int32_t n = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(Child.Id()) + "/fd", ec), end;
         !ec && it != end; it.increment(ec))
      ++n;
    return n;
  }

  TChild Child;
  int32_t Port = 0;
};

// A file for a server's log, removed with it.
struct TLogFile {
  TLogFile() {
    char path[] = "/tmp/vaskel-log-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    Path = path;
  }
  ~TLogFile() { std::remove(Path.c_str()); }
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  std::string Text() const {
    std::ifstream f(Path);
    std::stringstream all;
    all << f.rdbuf();
    return all.str();
  }
  // Waits until the log holds the text; false when it does not in time.
  bool WaitFor(const std::string& text) const {
    const auto deadline = SteadyClock::now() + Patience;
    while (Text().find(text) == std::string::npos) {
      if (SteadyClock::now() > deadline) return false;
      usleep(10000);
    }
    return true;
  }

  std::string Path;
};

}  // namespace srvtest
