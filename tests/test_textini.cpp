// TTextIni parsing and writing, the strict integer reader and its forms, the
// word splitter, integer lists and the configuration file functions.
#include "TextIni.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::string_literals;

namespace {

// ------------------------------------------------------------ parse/write

struct ParseCase {
  const char* name;
  // A std::string and not a C string, because one case holds a NUL byte that would otherwise cut
  // the text short.
  std::string text;
  std::string saved;  // SaveToText after LoadFromText(text)
};

// Two rows are worth tracing. In the reopened-section row, [A] matches [a], so X=3 overwrites x in
// place and z joins the block of [a], ahead of [b]. In the half-brackets row the first four lines
// are neither headers nor pairs, so k=v still belongs to the empty section name and is saved under
// []. The control-byte row needs its s suffix, or the literal would end at the NUL.
const std::vector<ParseCase> ParseCases = {
    {"empty text", "", ""},
    {"key written twice keeps first form and last value", "[s]\nA=1\na=2\n", "[s]\nA=2\n"},
    {"section names ignore case, first form kept", "[Game]\nx=1\n[game]\ny=2\n",
     "[Game]\nx=1\ny=2\n"},
    {"a reopened section collects its keys in one block",
     "[a]\nx=1\n[b]\ny=2\n[A]\nX=3\nz=4\n", "[a]\nx=3\nz=4\n[b]\ny=2\n"},
    {"header without keys is kept alone", "[empty]\n[s]\nk=v\n", "[empty]\n[s]\nk=v\n"},
    {"keys before any header go under []", "k=v\n[s]\nx=1\n", "[]\nk=v\n[s]\nx=1\n"},
    {"bare [] header", "[]\n", "[]\n"},
    {"empty key and line without = are ignored", "[s]\n=x\n = y\njust text\nk=v\n",
     "[s]\nk=v\n"},
    {"value trimmed outside, inner blanks kept", "[s]\n  k  =  a  b \t\n", "[s]\nk=a  b\n"},
    {"only the first = splits", "[s]\nk = a=b\n", "[s]\nk=a=b\n"},
    {"empty value", "[s]\nk=\n", "[s]\nk=\n"},
    {"CRLF line ends and a last line without LF", "[s]\r\nk=v\r\nj=w", "[s]\nk=v\nj=w\n"},
    {"comments and blank lines", "; c\n# c\n\n[s]\n  ; indented\n\t# too\nk=v\n\n",
     "[s]\nk=v\n"},
    {"header name trimmed, inner blanks kept", "[  s t  ]\nk=v\n", "[s t]\nk=v\n"},
    {"half brackets are not headers", "[\n]\n[s\ns]\nk=v\n", "[]\nk=v\n"},
    {"a line starting with [ can be a key", "[a=b\n", "[]\n[a=b\n"},
    {"a lone CR does not end a line", "[s]\nk=a\rb=c\n", "[s]\nk=a\rb=c\n"},
    {"control bytes are blanks", "\t[s]\x01\nk=v\0\x1f\n"s, "[s]\nk=v\n"},
    {"UTF-8 bytes are neither trimmed nor case-folded",
     "[s]\nk=caf\xC3\xA9\n\xC3\x89=1\n\xC3\xA9=2\n\xC2\xA0=3\n",
     "[s]\nk=caf\xC3\xA9\n\xC3\x89=1\n\xC3\xA9=2\n\xC2\xA0=3\n"},
};

TEST(TextIniParse, TextIsReadAndWrittenBack) {
  for (const ParseCase& c : ParseCases) {
    SCOPED_TRACE(c.name);
    TTextIni ini;
    ini.LoadFromText(c.text);
    EXPECT_EQ(ini.SaveToText(), c.saved);
    // Sections, Keys and Values are parallel arrays with one element per entry, and Count must
    // agree with their length after every load.
    EXPECT_EQ(ini.Count, static_cast<int32_t>(ini.Keys.size()));
    EXPECT_EQ(ini.Keys.size(), ini.Sections.size());
    EXPECT_EQ(ini.Keys.size(), ini.Values.size());
    // What we write must read back as itself.
    TTextIni again;
    // Loads the expected text, not the text just produced, so this check stands even when the
    // first one fails. It makes every saved column a fixed point of load and save.
    again.LoadFromText(c.saved);
    EXPECT_EQ(again.SaveToText(), c.saved);
  }
}

TEST(TextIniParse, LoadReplacesEverything) {
  TTextIni ini;
  // This entry must be gone after the load, as loading replaces the content and doesn't merge into
  // it.
  ini.WriteString("old", "k", "v");
  ini.LoadFromText("[new]\nx=1\n");
  EXPECT_EQ(ini.Count, 1);
  EXPECT_EQ(ini.SectionNames, std::vector<std::string>{"new"});
  EXPECT_EQ(ini.IndexOf("old", "k"), -1);
  // The current section starts out empty again on every load.
  ini.LoadFromText("y=2\n");
  // The line y=2 has no header, so it is stored under the empty section name. Had the loader
  // carried "new" over from the previous text, the entry would turn up there instead.
  EXPECT_EQ(ini.ReadString("", "y", "-"), "2");
  EXPECT_EQ(ini.ReadString("new", "y", "-"), "-");
}

// Large texts of each shape read as small ones do: entries in order of first
// appearance, grouped by section, the first-written form of a name with its
// last value. Sizes are far past what a quadratic reader gets through in a
// test's time.
struct ShapeCase {
  const char* name;
  std::string text, saved;
  std::string lastSection, lastKey, lastValue;  // the last entry, read back
};

// Builds each text together with the output expected from it, in two passes over 0 to n-1. The
// first pass writes every name once, the second repeats names for the shapes that need it.
// Requires n >= 7, since the spread shape expects all seven section headers in its saved text.
std::vector<ShapeCase> ShapeCases(int n) {
  // Sized up front because the references below point into the vector; growing it later would
  // leave them dangling.
  std::vector<ShapeCase> cases(4);
  ShapeCase& keys = cases[0];
  // The lookup names S and K are in the other case than the text, so the final lookup also tests
  // case folding at this size.
  keys = {"many keys in one section", "[s]\n", "[s]\n", "S", "K" + std::to_string(n - 1), ""};
  ShapeCase& sections = cases[1];
  sections = {"many sections, each reopened in upper case", "", "", "", "K", ""};
  ShapeCase& twice = cases[2];
  twice = {"every key written twice", "[s]\n", "[s]\n", "s", "", ""};
  ShapeCase& spread = cases[3];
  spread = {"keys spread over sections in turn", "", "", "", "", ""};
  // The input visits the sections in turn while the output has one block per section, so the
  // expected lines are gathered per section here and joined at the end. Key k9, for example, goes
  // to section t2.
  std::vector<std::string> spreadSaved(7);
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    keys.text += "k" + k + "=" + k + "\n";
    sections.text += "[s" + k + "]\nk=" + k + "\n";
    twice.text += "k" + k + "=first\n";
    spread.text += "[t" + std::to_string(i % 7) + "]\nk" + k + "=" + k + "\n";
    spreadSaved[static_cast<size_t>(i % 7)] += "k" + k + "=" + k + "\n";
  }
  // Nothing is repeated in this shape, so the text must come back byte for byte.
  keys.saved = keys.text;
  keys.lastValue = std::to_string(n - 1);
  // A separate pass, so that each name returns only after all the others have been seen, not right
  // after its first use. Section s0 comes back as S0 with n-1 other sections in between. The saved
  // text keeps the lower-case form with the value from this pass.
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    sections.text += "[S" + k + "]\nK=v" + k + "\n";
    sections.saved += "[s" + k + "]\nk=v" + k + "\n";
    twice.text += "K" + k + "=last" + k + "\n";
    twice.saved += "k" + k + "=last" + k + "\n";
  }
  sections.lastSection = "S" + std::to_string(n - 1);
  sections.lastValue = "v" + std::to_string(n - 1);
  twice.lastKey = "k" + std::to_string(n - 1);
  twice.lastValue = "last" + std::to_string(n - 1);
  // The blocks run t0 to t6 because i = 0 to 6 open the sections in that order.
  for (int t = 0; t < 7; ++t) spread.saved += "[t" + std::to_string(t) + "]\n" + spreadSaved[static_cast<size_t>(t)];
  // With n = 60000 the last key is k59999 and 59999 % 7 is 2, so it sits in t2, in the middle of
  // the saved text.
  spread.lastSection = "t" + std::to_string((n - 1) % 7);
  spread.lastKey = "k" + std::to_string(n - 1);
  spread.lastValue = std::to_string(n - 1);
  return cases;
}

