// Database services of a test's or a load run's own: a private PostgreSQL
// cluster (initdb in a temporary folder, its server listening on a Unix
// socket there and on no TCP port) and a redis-server on a Unix socket (and,
// when asked, a loopback port), both stopped and their folders removed with
// the object. Nothing depends on a system service.
//
// PostgreSQL refuses to run as root: as root the cluster belongs to the
// "postgres" account that Debian's package makes, and the test still
// reaches it through the socket, as that account.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace svctest {

namespace fs = std::filesystem;

// The program's path: on PATH, else in Debian's versioned PostgreSQL folder.
inline std::string FindProgram(const std::string& name) {
  if (const char* path = std::getenv("PATH")) {
    std::string dirs = path;
    for (size_t at = 0; at <= dirs.size();) {
      const size_t end = std::min(dirs.find(':', at), dirs.size());
      const fs::path candidate = fs::path(dirs.substr(at, end - at)) / name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
      at = end + 1;
    }
  }
  std::error_code ec;
  for (const auto& version : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const fs::path candidate = version.path() / "bin" / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

// Runs the program with its arguments and waits; as user when one is named.
// True when it exits 0. What it says on stdout (its progress) is dropped;
// its complaints on stderr are kept.
inline bool RunAs(const passwd* user, const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (user && (setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0)) _exit(126);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A loopback TCP port that was free a moment ago; 0 when none was found.
inline int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  const bool found = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) == 0;
  if (fd >= 0) close(fd);
  return found ? ntohs(at.sin_port) : 0;
}

inline std::string MakeTempDir(const char* prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  return mkdtemp(pattern.data()) ? pattern : "";
}

class TPgCluster {
public:
  TPgCluster() {
    const std::string initdb = FindProgram("initdb"), pgCtl = FindProgram("pg_ctl");
    if (initdb.empty() || pgCtl.empty()) {
      Why = "initdb or pg_ctl not found (Debian's postgresql package)";
      return;
    }
    PgCtl = pgCtl;
    Dir = MakeTempDir("vaskel-pg-");
    if (getuid() == 0) {
      Owner = getpwnam("postgres");
      if (!Owner) {
        Why = "as root the cluster needs the postgres account";
        return;
      }
      if (chown(Dir.c_str(), Owner->pw_uid, Owner->pw_gid) != 0) {
        Why = "cannot give the cluster's folder to postgres";
        return;
      }
    }
    const std::string data = Dir + "/data";
    if (!RunAs(Owner, {initdb, "-D", data, "-A", "trust", "-U", User(), "--no-sync", "-E", "UTF8"})) {
      Why = "initdb failed";
      return;
    }
    // No TCP port: the socket in our folder is the only way in.
    Started = RunAs(Owner, {PgCtl, "-D", data, "-l", Dir + "/server.log", "-w", "-t", "30", "-o",
                            "-c listen_addresses='' -c unix_socket_directories='" + Dir + "' -c fsync=off", "start"});
    if (!Started) Why = "pg_ctl start failed (see " + Dir + "/server.log)";
  }
  ~TPgCluster() {
    if (Started) RunAs(Owner, {PgCtl, "-D", Dir + "/data", "-m", "immediate", "-w", "stop"});
    std::error_code ec;
    if (!Dir.empty()) fs::remove_all(Dir, ec);
  }
  TPgCluster(const TPgCluster&) = delete;
  TPgCluster& operator=(const TPgCluster&) = delete;

  bool Ready() const { return Started; }
  const std::string& WhyNot() const { return Why; }
  // A libpq connection string for the cluster's own database.
  std::string ConnInfo() const { return "host=" + Dir + " dbname=postgres user=" + User(); }
  // The same as a postgresql:// address, for the database named.
  std::string Uri(const std::string& db) const { return "postgresql://" + User() + "@/" + db + "?host=" + Dir; }

private:
  std::string User() const { return Owner ? Owner->pw_name : "vaskel"; }

  std::string PgCtl;
  std::string Dir;
  const passwd* Owner = nullptr;
  bool Started = false;
  std::string Why;
};

class TRedisServer {
public:
  // tcpPort > 0: also listening on 127.0.0.1 at that port.
  explicit TRedisServer(int tcpPort = 0) : TcpPort(tcpPort) {
    Program = FindProgram("redis-server");
    if (Program.empty()) {
      Why = "redis-server not found (Debian's redis-server package)";
      return;
    }
    Dir = MakeTempDir("vaskel-redis-");
    Start();
  }
  ~TRedisServer() {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      kill(Pid, SIGCONT);  // a frozen server acts on the SIGTERM only once thawed
      waitpid(Pid, nullptr, 0);
    }
    std::error_code ec;
    if (!Dir.empty()) fs::remove_all(Dir, ec);
  }
  TRedisServer(const TRedisServer&) = delete;
  TRedisServer& operator=(const TRedisServer&) = delete;

  bool Ready() const { return Why.empty(); }
  const std::string& WhyNot() const { return Why; }
  std::string Socket() const { return Dir + "/redis.sock"; }
  // The loopback port it was asked to listen on; 0 for none.
  int Port() const { return TcpPort; }
  // A hang: the server stops answering but keeps its connections.
  void Freeze(bool frozen) {
    if (Pid > 0) kill(Pid, frozen ? SIGSTOP : SIGCONT);
  }

  // A crash: SIGKILL, no chance to close its connections politely.
  void Kill() {
    if (Pid <= 0) return;
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
    Pid = -1;
  }
  // A fresh server, empty, on the same socket (after Kill).
  bool Restart() {
    Kill();
    Start();
    return Ready();
  }

private:
  void Start() {
    // The dead server's socket file is still there: gone first, so that
    // the wait below sees the new one.
    std::error_code ec;
    fs::remove(Socket(), ec);
    Why.clear();
    const pid_t parent = getpid();
    Pid = fork();
    if (Pid == 0) {
      // It goes with us, even when we are killed without a chance to stop it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      // Nothing saved; a Unix socket in our folder, and loopback only when asked.
      const std::string log = Dir + "/redis.log", port = std::to_string(TcpPort);
      execl(Program.c_str(), Program.c_str(), "--port", port.c_str(), "--bind", "127.0.0.1", "--unixsocket",
            Socket().c_str(), "--save", "", "--appendonly", "no", "--dir", Dir.c_str(), "--logfile", log.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 300 && !fs::exists(Socket()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(Socket())) Why = "redis-server did not open its socket";
  }

  const int TcpPort;
  std::string Program;
  std::string Dir;
  pid_t Pid = -1;
  std::string Why;
};

}  // namespace svctest
