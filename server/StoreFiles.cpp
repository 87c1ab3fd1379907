/*
 * Works on the database file and the -wal and -shm files beside it with plain system calls. The
 * pair check only reads sizes and tells a missing database from an empty one, so it has to come
 * before the step that creates the file. The claim comes after that step, since it opens the file
 * without creating it.
 */
#include "StoreFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The file's size, or -1 when there is no such file.
int64_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

std::string Octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

}  // namespace

std::string UnsoundFilePair(const std::string& path) {
  const std::string wal = path + "-wal";
  const int64_t logged = SizeOf(wal);
  // No log (-1) or one of at most 32 bytes passes whatever the database's size; from 33 bytes on
  // that size matters.
  if (logged <= WalHeaderBytes) return "";
  const int64_t size = SizeOf(path);
  const std::string held = " while its write-ahead log " + wal + " holds " + std::to_string(logged) + " bytes";
  // SQLite would take an empty or missing database for a new one and delete
  // the log, and with it the rooms of the last run.
  if (size == 0)
    return "the database " + path + " is empty" + held +
           ": the database file was cut short; restore it from a backup (the log alone cannot bring the rooms back)";
  if (size < 0)
    return "the database " + path + " is missing" + held +
           ": restore the database from a backup (the log alone cannot bring the rooms back)";
  return "";
}

bool MakeFilesPrivate(const std::string& path, const std::function<void(const std::string&)>& note,
                      std::string& error) {
  // O_EXCL makes the test and the creation one step: an existing database gives EEXIST, is left as
  // it is and goes on to the loop below.
  const int made = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, PrivateFileMode);
  if (made >= 0) {
    close(made);
  } else if (errno != EEXIST) {
    error = "cannot make the database " + path + ": " + std::strerror(errno);
    return false;
  }
  for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0 || (st.st_mode & 077) == 0) continue;
    const unsigned was = st.st_mode & 07777;
    // Only the bits of group and others are cleared: 0644 becomes 0600, 0750 becomes 0700. A chmod
    // that fails is noted and does not stop the start.
    const unsigned now = was & ~077u;
    if (chmod(file.c_str(), now) == 0)
      note("database: " + file + " was open to others (" + Octal(was) + "), now " + Octal(now));
    else
      note("database: " + file + " is open to others (" + Octal(was) + ") and cannot be changed: " +
           std::strerror(errno));
  }
  return true;
}

std::string InUseSentence(const std::string& path) {
  return "the database " + path + " is in use by another server, which holds it for as long as it runs; " +
         "stop that one first, or give this server a database of its own with --db";
}

bool TFileClaim::Take(const std::string& path, std::string& error) {
  Release();
  Fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    error = "cannot open the database " + path + ": " + std::strerror(errno);
    return false;
  }
  if (flock(Fd, LOCK_EX | LOCK_NB) == 0) return true;
  // The sentence is built before Release, whose close could change errno.
  error = errno == EWOULDBLOCK ? InUseSentence(path)
                               : "cannot lock the database " + path + ": " + std::strerror(errno);
  Release();
  return false;
}

void TFileClaim::Release() {
  if (Fd >= 0) close(Fd);
  // With -1 a second Release, the destructor's included, closes nothing.
  Fd = -1;
}