TEST(TextIniParse, LargeTextsKeepOrderAndTheLastValue) {
  constexpr int N = 60000;
  for (const ShapeCase& c : ShapeCases(N)) {
    SCOPED_TRACE(c.name);
    TTextIni ini;
    ini.LoadFromText(c.text);
    EXPECT_EQ(ini.SaveToText(), c.saved);
    EXPECT_EQ(ini.ReadString(c.lastSection, c.lastKey, "-"), c.lastValue);
    // An index follows the order in which entries were first added, not the order of the saved
    // text. In the spread shape the last key is saved in the third block of seven, yet its index
    // is Count - 1. Overwriting keeps the index, so this holds for the repeated shapes too.
    EXPECT_EQ(ini.IndexOf(c.lastSection, c.lastKey), ini.Count - 1);
    // A miss has to be answered correctly as well, even for a name that differs from a stored one
    // by a single trailing character.
    EXPECT_EQ(ini.ReadString(c.lastSection, c.lastKey + "x", "-"), "-");
  }
}

// ------------------------------------------------------------ read/write API

TEST(TextIniAccess, ReadsIgnoreCaseAndFallBackToDefaults) {
  TTextIni ini;
  ini.LoadFromText("[Menu]\nPlayers=3\nname= Ann Lee \n");
  EXPECT_EQ(ini.ReadString("menu", "NAME", "x"), "Ann Lee");
  EXPECT_EQ(ini.ReadString("menu", "missing", "dflt"), "dflt");
  // The key exists, but in another section; a lookup must match both names.
  EXPECT_EQ(ini.ReadString("other", "players", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadInteger("MENU", "players", 0), 3);

  struct IntCase {
    // Optional, so that an absent key and a key stored with an empty value are separate cases.
    // Both give the default.
    std::optional<std::string> stored;  // nullopt: key absent
    int32_t expected;                   // with default 77
  };
  const IntCase intCases[] = {
      {"12", 12},      {"-5", -5},     {"+5", 5},      {"x", 77},   {"", 77},
      {"1.5", 77},     {"1e3", 77},    {"0x10", 77},   {"9999999999", 77},
      {"-2147483648", INT32_MIN},      {std::nullopt, 77},
  };
  for (const IntCase& c : intCases) {
    SCOPED_TRACE(c.stored.value_or("<absent>"));
    TTextIni t;
    // Stored through WriteString, so the text reaches ReadInteger without passing through the
    // parser first.
    if (c.stored) t.WriteString("s", "k", *c.stored);
    EXPECT_EQ(t.ReadInteger("s", "k", 77), c.expected);
  }

  struct BoolCase {
    std::optional<std::string> stored;
    // Two defaults show whether the stored text decides the result. "2" and "-1" are non-zero
    // integers and give true both times, whereas "yes" is no integer and so returns whichever
    // default was passed.
    bool withTrue, withFalse;  // result with default true / false
  };
  const BoolCase boolCases[] = {
      {"1", true, true},   {"0", false, false},  {"2", true, true},
      {"-1", true, true},  {"yes", true, false}, {std::nullopt, true, false},
  };
  for (const BoolCase& c : boolCases) {
    SCOPED_TRACE(c.stored.value_or("<absent>"));
    TTextIni t;
    if (c.stored) t.WriteString("s", "k", *c.stored);
    EXPECT_EQ(t.ReadBool("s", "k", true), c.withTrue);
    EXPECT_EQ(t.ReadBool("s", "k", false), c.withFalse);
  }
}

TEST(TextIniAccess, WritesReplaceInPlaceOrAppend) {
  TTextIni ini;
  ini.WriteString("Menu", "Players", "2");
  // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
  // would not give an int constant.
  ini.WriteInteger("menu", "opts", -2147483647 - 1);
  ini.WriteBool("online", "muted", true);
  ini.WriteBool("online", "sound", false);
  ini.WriteString("MENU", "PLAYERS", "4");  // same entry, other case
  // Five writes but four entries: the last one found Menu/Players and replaced its value, keeping
  // index 0 and the spelling of the first write.
  EXPECT_EQ(ini.Count, 4);
  EXPECT_EQ(ini.IndexOf("menu", "players"), 0);
  EXPECT_EQ(ini.IndexOf("online", "sound"), 3);
  EXPECT_EQ(ini.IndexOf("online", "players"), -1);
  EXPECT_EQ(ini.SaveToText(),
            "[Menu]\nPlayers=4\nopts=-2147483648\n[online]\nmuted=1\nsound=0\n");
  EXPECT_EQ(ini.ReadInteger("menu", "opts", 0), INT32_MIN);

  // A section that already exists in another case is left as it is, while a new one is appended
  // and is saved as a header even without keys.
  ini.AddSection("ONLINE");
  ini.AddSection("extra");
  EXPECT_EQ(ini.SectionNames, (std::vector<std::string>{"Menu", "online", "extra"}));
  EXPECT_EQ(ini.SaveToText(),
            "[Menu]\nPlayers=4\nopts=-2147483648\n[online]\nmuted=1\nsound=0\n[extra]\n");
}

// ------------------------------------------------------------ integers

TEST(StrToIntStrict, AcceptsOnlyWholeSigned32BitNumbers) {
  struct Case {
    const char* text;
    bool ok;
    // Not looked at when ok is false; the 0 in those rows is just a filler.
    int32_t value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"-0", true, 0},
      {"+7", true, 7},
      {"007", true, 7},
      {"-12", true, -12},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"4294967296", false, 0},   // would wrap to 0 in 32 bits
      {"4294967297", false, 0},   // would wrap to 1
      {"99999999999999999999999", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"12a", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1.0", false, 0},
      {"0x10", false, 0},
      {"--1", false, 0},
      {"+-1", false, 0},
      {"1,2", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A start value that no row expects, so a write to out on a rejected text would be noticed.
    int32_t out = 4242;
    EXPECT_EQ(StrToIntStrict(c.text, out), c.ok);
    EXPECT_EQ(out, c.ok ? c.value : 4242);  // untouched when rejected
  }
  // Not a NUL-terminated C string: only the view's own bytes count.
  int32_t out = 0;
  // The view covers "12" of a longer digit string. A reader that ran on to the terminator would
  // return 123456.
  EXPECT_TRUE(StrToIntStrict(std::string_view("123456", 2), out));
  EXPECT_EQ(out, 12);
  // The NUL is part of this two-byte string and counts as a character that is not a digit, so the
  // text is refused and not read as 1.
  EXPECT_FALSE(StrToIntStrict("1\0"s, out));
}

// Files and the server's lines take a sign and any number of digits; a
// request's numbers are what a decimal writer gives; command-line values are
// digits only. Every form is held to its type's range.
TEST(StrToIntStrict, EachFormTakesOnlyItsOwnWriting) {
  // MinusTenDigits limits the written length, not just the value: "-0000000001" has ten digits
  // after its sign and passes, "00000000001" has eleven and fails although it also means 1.
  // DigitsOnly takes those eleven digits, as its bound is the range of the type.
  const struct {
    const char* Text;
    TIntForm Form;
    bool Ok;
    int64_t Value;
  } cases[] = {
      {"+5", AnySign, true, 5},
      {"+5", MinusTenDigits, false, 0},
      {"+5", DigitsOnly, false, 0},
      {"-5", MinusTenDigits, true, -5},
      {"-5", DigitsOnly, false, 0},
      {"-0000000001", MinusTenDigits, true, -1},
      {"00000000001", MinusTenDigits, false, 0},
      {"00000000001", DigitsOnly, true, 1},
      {"-", MinusTenDigits, false, 0},
      {"9223372036854775807", DigitsOnly, true, INT64_MAX},
      {"9223372036854775808", DigitsOnly, false, 0},
      {"-9223372036854775808", AnySign, true, INT64_MIN},
      {"-9223372036854775809", AnySign, false, 0},
      {"99999999999999999999999", AnySign, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // The type of out sets the accepted range. With int64_t the limits move to INT64_MIN and
    // INT64_MAX, and a value one beyond either is refused.
    int64_t out = 4242;
    EXPECT_EQ(StrToIntStrict(c.Text, out, c.Form), c.Ok);
    EXPECT_EQ(out, c.Ok ? c.Value : 4242);
  }
  // An unsigned target reaches the full 64-bit maximum and refuses one more. "-1" must fail here
  // even without a form argument, where signs are otherwise accepted, and must not wrap to the
  // maximum.
  uint64_t seed = 0;
  EXPECT_TRUE(StrToIntStrict("18446744073709551615", seed, DigitsOnly));
  EXPECT_EQ(seed, UINT64_MAX);
  EXPECT_FALSE(StrToIntStrict("18446744073709551616", seed, DigitsOnly));
  EXPECT_FALSE(StrToIntStrict("-1", seed));
}

// A strict reader refuses a line with an empty word; a lenient one takes the
// words there are, at most as many as asked for.
TEST(SplitWords, TellsOfEmptyWordsAndKeepsTheOthers) {
  // The result reports whether an empty word was met, while Words holds the non-empty ones in
  // either case. Two blanks in a row, or one at either end, make an empty word, and an empty line
  // counts as one too. Words beyond Most are dropped without changing the result: "a b c d" with 2
  // yields a and b, and true.
  const struct {
    std::string Line;
    size_t Most;
    bool NoneEmpty;
    TWords Words;
  } cases[] = {
      {"mv 0 d 1", 10, true, {"mv", "0", "d", "1"}},
      {"mv  0", 10, false, {"mv", "0"}},
      {" mv", 10, false, {"mv"}},
      {"mv ", 10, false, {"mv"}},
      {"", 10, false, {}},
      {"a b c d", 2, true, {"a", "b"}},
  };
  for (const auto& c : cases) {
    // Starts out filled, to show that old words are cleared, even when the line yields none.
    TWords words{"left over"};
    EXPECT_EQ(SplitWords(c.Line, words, c.Most), c.NoneEmpty) << c.Line;
    EXPECT_EQ(words, c.Words) << c.Line;
  }
}

TEST(IntList, ParsesCommaListsStrictly) {
  struct Case {
    const char* text;
    // The highest index allowed, so the list may hold highIndex + 1 numbers: with 0, "7" passes
    // and "7,8" is refused.
    int32_t highIndex;
    bool ok;
    std::vector<int32_t> values;
  };
  const Case cases[] = {
      {"", 3, true, {}},
      {"1,2,3", 3, true, {1, 2, 3}},
      {"-1,0,+5", 2, true, {-1, 0, 5}},
      {"-2147483648", 0, true, {INT32_MIN}},
      {"1,2,3", 1, false, {}},  // more than highIndex + 1 pieces
      {"7", 0, true, {7}},
      {"7,8", 0, false, {}},
      {"1,,2", 5, false, {}},
      {"1,2,", 5, false, {}},
      {",1", 5, false, {}},
      {",", 5, false, {}},
      {"1, 2", 5, false, {}},
      {"1,x", 5, false, {}},
      {"1;2", 5, false, {}},
      {"2147483647", 5, false, {}},  // the "does not convert" sentinel
      {"1,2147483648", 5, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.highIndex));
    // Unlike StrToIntStrict, a refused text empties the output. For "1,x" the 1 that did convert
    // must not remain, nor the old 99 and 98.
    std::vector<int32_t> values = {99, 98};
    EXPECT_EQ(TextToIntList(c.text, values, c.highIndex), c.ok);
    EXPECT_EQ(values, c.values);
  }

  // An empty list and an empty text stand for each other, so this too survives a round trip.
  EXPECT_EQ(IntListToText({}), "");
  const int32_t some[] = {3, -1, 0, INT32_MIN};
  EXPECT_EQ(IntListToText(some), "3,-1,0,-2147483648");
  std::vector<int32_t> back;
  // Four numbers need a highIndex of exactly 3; a smaller one would refuse the text just written.
  ASSERT_TRUE(TextToIntList(IntListToText(some), back, 3));
  EXPECT_EQ(back, std::vector<int32_t>(std::begin(some), std::end(some)));
}

TEST(OptRulesMask, BitNIsRuleN) {
  EXPECT_EQ(OptsToInt({}), 0);
  EXPECT_EQ(OptsToInt({orBack4}), 1);
  // 20 is 16 + 4, so these two rules occupy bits 4 and 2 between them.
  EXPECT_EQ(OptsToInt({orSeven, orKingSweeps}), 20);
  // Five rules give 32 combinations, and each must come back unchanged.
  for (int32_t v = 0; v < 32; ++v) EXPECT_EQ(OptsToInt(IntToOpts(v)), v);
  // Bits above the five known ones are dropped: 37 loses its 32 and leaves 5, and -1, with every
  // bit set, leaves 31.
  EXPECT_EQ(OptsToInt(IntToOpts(32 | 5)), 5);
  EXPECT_EQ(OptsToInt(IntToOpts(-1)), 31);
  EXPECT_TRUE(IntToOpts(8).Has(orTen));
  EXPECT_FALSE(IntToOpts(8).Has(orFive));
}

// ------------------------------------------------------------ files

std::string Slurp(const std::string& path) {
  // Uses EXPECT because the ASSERT macros return from the function without a value and so can't be
  // used in one that returns a string. After a failed read the test goes on with whatever text was
  // left.
  std::string text;
  EXPECT_TRUE(ReadFileText(path, text)) << path;
  return text;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  // Masks off the file type bits that share st_mode, so the result can be compared with plain
  // permission values such as 0600.
  return st.st_mode & 07777;
}

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat looks at the name itself, so a link to a missing file still counts as existing. With
  // stat, a dangling .tmp link left behind would look like no file at all.
  return lstat(path.c_str(), &st) == 0;
}

