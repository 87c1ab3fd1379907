// The shelf of past games: every record the program keeps, one file each in
// a private folder of the user's data directory ("games/"), the newest
// MaxKeptGames of them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "FileWriter.h"
#include "PastGame.h"

inline constexpr size_t MaxKeptGames = 200;
// The ending of the shelf's files; other files in the folder are left alone.
inline constexpr const char* PastGameExt = ".game";

// "<data dir>/games/", with the trailing slash.
std::string PastGamesDir();

// Reads and checks a record file (ReadPastGame); a file that cannot be read
// or is too large is refused with a sentence as well.
bool ReadPastGameFile(const std::string& path, TPastGame& game, std::string& error);

struct TPastEntry {
  std::string Path;
  TPastSummary Summary;
};

class TPastGames {
public:
  explicit TPastGames(std::string dir = PastGamesDir());

  const std::string& Dir() const { return FDir; }
  // Queues the record's file (named after its start: "2026-12-18_082720.game",
  // made unique) and the removal of the oldest beyond MaxKeptGames, on the
  // writer's thread. The folder is kept private (0700, files 0600).
  // Returns the file's path.
  std::string Save(const TPastGame& game, TFileWriter& files) const;
  // The records whose header reads, newest first (by start, then by name).
  // Only the headers are read: a record damaged further on is listed, and
  // refused when opened.
  std::vector<TPastEntry> List() const;

private:
  // The shelf's file names, oldest first.
  std::vector<std::string> FileNames() const;

  std::string FDir;
};
