#include "WalCheckpointer.h"

namespace {

// A checkpoint is wanted once the log holds this many frames (SQLite's own
// default for its checkpoints within commits).
constexpr int CheckpointFrames = 1000;
// After a pass that a busy writer kept from catching up, the next waits
// this long: passes back to back against commits every millisecond never
// catch up either, and only burn a core copying the same hot pages again
// and syncing the file. A pass after a rest copies each page once for all
// the commits that wrote it meanwhile.
constexpr auto RestAfterBehind = std::chrono::milliseconds(50);
// The log's bound, beyond which the writer checkpoints it itself.
constexpr int WriterCheckpointFrames = 16 * CheckpointFrames;

}  // namespace

bool TWalCheckpointer::Start(const std::string& path, std::string& error) {
  Stop();
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  // A connection finds the log only once it has read the database.
  if (sqlite3_open_v2(path.c_str(), &Db, flags, nullptr) != SQLITE_OK ||
      sqlite3_exec(Db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) != SQLITE_OK) {
    error = "cannot open the database " + path + " for checkpoints: " + sqlite3_errmsg(Db);
    sqlite3_close(Db);
    Db = nullptr;
    return false;
  }
  sqlite3_wal_autocheckpoint(Db, 0);
  Stopping = false;
  Wanted = false;
  Thread = std::thread([this] { Run(); });
  return true;
}

void TWalCheckpointer::Stop() {
  if (Thread.joinable()) {
    {
      const std::lock_guard<std::mutex> hold(RestLock);
      Stopping = true;
    }
    Resting.notify_one();
    Wanted = true;
    Wanted.notify_one();
    Thread.join();
  }
  if (Db) sqlite3_close(Db);
  Db = nullptr;
}

void TWalCheckpointer::Logged(sqlite3* writer, int frames) {
  if (frames >= WriterCheckpointFrames) {
    // Busy while our thread is at it: the next commit tries again.
    sqlite3_wal_checkpoint_v2(writer, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return;
  }
  if (frames >= CheckpointFrames && !Wanted.exchange(true)) Wanted.notify_one();
}

void TWalCheckpointer::Run() {
  for (;;) {
    Wanted.wait(false);
    if (Stopping) return;
    Wanted = false;
    int logged = 0, copied = 0;
    const int rc = sqlite3_wal_checkpoint_v2(Db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, &copied);
    if (rc == SQLITE_OK && copied < logged) Rest();
  }
}

void TWalCheckpointer::Rest() {
  std::unique_lock<std::mutex> hold(RestLock);
  Resting.wait_for(hold, RestAfterBehind, [this] { return Stopping.load(); });
}