// A private temporary directory used as the home and config directories.
class ConfigFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X characters in place with the name it picked.
    char tmpl[] = "/tmp/vaskel-textini-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Root = tmpl;
    SaveEnv("HOME", OldHome);
    SaveEnv("XDG_CONFIG_HOME", OldXdg);
    SaveEnv("XDG_CACHE_HOME", OldCache);
    // A fixed mask makes the mode checks independent of the caller's shell. Mask 022 would turn a
    // default 0666 into 0644, so finding 0600 shows that the writer asked for it.
    OldMask = umask(022);
    // Neither folder is created here; whatever a test needs below Root has to be made by the test
    // or by the writer.
    setenv("HOME", (Root + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (Root + "/xdg").c_str(), 1);
  }
  void TearDown() override {
    // Mask and environment belong to the whole process, so they are put back for the tests that
    // run afterwards.
    umask(OldMask);
    RestoreEnv("HOME", OldHome);
    RestoreEnv("XDG_CONFIG_HOME", OldXdg);
    RestoreEnv("XDG_CACHE_HOME", OldCache);
    std::error_code ec;
    // The error_code overload reports a failure without throwing, so clean-up can't end the test
    // run.
    std::filesystem::remove_all(Root, ec);
  }

  // Goes through WriteFileText, so files start out with mode 0600 and tests that need another mode
  // change it afterwards. The ASSERT here leaves just this helper: the test is marked as failed
  // but continues.
  void Put(const std::string& path, const std::string& text) {
    ASSERT_TRUE(WriteFileText(path, text)) << path;
  }

  std::string Root;

