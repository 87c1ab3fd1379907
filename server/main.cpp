// vaskel-server: reads the command line, then serves until SIGTERM or SIGINT.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>

#include "PgStore.h"
#include "RoomStore.h"
#include "ServerSettings.h"
#include "TlsSetup.h"
#include "WsServer.h"

namespace {

// "2024-05-01T12:00:00.123Z": UTC, so that lines of servers in different
// places sort together.
std::string Timestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(ms));
  return std::string(text) + millis;
}

// One write per line: stderr is unbuffered, and a line written in pieces
// costs a system call each and may be torn apart by anything else written
// to the same log.
void LogLine(const std::string& line) {
  const std::string text = Timestamp() + ' ' + line + '\n';
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Every connection is a descriptor: the server takes all that the system
// lets it have (systemd's LimitNOFILE=, say), not only the soft limit.
void RaiseOpenFileLimit() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace

int main(int argc, char** argv) {
  const TParsedCommandLine command = ParseCommandLine(argc, argv);
  if (!command.Run) {
    (command.ExitCode == 0 ? std::cout : std::cerr) << command.Message << '\n';
    return command.ExitCode;
  }
  // A peer that vanishes mid-write must cost us an error, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  RaiseOpenFileLimit();
  std::string error;
  // Before anything is made on disk (the default database's folder
  // included): a server that cannot serve leaves nothing behind.
  if (!TlsFilesServe(command.Settings, error)) {
    std::cerr << "vaskel-server: " << error << '\n';
    return 1;
  }
  // The rooms of the last run come back before anyone can connect.
  const std::string db = command.Settings.DbPath.empty() ? TRoomStore::DefaultPath() : command.Settings.DbPath;
  // Nothing to keep, nothing to wait for: without a store every line goes
  // out as soon as it is made.
  const bool keep = db != KeepNowhere;
  std::unique_ptr<TRoomKeeper> store;
  std::string where = db;  // never a PostgreSQL address: it may hold a password
  if (NamesPostgres(db)) {
    auto pg = std::make_unique<TPgStore>();
    // One node of several: the rooms it makes are marked as its own.
    const bool opened = pg->Open(db, command.Settings.NodeName, error);
    where = pg->Where();
    if (opened) store = std::move(pg);
  } else if (keep) {
    auto file = std::make_unique<TRoomStore>(LogLine);
    if (file->Open(db, error)) store = std::move(file);
  }
  if (keep && !store) {
    std::cerr << "vaskel-server: " << error << '\n';
    return 1;
  }
  LogLine(keep ? "rooms kept in " + where : "rooms not kept (" + db + ")");
  TWsServer server(command.Settings, LogLine, store.get());
  if (!server.Listen(error)) {
    std::cerr << "vaskel-server: " << error << '\n';
    return 1;
  }
  // Scripts and tests wait for this line to learn the port.
  std::cout << "LISTENING " << server.Port() << std::endl;
  const bool tls = !command.Settings.TlsCertPath.empty();
  LogLine("listening on " + command.Settings.ListenHost + ":" + std::to_string(server.Port()) +
          (tls ? " with TLS only (wss://, https://)" : " without TLS (ws://, http://)"));
  server.Run();
  LogLine("stopped");
  return 0;
}
