#include "ServerChild.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "TextWords.h"

namespace {

// How long the server may take to say it is listening.
constexpr auto ListeningPatience = std::chrono::seconds(10);

}  // namespace

rlim_t RaiseFileLimit(rlim_t wanted) {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 0;
  if (r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
    getrlimit(RLIMIT_NOFILE, &r);
  }
  // Beyond the hard limit only with the right to raise it (as root).
  if (r.rlim_cur < wanted) {
    const rlimit more{wanted, wanted};
    if (setrlimit(RLIMIT_NOFILE, &more) == 0) r = more;
  }
  return r.rlim_cur;
}

bool TServerChild::Start(const std::string& path, const std::vector<std::string>& args, std::string& error) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return error = "pipe failed", false;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]), close(out[1]);
    return error = "pipe failed", false;
  }
  const pid_t parent = getpid();
  Pid = fork();
  if (Pid == 0) RunChild(path, args, out[1], err[1], parent);
  close(out[1]);
  close(err[1]);
  OutFd = out[0];
  ErrFd = err[0];
  if (Pid < 0) return error = "fork failed", false;
  return true;
}

void TServerChild::RunChild(const std::string& path, const std::vector<std::string>& args, int out, int err,
                            pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);  // the parent died before the line above
  const int null = open("/dev/null", O_RDONLY);
  if (null >= 0) dup2(null, 0);
  dup2(out, 1);
  dup2(err, 2);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  std::fprintf(stderr, "vaskel-load: cannot run %s\n", path.c_str());
  _exit(127);
}

std::string TServerChild::ReadLine() {
  const auto deadline = std::chrono::steady_clock::now() + ListeningPatience;
  while (Out.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{OutFd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
    char buf[512];
    const ssize_t n = read(OutFd, buf, sizeof buf);
    if (n <= 0) return "";
    Out.append(buf, static_cast<size_t>(n));
  }
  return Out.substr(0, Out.find('\n'));
}

int32_t TServerChild::WaitListening() {
  const std::string line = ReadLine();
  // Nothing else comes on stdout; a closed pipe cannot block the server.
  CloseFd(OutFd);
  int32_t port = 0;
  constexpr std::string_view Prefix = "LISTENING ";
  if (!line.starts_with(Prefix) || !StrToIntStrict(std::string_view(line).substr(Prefix.size()), port, DigitsOnly)) return 0;
  return port;
}

std::string TServerChild::LogSoFar() {
  std::string text;
  char buf[1024];
  for (pollfd p{ErrFd, POLLIN, 0}; ErrFd >= 0 && text.size() < 4096 && poll(&p, 1, 200) > 0;) {
    const ssize_t n = read(ErrFd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

namespace {

// A figure in KiB from /proc/PID/status, by its name with the colon.
int64_t StatusKb(pid_t pid, std::string_view field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);) {
    if (!line.starts_with(field)) continue;
    return std::strtoll(line.c_str() + field.size(), nullptr, 10);
  }
  return -1;
}

}  // namespace

int64_t PeakMemoryKb(pid_t pid) { return StatusKb(pid, "VmHWM:"); }

int64_t ResidentMemoryKb(pid_t pid) { return StatusKb(pid, "VmRSS:"); }

double CpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The command name may hold spaces: the fields are counted after its ')'.
  const size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  const TWords fields = SplitWords(std::string_view(all).substr(close + 1));
  constexpr size_t UtimeAt = 11, StimeAt = 12;  // fields 14 and 15 of stat(5)
  if (fields.size() <= StimeAt) return -1;
  const double ticks = std::stod(fields[UtimeAt]) + std::stod(fields[StimeAt]);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int64_t OpenDescriptors(pid_t pid) {
  if (pid <= 0) return -1;
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec);
  if (ec) return -1;
  int64_t n = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return -1;
    ++n;
  }
  return n;
}

double OwnCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(f >> one >> five >> fifteen)) return "?";
  return one + " " + five + " " + fifteen;
}