private:
  static void SaveEnv(const char* name, std::optional<std::string>& slot) {
    const char* v = getenv(name);
    // Copied into a string because the pointer from getenv may become invalid at the next setenv.
    // nullopt records an unset variable, which must be restored as unset and not as empty.
    slot = v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void RestoreEnv(const char* name, const std::optional<std::string>& slot) {
    if (slot)
      setenv(name, slot->c_str(), 1);
    else
      unsetenv(name);
  }
  std::optional<std::string> OldHome, OldXdg, OldCache;
  mode_t OldMask = 022;
};

TEST_F(ConfigFiles, ConfigAndCacheDirJoinXdgOrFallBackToHome) {
  struct Case {
    std::optional<std::string> xdg;
    std::string home;
    std::string dir;  // "@" stands for the fallback under the home folder
  };
  // The separator is added only where it is missing: "/xdg" and "/xdg/" give the same folder, and
  // "/" gives "/vaskel/" without a double slash. Empty, relative and unset values all fall back to
  // the home folder, "~/cfg" among them, as the tilde is not expanded.
  const std::vector<Case> cases = {
      {Root + "/xdg", Root + "/home", Root + "/xdg/vaskel/"},
      {Root + "/xdg/", Root + "/home", Root + "/xdg/vaskel/"},
      {"/", Root + "/home", "/vaskel/"},
      {"", Root + "/home", "@"},
      {"relative/cfg", Root + "/home", "@"},  // relative values are invalid
      {"~/cfg", Root + "/home", "@"},
      {std::nullopt, Root + "/home", "@"},
      {std::nullopt, Root + "/home/", "@"},
  };
  const struct {
    const char* variable;
    std::string fallback;
    // A plain function pointer lets the same rows run against both ConfigDir and CacheDir.
    std::string (*dir)();
  } kinds[] = {
      {"XDG_CONFIG_HOME", Root + "/home/.config/vaskel/", ConfigDir},
      {"XDG_CACHE_HOME", Root + "/home/.cache/vaskel/", CacheDir},
  };
  for (const auto& k : kinds)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(k.variable) + "=" + c.xdg.value_or("<unset>") + " | " + c.home);
      // The other variable must not matter.
      setenv("XDG_CONFIG_HOME", (Root + "/other").c_str(), 1);
      // Both variables get a value that no row expects before the tested one is overridden.
      // Reading the wrong one would then give a folder under "other".
      setenv("XDG_CACHE_HOME", (Root + "/other").c_str(), 1);
      if (c.xdg)
        setenv(k.variable, c.xdg->c_str(), 1);
      else
        unsetenv(k.variable);
      setenv("HOME", c.home.c_str(), 1);
      const std::string dir = c.dir == "@" ? k.fallback : c.dir;
      EXPECT_EQ(k.dir(), dir);
      if (k.dir == ConfigDir) {
        EXPECT_EQ(ConfigPath("save.txt"), dir + "save.txt");
      }
    }
}

