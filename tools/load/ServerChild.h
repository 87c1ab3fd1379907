// The vaskel-server that a run starts as its child, and what the process
// table tells about it and about ourselves.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <signal.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Raises the soft limit on open files to the hard one, and both to wanted
// when that is more and we may; the server we start inherits it, so both
// sides can hold every connection. The limit we got.
rlim_t RaiseFileLimit(rlim_t wanted);

// The server as our child: its stdout read for the port, its stderr (the log)
// handed to the event loop. Stopped on every way out of the program: by Stop
// when all goes well, by the destructor otherwise, and by the kernel
// (PR_SET_PDEATHSIG) should we die without either.
class TServerChild {
public:
  TServerChild() = default;
  TServerChild(const TServerChild&) = delete;
  TServerChild& operator=(const TServerChild&) = delete;
  ~TServerChild() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
    CloseFd(OutFd);
    CloseFd(ErrFd);
  }

  bool Start(const std::string& path, const std::vector<std::string>& args, std::string& error);
  // The port of the "LISTENING PORT" line; 0 when none came in time.
  int32_t WaitListening();
  // The log's descriptor, now the caller's to read and close.
  int TakeLog() { return std::exchange(ErrFd, -1); }
  // What the server has written to its log so far (why it did not start).
  std::string LogSoFar();
  pid_t Id() const { return Pid; }
  void Signal(int sig) const {
    if (Pid > 0) kill(Pid, sig);
  }
  // True once the process has ended (and been reaped); with options 0,
  // waits for that.
  bool Reap(int options = WNOHANG) {
    if (Pid <= 0) return true;
    if (waitpid(Pid, &Status, options) != Pid) return false;
    Pid = -1;
    return true;
  }
  // How it ended, once reaped: "exit 0" after a clean shutdown.
  std::string HowEnded() const {
    if (WIFEXITED(Status)) return "exit " + std::to_string(WEXITSTATUS(Status));
    return WIFSIGNALED(Status) ? "killed by signal " + std::to_string(WTERMSIG(Status)) : "?";
  }

private:
  static void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  [[noreturn]] static void RunChild(const std::string& path, const std::vector<std::string>& args, int out,
                                    int err, pid_t parent);
  std::string ReadLine();

  pid_t Pid = -1;
  int Status = 0;
  int OutFd = -1;
  int ErrFd = -1;
  std::string Out;
};

// The server's peak resident memory in KiB (VmHWM), and its resident
// memory now (VmRSS); -1 when unreadable.
int64_t PeakMemoryKb(pid_t pid);
int64_t ResidentMemoryKb(pid_t pid);
// The server's user plus system CPU time in seconds; -1 when unreadable.
double CpuSeconds(pid_t pid);
// The descriptors the server holds; -1 when unreadable.
int64_t OpenDescriptors(pid_t pid);
// Our own, in seconds.
double OwnCpuSeconds();
// The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg
// gives them ("?" when unreadable): other work on the machine skews every
// figure of a run.
std::string LoadAverage();
