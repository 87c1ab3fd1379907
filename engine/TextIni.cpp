/*
 * Keeps settings and saved games as text. TTextIni parses and prints sections of key=value lines,
 * the file functions find the user's directories and read or replace whole files, and the game
 * functions turn a TDravGame position into text and back. LoadFromText passes each entry to
 * WriteString, which fills the arrays and the hash indexes that the Read functions search;
 * SaveToText goes the other way. SaveGameText and LoadGameText work on strings alone, so reading
 * and writing the file is up to their caller.
 */
#include "TextIni.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* AppName = "vaskel";

// Compared as unsigned bytes: UTF-8 continuation bytes are not blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// The result is a view into s and lives only as long as the text behind it. A string of nothing
// but blanks gives an empty view.
std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Only A to Z change, whatever the locale, so the bytes of other UTF-8 letters pass through and
// must match exactly.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Folded(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

// One string per entry name; the section's length in front keeps "ab"+"c"
// apart from "a"+"bc".
std::string EntryName(std::string_view section, std::string_view key) {
  // Section "ab" with key "C" gives "2:abc", while section "a" with key "bC" gives "1:abc".
  return std::to_string(section.size()) + ':' + Folded(section) + Folded(key);
}

}  // namespace

// ---------------------------------------------------------------- TTextIni

void TTextIni::Clear() {
  // The indexes hold positions in these arrays, so all of them must be emptied together.
  Sections.clear();
  Keys.clear();
  Values.clear();
  Count = 0;
  SectionNames.clear();
  FEntryIndex.clear();
  FSectionIndex.clear();
}

void TTextIni::LoadFromText(std::string_view text) {
  Clear();
  std::string section;
  size_t pos = 0;
  for (;;) {
    const size_t lf = text.find('\n', pos);
    const std::string_view line =
        Trim(text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos));
    if (!line.empty() && line[0] != ';' && line[0] != '#') {
      // A header needs both brackets. A line such as "[a=1" falls through to the key branch and is
      // stored under the key "[a".
      if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        section = std::string(Trim(line.substr(1, line.size() - 2)));
        // The section is recorded even when no key follows, so an empty one survives a load and a
        // save.
        AddSection(section);
      } else {
        // The first "=" splits the line, so "a=b=c" stores "b=c" under "a".
        const size_t eq = line.find('=');
        if (eq != std::string_view::npos && eq > 0)
          WriteString(section, Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
      }
    }
    // The end is tested only after the line is handled, so a last line without a line feed still
    // counts.
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
}

std::string TTextIni::SaveToText() const {
  // The entries of each section in their order, gathered in one pass.
  std::vector<std::vector<int32_t>> bySection(SectionNames.size());
  // Going up by index keeps the insertion order within a section. Two blocks of the same section
  // in the input come out as one, under the first header's spelling.
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t sec = SectionIndex(Sections[static_cast<size_t>(i)]);
    // The arrays are public, so an entry may name a section the index does not know; such an entry
    // is left out of the text.
    if (sec >= 0) bySection[static_cast<size_t>(sec)].push_back(i);
  }
  std::string out;
  for (size_t s = 0; s < SectionNames.size(); ++s) {
    out += '[';
    out += SectionNames[s];
    out += "]\n";
    for (const int32_t i : bySection[s]) {
      out += Keys[static_cast<size_t>(i)];
      out += '=';
      out += Values[static_cast<size_t>(i)];
      out += '\n';
    }
  }
  return out;
}

int32_t TTextIni::IndexOf(std::string_view section, std::string_view key) const {
  const auto it = FEntryIndex.find(EntryName(section, key));
  return it == FEntryIndex.end() ? -1 : it->second;
}

int32_t TTextIni::SectionIndex(std::string_view name) const {
  const auto it = FSectionIndex.find(Folded(name));
  return it == FSectionIndex.end() ? -1 : it->second;
}

void TTextIni::AddSection(std::string_view name) {
  // The stored number is the position the name is about to take, so it must be read before
  // SectionNames grows. A known name, in whatever letter case, changes nothing.
  if (FSectionIndex.try_emplace(Folded(name), static_cast<int32_t>(SectionNames.size())).second)
    SectionNames.emplace_back(name);
}

std::string TTextIni::ReadString(std::string_view section, std::string_view key,
                                 std::string_view def) const {
  const int32_t i = IndexOf(section, key);
  return std::string(i < 0 ? def : std::string_view(Values[static_cast<size_t>(i)]));
}

int32_t TTextIni::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  const int32_t i = IndexOf(section, key);
  int32_t v = def;
  // v is returned only after a successful parse, so the result does not depend on what a failed
  // one leaves in it.
  if (i >= 0 && StrToIntStrict(Values[static_cast<size_t>(i)], v)) return v;
  return def;
}