TEST_F(ConfigFiles, WriteCreatesPrivateDirectoriesAndFile) {
  // None of /a, /a/b and /a/b/vaskel exists yet, so the write has to create three levels, each of
  // them with mode 0700.
  setenv("XDG_CONFIG_HOME", (Root + "/a/b").c_str(), 1);
  const std::string path = ConfigPath("online.ini");
  ASSERT_EQ(path, Root + "/a/b/vaskel/online.ini");
  ASSERT_TRUE(WriteFileText(path, "[rejoin]\ntoken=secret\n"));
  EXPECT_EQ(Slurp(path), "[rejoin]\ntoken=secret\n");
  EXPECT_EQ(ModeOf(path), 0600u);
  for (const char* dir : {"/a", "/a/b", "/a/b/vaskel"}) EXPECT_EQ(ModeOf(Root + dir), 0700u) << dir;
  EXPECT_FALSE(Exists(path + ".tmp"));
  // An existing directory along the way is used as it is.
  ASSERT_TRUE(WriteFileText(Root + "/a/other.txt", "x"));
  EXPECT_EQ(Slurp(Root + "/a/other.txt"), "x");
}

TEST_F(ConfigFiles, WriteReplacesTheOldFileByRename) {
  const std::string path = Root + "/save.txt";
  Put(path, "old content\n");
  // Made more open than the writer's own mode, so the 0600 found at the end can't have been copied
  // from the old file.
  chmod(path.c_str(), 0644);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  // A reader that opened the old file keeps seeing it whole: the new text goes
  // into a new file, the old one is never truncated or rewritten in place.
  const int reader = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  ASSERT_TRUE(WriteFileText(path, "new\n"));

  char buf[64] = {};
  // pread leaves the descriptor's offset alone and reads from 0, which gives the content of the
  // file as it was opened.
  const ssize_t n = pread(reader, buf, sizeof buf, 0);
  close(reader);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "old content\n");
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // The comparison is reliable because the old file was still open while the new one was made, so
  // its inode number could not be given out again.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(Slurp(path), "new\n");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_FALSE(Exists(path + ".tmp"));
}

