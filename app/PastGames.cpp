/*
 * Keeps each game record in a file of its own, with the folder itself as the only index: FileNames
 * scans it afresh on every call. Save derives a free name from the game's start and hands the
 * writing and the pruning to the TFileWriter. List goes the other way, parsing the head of each
 * file and sorting what parses.
 */
#include "PastGames.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "TextIni.h"

static_assert(MaxPastGameBytes <= MaxTextFileBytes, "ReadFileText must take every record");

namespace {

// A header is a dozen short lines; this much of a file holds it whole.
constexpr size_t HeaderBytes = 4096;

bool EndsWith(const std::string& s, std::string_view end) {
  return s.size() > end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Fixed-width UTC fields, largest first, make names sort by start. A start below 0 counts as 0 and
// gives "1970-01-01_000000".
std::string NameFor(int64_t started) {
  const auto t = static_cast<std::time_t>(std::max<int64_t>(started, 0));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d_%H%M%S", &tm);
  return buf;
}

// The start of the file, enough for its header; false when it cannot be read.
bool ReadHead(const std::string& path, std::string& head) {
  // O_NONBLOCK keeps the open from hanging on a FIFO with a record's name; the fstat then turns
  // away whatever is not a regular file.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    head.resize(HeaderBytes);
    // A long record is cut here, perhaps in mid-line; ReadPastSummary stops at the "moves" line
    // and, unlike ReadPastGame, asks for no final line feed.
    const ssize_t n = read(fd, head.data(), head.size());
    ok = n >= 0;
    head.resize(ok ? static_cast<size_t>(n) : 0);
  }
  close(fd);
  return ok;
}

}  // namespace

std::string PastGamesDir() { return DataDir() + "games/"; }

bool ReadPastGameFile(const std::string& path, TPastGame& game, std::string& error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "The file " + path + " cannot be opened.";
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > MaxPastGameBytes) {
    error = "The file is too large to be a game record.";
    return false;
  }
  std::string text;
  if (!ReadFileText(path, text)) {
    error = "The file " + path + " cannot be read.";
    return false;
  }
  return ReadPastGame(text, game, error);
}

TPastGames::TPastGames(std::string dir) : FDir(std::move(dir)) {
  if (!FDir.empty() && FDir.back() != '/') FDir += '/';
}

std::vector<std::string> TPastGames::FileNames() const {
  std::vector<std::string> names;
  DIR* d = opendir(FDir.c_str());
  if (!d) return names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name[0] != '.' && EndsWith(name, PastGameExt)) names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string TPastGames::Save(const TPastGame& game, TFileWriter& files) const {
  // Made 0700 by the writer when missing; one that exists is made so here.
  chmod(FDir.c_str(), 0700);
  std::vector<std::string> names = FileNames();
  const std::string base = NameFor(game.Started);
  std::string name = base + PastGameExt;
  // The search relies on FileNames returning sorted names. A second game begun in the same second
  // gets "-2" before the ending.
  for (int32_t n = 2; std::binary_search(names.begin(), names.end(), name); ++n)
    name = base + "-" + std::to_string(n) + PastGameExt;
  files.Write(FDir + name, WritePastGame(game));
  // The new name counts toward the limit: 200 files already there make 201 names, so only i = 0
  // passes and one file goes. Adding to i, not subtracting from size(), avoids unsigned
  // wrap-around on a short list.
  names.insert(std::upper_bound(names.begin(), names.end(), name), name);
  // Names sort as the games began: the first ones are the oldest.
  for (size_t i = 0; i + MaxKeptGames < names.size(); ++i) files.Remove(FDir + names[i]);
  return FDir + name;
}

std::vector<TPastEntry> TPastGames::List() const {
  std::vector<TPastEntry> list;
  std::string head, error;
  for (const std::string& name : FileNames()) {
    TPastEntry e{FDir + name, {}};
    if (ReadHead(e.Path, head) && ReadPastSummary(head, e.Summary, error)) list.push_back(std::move(e));
  }
  std::stable_sort(list.begin(), list.end(), [](const TPastEntry& a, const TPastEntry& b) {
    return a.Summary.Started != b.Summary.Started ? a.Summary.Started > b.Summary.Started
                                                  : a.Path > b.Path;
  });
  return list;
}
