// Small text files of "[section]" headers and "key=value" lines, the files
// that hold them in the user's configuration directory, and the saved-game
// text of a TDravGame position.
//
// Nothing here throws: malformed lines are ignored, file errors give false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Drav.h"
#include "TextWords.h"

// Entries in insertion order in three parallel arrays. The arrays always hold
// exactly Count elements. Section and key names match without regard to ASCII
// letter case; the form stored first is the one kept and written. A key
// written again keeps its place and takes the last value.
//
// Lookups go through a hash index of the case-folded names, so loading a
// text costs time in proportion to its length. The index follows the arrays
// only through the member functions: fill the arrays through WriteString.
class TTextIni {
public:
  std::vector<std::string> Sections;
  std::vector<std::string> Keys;
  std::vector<std::string> Values;
  int32_t Count = 0;
  std::vector<std::string> SectionNames;  // each section once, first appearance first

  // Replaces everything by the parsed text. Lines are cut at LF only and
  // trimmed of bytes 0..32; blank lines, ";" and "#" comments, lines without
  // "=" and lines with an empty key are skipped. Keys before the first header
  // belong to the section with the empty name.
  void LoadFromText(std::string_view text);
  // "[name]" then "key=value" for each section in order; every line ends
  // with LF; no blank lines, comments or escaping.
  std::string SaveToText() const;

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  // The default when the key is absent or its value is not a strict integer.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;

  // Replaces the value in place when the entry exists, else appends it.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);

  int32_t IndexOf(std::string_view section, std::string_view key) const;  // -1 when absent
  void AddSection(std::string_view name);

private:
  void Clear();
  int32_t SectionIndex(std::string_view name) const;  // into SectionNames, -1 when absent

  std::unordered_map<std::string, int32_t> FEntryIndex;    // folded entry name -> entry
  std::unordered_map<std::string, int32_t> FSectionIndex;  // folded section -> SectionNames
};

// ------------------------------------------------------------------- files

// "<XDG_CONFIG_HOME>/vaskel/" when that variable holds an absolute path, else
// "<home>/.config/vaskel/". Always ends with "/".
std::string ConfigDir();
// The same for files the program can make again: "<XDG_CACHE_HOME>/vaskel/",
// else "<home>/.cache/vaskel/".
std::string CacheDir();
// And for what the program keeps for the user: "<XDG_DATA_HOME>/vaskel/",
// else "<home>/.local/share/vaskel/".
std::string DataDir();
std::string ConfigPath(std::string_view fileName);

bool FileExistsAt(const std::string& path);  // a regular file (symlinks followed)

// The largest file ReadFileText takes. The program's own files hold a few
// hundred bytes; anything near this size was not written by it.
inline constexpr size_t MaxTextFileBytes = size_t{1} << 20;

// False with an empty text when the file is missing, not a regular file,
// cannot be read or is longer than MaxTextFileBytes (refused from its size,
// before a byte of it is read).
bool ReadFileText(const std::string& path, std::string& text);
// Writes path + ".tmp" (mode 0600, never through an existing link), syncs it
// and renames it over path, creating missing directories (mode 0700). The old
// file stays in place until the rename replaces it; on failure the ".tmp" is
// removed and the result is false.
bool WriteFileText(const std::string& path, std::string_view text);
void DeleteFileAndTmp(const std::string& path);
// Removes only the ".tmp" a WriteFileText of path left when it was cut short
// (the process killed, the machine off): path itself still holds the last
// whole write, and nothing ever reads the ".tmp".
void DeleteStaleTmp(const std::string& path);

// -------------------------------------------------------------- game text

int32_t OptsToInt(TOptRules opts);
TOptRules IntToOpts(int32_t value);  // bits above the last rule are ignored

std::string IntListToText(std::span<const int32_t> values);  // "1,2,3"; "" when empty
// Parses a comma list into values. "" is an empty list. False (and values
// emptied) when a piece is not an integer (empty pieces included), is the
// sentinel 2147483647, or when there are more than highIndex + 1 pieces.
bool TextToIntList(std::string_view text, std::vector<int32_t>& values, int32_t highIndex);

// The position as a "[game]" section; ends with a line feed.
std::string SaveGameText(const TDravGame& game);
// Installs the position of a valid game text (events cleared, Quiet off,
// Over false). Returns false and leaves the game exactly as it was when any
// check fails.
bool LoadGameText(TDravGame& game, const std::string& text);