TEST_F(ConfigFiles, WriteNeverDeletesTheOldFileFirst) {
  // Deleting and then renaming would leave nothing at all if the program died
  // in between. The directory's change events show what happened to the name.
  const std::string path = Root + "/save.txt";
  Put(path, "old\n");
  // Set up after the first Put, whose own rename would otherwise be counted. Non-blocking, so that
  // the loop below ends once the queue is drained and does not wait for further events.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, Root.c_str(), IN_DELETE | IN_MOVED_TO), 0);

  ASSERT_TRUE(WriteFileText(path, "new\n"));

  std::vector<std::string> deleted, movedIn;
  // Aligned for inotify_event because the bytes are read through a pointer of that type.
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = read(watch, buf, sizeof buf)) > 0;)
    for (char* p = buf; p < buf + n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(p);
      (ev->mask & IN_DELETE ? deleted : movedIn).push_back(ev->len ? ev->name : "");
      // Events vary in length: len counts the name with its padding, so header plus len leads to
      // the next one. One read can return several.
      p += sizeof(inotify_event) + ev->len;
    }
  close(watch);
  // No name in the folder may be deleted, and exactly one may be moved in, the target itself.
  EXPECT_EQ(deleted, std::vector<std::string>{});
  EXPECT_EQ(movedIn, std::vector<std::string>{"save.txt"});
  EXPECT_EQ(Slurp(path), "new\n");
}

