// Folds the write-ahead log back into the database file on a thread of its
// own, through a connection of its own, so that a checkpoint's copying and
// syncing never holds up a commit (a checkpoint inside a commit cost a
// tenth of the time of a busy server, in stalls of ~10 ms).
//
// Its checkpoints are passive: they take no lock the writer waits for, so
// the writer never meets SQLite's busy sleeps. The writer starts the log
// afresh at its first commit after a checkpoint that caught up with it.
// With commits coming in all the time a pass cannot catch up; the next then
// rests a while, and copies each page once for all the commits that wrote
// it meanwhile. Should the log outgrow its bound, the writer checkpoints it
// itself once between two commits, with little left to copy, and the log
// starts afresh.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class TWalCheckpointer {
public:
  TWalCheckpointer() = default;
  ~TWalCheckpointer() { Stop(); }
  TWalCheckpointer(const TWalCheckpointer&) = delete;
  TWalCheckpointer& operator=(const TWalCheckpointer&) = delete;

  // The database must be in WAL mode already. False with the reason when
  // the second connection cannot be opened.
  bool Start(const std::string& path, std::string& error);
  // Lets a checkpoint under way finish.
  void Stop();
  // From the writer's thread after each commit: its connection, and the
  // frames its log holds now.
  void Logged(sqlite3* writer, int frames);

private:
  void Run();
  // Waits a while before the next pass, unless stopped meanwhile.
  void Rest();

  sqlite3* Db = nullptr;
  std::thread Thread;
  std::atomic<bool> Wanted{false};
  std::atomic<bool> Stopping{false};
  std::mutex RestLock;
  std::condition_variable Resting;
};
