// The database's files on disk, looked at before SQLite opens them: a
// database and write-ahead log that do not belong together would make
// SQLite start afresh and throw the log away, so such a pair is refused;
// the files are made readable by their owner only; and the database is
// claimed for one server at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// A write-ahead log this long or shorter holds no change (its header only).
inline constexpr int64_t WalHeaderBytes = 32;
// Group and others get no access to the database's files.
inline constexpr unsigned PrivateFileMode = 0600;

// An empty string when the database at path and its log may be opened;
// otherwise a sentence for the user that names the file and says why not.
std::string UnsoundFilePair(const std::string& path);

// Makes the database file when there is none yet, private from the start
// (the log and the shared-memory file SQLite makes later take its mode),
// and tightens those of the three that exist with wider permissions, each
// with a line to note. False, with the reason, when it cannot make the file.
bool MakeFilesPrivate(const std::string& path, const std::function<void(const std::string&)>& note,
                      std::string& error);

// A sentence for the user: another server (or another program) holds the
// database. Moving the file aside would lose that server's rooms, so the
// sentence does not suggest it.
std::string InUseSentence(const std::string& path);

// The database for this server alone, for as long as the claim is held: an
// flock on the file, which SQLite's own locks (fcntl) neither see nor
// disturb, and which ends with the process however it ends.
class TFileClaim {
public:
  TFileClaim() = default;
  ~TFileClaim() { Release(); }
  TFileClaim(const TFileClaim&) = delete;
  TFileClaim& operator=(const TFileClaim&) = delete;

  // False, with a sentence for the user, when another server holds it.
  bool Take(const std::string& path, std::string& error);
  // Only once SQLite has closed the file: closing any descriptor of a file
  // drops the locks the process holds on it, SQLite's included.
  void Release();

private:
  int Fd = -1;
};