TEST_F(ConfigFiles, WriteClearsAStaleTmpAndNeverFollowsALink) {
  const std::string path = Root + "/settings.ini";
  {
    SCOPED_TRACE("stale regular .tmp");
    const int fd = open((path + ".tmp").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Longer than the new text and in a file of mode 0644, so reusing the old .tmp would show up
    // as leftover bytes or as the wrong mode.
    ASSERT_EQ(write(fd, "junk junk junk", 14), 14);
    close(fd);
    ASSERT_TRUE(WriteFileText(path, "a=1\n"));
    EXPECT_EQ(Slurp(path), "a=1\n");
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_FALSE(Exists(path + ".tmp"));
  }
  {
    SCOPED_TRACE(".tmp linked to another file");
    const std::string victim = Root + "/victim";
    Put(victim, "precious\n");
    chmod(victim.c_str(), 0644);
    // Opening this .tmp for writing without care would truncate the victim. Its content and its
    // 0644 mode must both survive.
    ASSERT_EQ(symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
    ASSERT_TRUE(WriteFileText(path, "b=2\n"));
    EXPECT_EQ(Slurp(victim), "precious\n");
    EXPECT_EQ(ModeOf(victim), 0644u);
    // symlink_status does not follow links, so this tells that path is a real file. Renaming the
    // link itself into place would have left a link here.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
    EXPECT_EQ(Slurp(path), "b=2\n");
    EXPECT_FALSE(Exists(path + ".tmp"));
  }
  {
    SCOPED_TRACE(".tmp linked to a missing file");
    const std::string planted = Root + "/planted";
    // Creating a file through a dangling link would make its target appear, which is why the test
    // looks for "planted" afterwards.
    ASSERT_EQ(symlink(planted.c_str(), (path + ".tmp").c_str()), 0);
    ASSERT_TRUE(WriteFileText(path, "c=3\n"));
    EXPECT_FALSE(Exists(planted));
    EXPECT_EQ(Slurp(path), "c=3\n");
  }
}

TEST_F(ConfigFiles, FailedWriteKeepsTheOldFileAndLeavesNoTmp) {
  const std::string path = Root + "/save.txt";
  Put(path, "old\n");
  {
    SCOPED_TRACE("a .tmp that cannot be removed is not written through");
    const std::string tmp = path + ".tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    // A directory with something in it can be removed neither by unlink nor by rmdir, so the stale
    // .tmp stays in the way and the write has to give up.
    Put(tmp + "/inside", "x");
    EXPECT_FALSE(WriteFileText(path, "new\n"));
    EXPECT_EQ(Slurp(path), "old\n");
    std::filesystem::remove_all(tmp);
  }
  {
    SCOPED_TRACE("rename onto a directory fails and removes its .tmp");
    const std::string dirPath = Root + "/taken";
    ASSERT_EQ(mkdir(dirPath.c_str(), 0700), 0);
    // Here the .tmp can be written and the failure comes at the rename, so the writer has to clean
    // up its own .tmp on that path.
    Put(dirPath + "/inside", "x");
    EXPECT_FALSE(WriteFileText(dirPath, "new\n"));
    EXPECT_FALSE(Exists(dirPath + ".tmp"));
  }
  {
    SCOPED_TRACE("a file where a directory is needed");
    // path is a regular file, so no folder can be created below it, and the attempt must not
    // damage it.
    EXPECT_FALSE(WriteFileText(path + "/sub/x.txt", "new\n"));
    EXPECT_EQ(Slurp(path), "old\n");
  }
  // Neither an empty path nor one ending in a slash names a file, so both are refused.
  EXPECT_FALSE(WriteFileText("", "x"));
  EXPECT_FALSE(WriteFileText(Root + "/dir/", "x"));
}

TEST_F(ConfigFiles, ReadAndWriteWholeFilesOfAnySize) {
  const std::string path = Root + "/f.txt";
  // An empty file is a successful read with empty text, which the result keeps apart from a failed
  // one.
  ASSERT_TRUE(WriteFileText(path, ""));
  EXPECT_TRUE(FileExistsAt(path));
  EXPECT_EQ(Slurp(path), "");

  std::string big;
  // 7 and 256 share no factor, so every 256 steps run through all byte values, CR and LF included.
  // Any text conversion on the way would change the content.
  for (int i = 0; i < 50000; ++i) big += static_cast<char>(i * 7 % 256);  // NULs included
  ASSERT_TRUE(WriteFileText(path, big));
  EXPECT_EQ(Slurp(path), big);
}

TEST_F(ConfigFiles, FilesOverTheLimitAreRefusedUnread) {
  // A valid key-value text padded with comment lines to the size wanted.
  const auto padded = [](size_t size) {
    // The pair comes first and takes 8 bytes, the semicolon is the ninth, and the final LF brings
    // the length to exactly size. Sizes below 10 would cut into this start.
    std::string text = "[s]\nk=v\n";
    text += ';';
    text.resize(size - 1, 'x');
    return text + '\n';
  };
  struct Case {
    const char* name;
    off_t size;
    bool sparse;  // made by truncate: no content to read
    bool read;
  };
  // The large sizes are shifted as off_t, since 4 << 30 would overflow an int.
  const Case cases[] = {
      {"exactly the limit", static_cast<off_t>(MaxTextFileBytes), false, true},
      {"one byte over", static_cast<off_t>(MaxTextFileBytes) + 1, false, false},
      {"55 MB", off_t{55} << 20, true, false},
      {"four gigabytes of holes", off_t{4} << 30, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Root + "/big.txt";
    if (c.sparse) {
      Put(path, "[s]\nk=v\n");
      // truncate extends the file with a hole and keeps the pair at its start, so a reader that
      // took just the beginning would still find k.
      ASSERT_EQ(truncate(path.c_str(), c.size), 0);
    } else {
      Put(path, padded(static_cast<size_t>(c.size)));
    }
    std::string text = "left over";
    EXPECT_EQ(ReadFileText(path, text), c.read);
    EXPECT_EQ(text.size(), c.read ? static_cast<size_t>(c.size) : 0u);
    TTextIni ini;
    ini.LoadFromText(text);
    // A file is taken whole or not at all: finding "v" for a refused one would mean that part of
    // it had been passed on.
    EXPECT_EQ(ini.ReadString("s", "k", "-"), c.read ? "v" : "-");
  }
}

TEST_F(ConfigFiles, MissingOrOddFilesReadAsFalseAndEmpty) {
  std::string text = "left over";
  EXPECT_FALSE(ReadFileText(Root + "/missing.txt", text));
  EXPECT_EQ(text, "");
  text = "left over";
  EXPECT_FALSE(ReadFileText(Root, text));  // a directory
  EXPECT_EQ(text, "");
  const std::string fifo = Root + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  text = "left over";
  EXPECT_FALSE(ReadFileText(fifo, text));  // must not wait for a writer
  EXPECT_EQ(text, "");

  // Stricter than the Exists helper above: only a regular file counts, so a directory and a FIFO
  // are reported as absent.
  EXPECT_FALSE(FileExistsAt(Root + "/missing.txt"));
  EXPECT_FALSE(FileExistsAt(Root));
  EXPECT_FALSE(FileExistsAt(fifo));
}

TEST_F(ConfigFiles, DeleteRemovesFileAndTmp) {
  const std::string path = Root + "/save.txt";
  Put(path, "x");
  Put(path + ".tmp", "y");
  // A neighbour in the same folder, to show that the deletion is limited to the two names.
  Put(Root + "/other.txt", "z");
  DeleteFileAndTmp(path);
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(Exists(path + ".tmp"));
  EXPECT_TRUE(Exists(Root + "/other.txt"));
  DeleteFileAndTmp(path);  // nothing left to delete: no harm
  EXPECT_FALSE(Exists(path));
}

}  // namespace