bool TTextIni::ReadBool(std::string_view section, std::string_view key, bool def) const {
  // Any integer but 0 is true, so "2" counts as true, while a word such as "yes" gives the
  // default.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TTextIni::WriteString(std::string_view section, std::string_view key,
                           std::string_view value) {
  // One lookup both finds and adds: a new name gets Count, the index its entry will have after the
  // appends below. The three arrays and Count must grow together, or later indexes would point at
  // the wrong entry.
  const auto [it, added] = FEntryIndex.try_emplace(EntryName(section, key), Count);
  if (!added) {
    Values[static_cast<size_t>(it->second)] = value;
    return;
  }
  AddSection(section);
  Sections.emplace_back(section);
  Keys.emplace_back(key);
  Values.emplace_back(value);
  ++Count;
}

void TTextIni::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TTextIni::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

// ------------------------------------------------------------------- files

namespace {

// A HOME that is unset or empty falls back to the password database. An empty result means that
// neither names a directory.
std::string HomeDir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return {};
}

std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// mkdir -p: every missing directory along the way is made private to the user.
bool MakeDirs(const std::string& dir) {
  // A bare file name has no directory part, so there is nothing to make.
  if (dir.empty()) return true;
  size_t pos = 0;
  while (pos < dir.size()) {
    // Searching from pos + 1 steps over the slash that ended the last part: "/a/b" gives "/a",
    // then "/a/b".
    size_t slash = dir.find('/', pos + 1);
    if (slash == std::string::npos) slash = dir.size();
    const std::string part = dir.substr(0, slash);
    pos = slash;
    if (part == "/" || part.empty()) continue;
    if (mkdir(part.c_str(), 0700) == 0) {
      chmod(part.c_str(), 0700);  // whatever the umask took away
      continue;
    }
    // Something already there will do only if it is a directory. stat follows links, so a link to
    // a directory passes, and the mode of what exists is left alone.
    if (errno != EEXIST) return false;
    struct stat st;
    if (stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

bool WriteAll(int fd, std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    // write may take only part of the text, so the loop moves on by what was taken and repeats an
    // interrupted call.
    const ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Flushes the directory entry, so that the rename itself lasts through a power cut. Errors are
// ignored: the new file is already at its path by then.
void SyncDir(const std::string& dir) {
  const int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

namespace {

// "<$variable>/vaskel/", or "<home>/<fallback>/vaskel/". A relative value of
// the variable is invalid and must be ignored.
std::string XdgAppDir(const char* variable, const char* fallback) {
  const char* xdg = std::getenv(variable);
  std::string base;
  if (xdg && xdg[0] == '/')
    base = WithSlash(xdg);
  else {
    const std::string home = HomeDir();
    // WithSlash would turn an empty home into "/", so it is skipped; the path is then relative to
    // the working directory, as in ".config/vaskel/".
    base = (home.empty() ? std::string() : WithSlash(home)) + fallback + "/";
  }
  return base + AppName + "/";
}

}  // namespace

std::string ConfigDir() { return XdgAppDir("XDG_CONFIG_HOME", ".config"); }

std::string CacheDir() { return XdgAppDir("XDG_CACHE_HOME", ".cache"); }

std::string DataDir() { return XdgAppDir("XDG_DATA_HOME", ".local/share"); }

std::string ConfigPath(std::string_view fileName) { return ConfigDir() + std::string(fileName); }

bool FileExistsAt(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ReadFileText(const std::string& path, std::string& text) {
  text.clear();
  // O_NONBLOCK so that a FIFO in the file's place cannot hang the program.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool ok = false;
  struct stat st;
  // The checks use the open descriptor and not the path, so they apply to the very file that is
  // read even if the path is replaced meanwhile.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) <= MaxTextFileBytes) {
    // Exceptions are caught here so that the close below still runs when memory runs out.
    try {
      std::string buf;
      buf.reserve(static_cast<size_t>(st.st_size));
      char chunk[8192];
      // A file that grows while it is read is cut off one byte past the
      // limit, which is enough to refuse it.
      while (buf.size() <= MaxTextFileBytes) {
        const ssize_t n = read(fd, chunk, std::min(sizeof chunk, MaxTextFileBytes + 1 - buf.size()));
        if (n < 0) {
          if (errno == EINTR) continue;
          break;
        }
        if (n == 0) {
          ok = true;
          break;
        }
        buf.append(chunk, static_cast<size_t>(n));
      }
      // Only the end of the file sets ok, so a read error or an overlong file leaves text empty
      // instead of partly filled.
      if (ok) text = std::move(buf);
    } catch (...) {
      ok = false;
    }
  }
  close(fd);
  return ok;
}

bool WriteFileText(const std::string& path, std::string_view text) {
  try {
    // A path that names no file is refused before any directory is created.
    if (path.empty() || path.back() == '/') return false;
    const size_t slash = path.rfind('/');
    // "a.ini" gives "", "/a.ini" gives "/" and "/x/a.ini" gives "/x".
    const std::string dir = slash == std::string::npos ? std::string()
                            : slash == 0                ? std::string("/")
                                                        : path.substr(0, slash);
    if (!MakeDirs(dir)) return false;

    // A leftover from an interrupted write (or anything planted there) goes;
    // O_EXCL | O_NOFOLLOW then guarantee a fresh file of our own.
    const std::string tmp = path + ".tmp";
    unlink(tmp.c_str());
    const int fd = open(tmp.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The data must reach the disk before the rename, or a power cut could leave an incomplete
    // file under the final name.
    bool ok = WriteAll(fd, text) && fsync(fd) == 0;
    // close can still report a failed write, so its result counts too.
    if (close(fd) != 0) ok = false;
    // rename replaces the old file in one step: there is never a moment with
    // neither the old nor the new content at path.
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) {
      SyncDir(dir);
      return true;
    }
    unlink(tmp.c_str());
    return false;
  } catch (...) {
    return false;
  }
}

// A file that is not there is no error: the results of unlink are ignored.
void DeleteFileAndTmp(const std::string& path) {
  unlink(path.c_str());
  unlink((path + ".tmp").c_str());
}

void DeleteStaleTmp(const std::string& path) { unlink((path + ".tmp").c_str()); }

// --------------------------------------------------------------- game text

namespace {

constexpr const char* GameSection = "game";
constexpr int32_t ListSentinel = 2147483647;

// A missing list key reads as the empty list.
bool ReadList(const TTextIni& ini, std::string_view key, int32_t highIndex,
              std::vector<int32_t>& values) {
  return TextToIntList(ini.ReadString(GameSection, key, ""), values, highIndex);
}

// Reads the position's values as they stand; whether they make a position
// a game could be in is the engine's to judge (TDravGame::Restore).
bool ReadRecord(const TTextIni& ini, TGameRecord& r) {
  std::vector<int32_t> list;
  // Captures list by reference, so it reads whatever was parsed last. The size tests before its
  // uses keep the index in range.
  const auto at = [&list](int32_t i) { return list[static_cast<size_t>(i)]; };
  // A missing version reads as 0 and is refused like any number but 1, the one SaveGameText
  // writes.
  if (ini.ReadInteger(GameSection, "version", 0) != 1) return false;

  // Only a 1 makes a seat active.
  if (!ReadList(ini, "active", SeatCount - 1, list) || list.size() != size_t{SeatCount})
    return false;
  bool active[SeatCount];
  for (int32_t s = 0; s < SeatCount; ++s) active[s] = at(s) == 1;
  r.Setup = TGameSetup::FromSeats(active, ini.ReadBool(GameSection, "teams", false),
                                  IntToOpts(ini.ReadInteger(GameSection, "opts", 0)));

  // Place and index of each marble.
  if (!ReadList(ini, "marbles", 2 * MarbleCount - 1, list) ||
      list.size() != size_t{2 * MarbleCount})
    return false;
  // The list holds pairs: marble 3 takes items 6 and 7.
  for (int32_t m = 0; m < MarbleCount; ++m)
    r.Marbles[static_cast<size_t>(m)] = TMarble{static_cast<TPlace>(at(2 * m)), at(2 * m + 1)};

  for (int32_t s = 0; s < SeatCount; ++s)
    if (!ReadList(ini, "hand" + std::to_string(s), DeckSize - 1, r.Hands[static_cast<size_t>(s)]))
      return false;
  if (!ReadList(ini, "deck", DeckSize - 1, r.Deck) ||
      !ReadList(ini, "discards", DeckSize - 1, r.Discards))
    return false;

  // A missing dealer or turn does not fail here: it becomes -1, which is no seat, and is passed on
  // for Restore to judge.
  r.Dealer = ini.ReadInteger(GameSection, "dealer", -1);
  r.Turn = ini.ReadInteger(GameSection, "turn", -1);
  r.DealIdx = ini.ReadInteger(GameSection, "dealidx", 0);
  r.SevenLeft = ini.ReadInteger(GameSection, "sevenleft", 0);
  r.SevenCard = ini.ReadInteger(GameSection, "sevencard", 0);
  r.Penalty = ini.ReadInteger(GameSection, "penalty", -1);
  r.Await = ini.ReadBool(GameSection, "await", false);
  r.HeavenFrom = ini.ReadInteger(GameSection, "heavenfrom", -1);
  r.Rng.State = ini.ReadInteger(GameSection, "rng", 0);
  r.Plays = ini.ReadInteger(GameSection, "plays", 0);
  return true;
}

}  // namespace

int32_t OptsToInt(TOptRules opts) { return static_cast<int32_t>(opts.Mask()); }

// A negative number wraps to unsigned before the mask is applied, so -1 has every bit set and
// turns on all the optional rules.
TOptRules IntToOpts(int32_t value) { return TOptRules::FromMask(static_cast<uint32_t>(value)); }

std::string IntListToText(std::span<const int32_t> values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(values[i]);
  }
  return out;
}

bool TextToIntList(std::string_view text, std::vector<int32_t>& values, int32_t highIndex) {
  values.clear();
  // Handled before the loop, which would take "" for one empty piece and fail.
  if (text.empty()) return true;
  size_t pos = 0;
  for (;;) {
    const size_t comma = text.find(',', pos);
    const std::string_view piece =
        text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    int32_t v = ListSentinel;
    // The count is tested before the piece is parsed, so the list never outgrows highIndex + 1:
    // with highIndex 1, "1,2,3" fails at the third piece. The 64-bit sum cannot overflow, even for
    // the largest highIndex.
    if (static_cast<int64_t>(values.size()) >= static_cast<int64_t>(highIndex) + 1 ||
        !StrToIntStrict(piece, v) || v == ListSentinel) {
      values.clear();
      return false;
    }
    values.push_back(v);
    if (comma == std::string_view::npos) return true;
    // After a trailing comma pos equals the text's length, so the next round sees one more, empty
    // piece and the list is refused.
    pos = comma + 1;
  }
}

// The keys and list layouts must match those in ReadRecord, so change the two together. An empty
// hand is written as "hand0=" and reads back as an empty list.
std::string SaveGameText(const TDravGame& game) {
  const TGameRecord r = game.ToRecord();
  TTextIni ini;
  ini.WriteInteger(GameSection, "version", 1);
  ini.WriteInteger(GameSection, "opts", OptsToInt(r.Setup.Opts()));
  ini.WriteBool(GameSection, "teams", r.Setup.Teams());
  int32_t active[SeatCount];
  for (int32_t s = 0; s < SeatCount; ++s) active[s] = r.Setup.IsActive(s) ? 1 : 0;
  ini.WriteString(GameSection, "active", IntListToText(active));
  int32_t marbles[2 * MarbleCount];
  for (int32_t m = 0; m < MarbleCount; ++m) {
    marbles[2 * m] = static_cast<int32_t>(r.Marbles[static_cast<size_t>(m)].Place);
    marbles[2 * m + 1] = r.Marbles[static_cast<size_t>(m)].Index;
  }
  ini.WriteString(GameSection, "marbles", IntListToText(marbles));
  for (int32_t s = 0; s < SeatCount; ++s)
    ini.WriteString(GameSection, "hand" + std::to_string(s),
                    IntListToText(r.Hands[static_cast<size_t>(s)]));
  ini.WriteString(GameSection, "deck", IntListToText(r.Deck));
  ini.WriteString(GameSection, "discards", IntListToText(r.Discards));
  ini.WriteInteger(GameSection, "dealer", r.Dealer);
  ini.WriteInteger(GameSection, "turn", r.Turn);
  ini.WriteInteger(GameSection, "dealidx", r.DealIdx);
  ini.WriteInteger(GameSection, "sevenleft", r.SevenLeft);
  ini.WriteInteger(GameSection, "sevencard", r.SevenCard);
  ini.WriteInteger(GameSection, "penalty", r.Penalty);
  ini.WriteBool(GameSection, "await", r.Await);
  ini.WriteInteger(GameSection, "heavenfrom", r.HeavenFrom);
  // RngSeed and RngNext leave the state below RngModulus, which is the largest int32_t, so the
  // cast loses nothing.
  ini.WriteInteger(GameSection, "rng", static_cast<int32_t>(r.Rng.State));
  ini.WriteInteger(GameSection, "plays", r.Plays);
  return ini.SaveToText();
}

bool LoadGameText(TDravGame& game, const std::string& text) {
  try {
    TTextIni ini;
    ini.LoadFromText(text);
    TGameRecord record;
    // The text is first read into a separate record, and Restore runs only when that succeeded, so
    // a text that fails to parse never touches the game.
    return ReadRecord(ini, record) && game.Restore(record);
  } catch (...) {
    return false;
  }
}
