// Sound synthesis (exact bytes, lengths, peaks, rounding, noise) and playing
// through an external player, with shell scripts standing in for the player.
#include "DravSound.h"
#include "SoundPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

uint32_t Le32(const TByteArray& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

std::vector<int16_t> Pcm(const TByteArray& wav) {
  std::vector<int16_t> v;
  for (size_t at = 44; at + 1 < wav.size(); at += 2)
    v.push_back(static_cast<int16_t>(wav[at] | (wav[at + 1] << 8)));
  return v;
}

uint64_t Fnv1a(const TByteArray& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t c : bytes) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// ---------------------------------------------------------------- synthesis

TEST(SoundWav, DiscardHeaderAndLength) {
  // 0.25 s is 5512.5 samples, which rounds to the even 5512.
  const TByteArray wav = SynthSound(snDiscard);
  ASSERT_EQ(wav.size(), 44u + 11024u);
  const uint8_t header[44] = {
      'R', 'I', 'F', 'F', 0x34, 0x2B, 0, 0,    // 11060
      'W', 'A', 'V', 'E', 'f',  'm',  't', ' ',  //
      16,  0,   0,   0,                          // format block size
      1,   0,   1,   0,                          // PCM, mono
      0x22, 0x56, 0, 0,                          // 22050 Hz
      0x44, 0xAC, 0, 0,                          // 44100 bytes/s
      2,   0,   16,  0,                          // block align, bits
      'd', 'a', 't', 'a', 0x10, 0x2B, 0, 0};   // 11024
  EXPECT_TRUE(std::equal(header, header + 44, wav.begin()));
}

struct KindShape {
  TSoundKind kind;
  size_t samples;
  int peak;  // RoundEven(gain * 32767)
};

TEST(SoundWav, EveryKindHasItsLengthAndPeak) {
  const KindShape shapes[] = {
      {snPick, 2646, 11468},     // 0.12 s, gain 0.35
      {snMove, 4410, 22937},     // 0.7
      {snStart, 8820, 19660},    // 0.6
      {snHome, 17640, 19660},    // 0.6
      {snCatch, 12128, 26214},   // 0.8
      {snSwap, 11025, 19660},    // 0.6
      {snDeal, 14222, 16384},    // 0.645 s, gain 0.5 (16383.5 to even)
      {snShuffle, 16934, 16384}, // 0.768 s
      {snDiscard, 5512, 16384},  // 0.25 s
      {snPenalty, 8379, 16384},  // 0.5
      {snNo, 6174, 8192},        // 0.25
      {snTurn, 16538, 16384},    // 0.75 s, gain 0.5
      {snWin, 52920, 24575},     // 0.75
      {snLose, 37485, 19660},    // 0.6
  };
  for (const KindShape& s : shapes) {
    SCOPED_TRACE(SoundWord(s.kind));
    const TByteArray wav = SynthSound(s.kind);
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(Le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(Le32(wav, 40), wav.size() - 44);
    const std::vector<int16_t> pcm = Pcm(wav);
    EXPECT_EQ(pcm.size(), s.samples);
    int peak = 0;
    for (int16_t v : pcm) peak = std::max(peak, std::abs(int(v)));
    EXPECT_EQ(peak, s.peak);
  }
}

// Pinned once from a checked implementation. A change here means the sounds
// changed: a user's existing files would no longer match, so only update
// these on purpose.
TEST(SoundWav, BytesArePinnedAndRepeatable) {
  const struct {
    TSoundKind kind;
    uint64_t fnv;
  } pinned[] = {
      {snPick, 0x90f88b4fb4470296ull},    {snMove, 0xc99fb503c7352caaull},
      {snStart, 0xb6f0954f2cc4fac3ull},   {snHome, 0x4e025e345ee297abull},
      {snCatch, 0x2fafe59cb26bd871ull},   {snSwap, 0xb60a4eb6d36240f2ull},
      {snDeal, 0xf7ed8a18d3efa114ull},    {snShuffle, 0xb0e3623dd69a52ddull},
      {snDiscard, 0x463a91dd7faee735ull}, {snPenalty, 0xe4841406b9294077ull},
      {snNo, 0xc4457a48bbc2bc04ull},      {snTurn, 0x5eda2652b45088a6ull},
      {snWin, 0x123c4fafce6721d4ull},     {snLose, 0xd36986e0e043502aull},
  };
  std::vector<TByteArray> first;
  for (const auto& p : pinned) {
    first.push_back(SynthSound(p.kind));
    EXPECT_EQ(Fnv1a(first.back()), p.fnv) << SoundWord(p.kind);
  }
  // Again in the opposite order: no state may leak from one sound into the next.
  for (size_t k = std::size(pinned); k-- > 0;)
    EXPECT_EQ(SynthSound(pinned[k].kind), first[k]) << SoundWord(pinned[k].kind);
}

TEST(SoundWav, BackgroundPreparationGivesTheSameBytes) {
  // Taken early (possibly before the thread got there) or late, every kind
  // is the same file; the destructor waits for the thread.
  TSoundPlayer player("/nonexistent", "/nonexistent");
  player.PrepareInBackground();
  for (int k = SoundKindCount - 1; k >= 0; --k) {
    const auto kind = static_cast<TSoundKind>(k);
    EXPECT_EQ(player.Wav(kind), SynthSound(kind)) << SoundWord(kind);
  }
}

TEST(SoundSynth, SampleCountsRoundHalvesToEven) {
  const struct {
    double seconds;
    size_t samples;
  } cases[] = {
      {0.25, 5512},   // 5512.5
      {0.05, 1102},   // 1102.5
      {0.15, 3308},   // 3307.5
      {0.645, 14222}, // 14222.25
      {0.0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(NewSamples(c.seconds).size(), c.samples) << c.seconds;
}

TEST(SoundSynth, NoiseWrapsAround32Bits) {
  const struct {
    uint32_t seed, next;
    double r;
  } cases[] = {
      {0, 12345, -0.9999885028228057},
      // The product overflows 32 bits and bit 31 of the wrapped value is set.
      {12345, 1406932606, 0.31030809815070404},
      {2147483647, 1043980748, -0.027717161018137926},
  };
  for (const auto& c : cases) {
    uint32_t seed = c.seed;
    EXPECT_DOUBLE_EQ(NextNoise(seed), c.r) << c.seed;
    EXPECT_EQ(seed, c.next) << c.seed;
  }
}

TEST(SoundSynth, NoiseFadesInAndOnlyAdvancesInsideTheBuffer) {
  // Starting 5 samples before the buffer: those 5 are skipped and must not
  // use up noise values, so the seed moves once per sample of the buffer.
  TSamples buf = NewSamples(13.0 / SoundRate);
  uint32_t seed = 1, expected = 1;
  AddNoise(buf, -5.0 / SoundRate, 1, 1, seed);
  for (size_t k = 0; k < buf.size(); ++k) NextNoise(expected);
  EXPECT_EQ(seed, expected);

  // The 12-sample fade-in: silent at its first sample only.
  TSamples fresh = NewSamples(13.0 / SoundRate);
  AddNoise(fresh, 0, 1, 1, seed);
  EXPECT_EQ(fresh[0], 0.0);
  for (size_t k = 1; k < 12; ++k) EXPECT_NE(fresh[k], 0.0) << k;
}

// ------------------------------------------------------------------ playing

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  return bool(f);
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TByteArray ReadBytes(const std::string& path) {
  const std::string s = ReadAll(path);
  return TByteArray(s.begin(), s.end());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The players run on their own; waiting for what they leave behind is
// bounded so that a broken build fails instead of hanging.
template <class Pred>
bool WaitFor(Pred done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

char ProcState(pid_t pid) {
  const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

class EnvVar {
public:
  EnvVar(const char* name, const std::string& value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    if (FOld)
      setenv(FName, FOld->c_str(), 1);
    else
      unsetenv(FName);
  }

private:
  const char* FName;
  std::optional<std::string> FOld;
};

class SoundPlay : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vaskel-sound-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Root = tmpl;
    Bin = Root + "/bin";
    Cache = Root + "/cache/deeper/vaskel/";  // none of it exists yet
    Log = Root + "/player.log";
    std::filesystem::create_directory(Bin);
  }
  void TearDown() override { std::filesystem::remove_all(Root); }

  // A player that logs "<argument count>|<first argument>", then runs extra.
  void FakePlayer(const std::string& dir, const char* name, const std::string& extra = "",
                  mode_t mode = 0755) {
    const std::string path = dir + "/" + name;
    ASSERT_TRUE(WriteText(path, "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + Log + "'\n" +
                                    extra));
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }

  std::vector<std::string> WaitForLog(size_t count) {
    WaitFor([&] { return Lines(ReadAll(Log)).size() >= count; });
    return Lines(ReadAll(Log));
  }

  std::string SoundFile(const char* word) const { return Cache + "sound/" + word + ".wav"; }

  std::string Root, Bin, Cache, Log;
};

TEST_F(SoundPlay, FindPlayerPrefersTheNameThenThePathOrder) {
  // Relative entries would resolve against the working directory: make one
  // that holds a player so that following them would show.
  const std::filesystem::path oldCwd = std::filesystem::current_path();
  std::filesystem::current_path(Root);
  std::filesystem::create_directories(Root + "/rel");
  std::filesystem::create_directories(Root + "/d0");
  std::filesystem::create_directories(Root + "/d1");
  FakePlayer(Root, "paplay");
  FakePlayer(Root + "/rel", "paplay");

  enum TFile { Exec, Plain, Dir };
  struct Entry {
    const char* dir;
    const char* name;
    TFile file;
  };
  const struct {
    const char* name;
    std::vector<Entry> files;
    std::string path;      // "@" stands for the temporary root
    std::string expected;  // ditto; "" = no player
  } cases[] = {
      {"paplay beats an earlier pw-play", {{"d0", "pw-play", Exec}, {"d1", "paplay", Exec}},
       "@/d0:@/d1", "@/d1/paplay"},
      {"pw-play beats aplay", {{"d0", "aplay", Exec}, {"d0", "pw-play", Exec}}, "@/d0",
       "@/d0/pw-play"},
      {"first directory wins for one name", {{"d0", "aplay", Exec}, {"d1", "aplay", Exec}},
       "@/d1/:@/d0", "@/d1/aplay"},
      {"non-executable file skipped", {{"d0", "paplay", Plain}, {"d1", "paplay", Exec}},
       "@/d0:@/d1", "@/d1/paplay"},
      {"directory of that name skipped", {{"d0", "paplay", Dir}, {"d1", "aplay", Exec}},
       "@/d0:@/d1", "@/d1/aplay"},
      {"empty and relative entries skipped", {{"d1", "aplay", Exec}}, "::.:rel:./rel:@/d1:",
       "@/d1/aplay"},
      {"nothing found", {{"d0", "paplayer", Exec}, {"d0", "paplay", Plain}}, ":.:@/d0", ""},
      {"empty search path", {}, "", ""},
  };
  auto expand = [&](std::string s) {
    for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, Root);
    return s;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* d : {"/d0", "/d1"}) {
      std::filesystem::remove_all(Root + d);
      std::filesystem::create_directory(Root + d);
    }
    for (const Entry& e : c.files) {
      const std::string dir = Root + "/" + e.dir;
      if (e.file == Dir)
        std::filesystem::create_directory(dir + "/" + e.name);
      else
        FakePlayer(dir, e.name, "", e.file == Exec ? 0755 : 0644);
    }
    EXPECT_EQ(FindPlayer(expand(c.path)), expand(c.expected));
  }
  std::filesystem::current_path(oldCwd);
}

TEST_F(SoundPlay, WritesTheFileOnceAndPassesItsPath) {
  FakePlayer(Bin, "paplay");
  TSoundPlayer player(Bin, Cache);
  ASSERT_TRUE(player.Play(snMove));
  const std::string file = SoundFile("move");
  EXPECT_EQ(ReadBytes(file), SynthSound(snMove));
  struct stat dirSt;
  ASSERT_EQ(stat((Cache + "sound").c_str(), &dirSt), 0);
  EXPECT_EQ(dirSt.st_mode & 0777, 0700u);
  EXPECT_EQ(WaitForLog(1), std::vector<std::string>{"1|" + file});

  struct stat before, after;
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  ASSERT_TRUE(player.Play(snMove));
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  // Written files are replaced through a rename, so a rewrite shows as a
  // new inode even within the same clock tick.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(WaitForLog(2), (std::vector<std::string>{"1|" + file, "1|" + file}));
}

TEST_F(SoundPlay, OnlyAFileOfTheWrongSizeIsRewritten) {
  FakePlayer(Bin, "paplay");
  const TByteArray wav = SynthSound(snCatch);
  const std::string file = SoundFile("catch");
  const struct {
    const char* name;
    std::string content;
    bool rewritten;
  } cases[] = {
      {"truncated", std::string(wav.begin(), wav.begin() + 100), true},
      {"one byte too long", std::string(wav.begin(), wav.end()) + "x", true},
      {"empty", "", true},
      // Only the size is compared: a file of the right length is trusted.
      {"right size, other bytes", std::string(wav.size(), '\0'), false},
  };
  size_t plays = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(Cache + "sound");
    ASSERT_TRUE(WriteText(file, c.content));
    TSoundPlayer player(Bin, Cache);
    ASSERT_TRUE(player.Play(snCatch));
    const std::string now = ReadAll(file);
    if (c.rewritten)
      EXPECT_EQ(TByteArray(now.begin(), now.end()), wav);
    else
      EXPECT_EQ(now, c.content);
    EXPECT_EQ(WaitForLog(++plays).size(), plays);
  }
}

TEST_F(SoundPlay, WithoutAPlayerNothingIsWritten) {
  FakePlayer(Bin, "paplay", "", 0644);  // present but not executable
  TSoundPlayer player(Bin + ":" + Root + "/missing", Cache);
  EXPECT_FALSE(player.Play(snWin));
  EXPECT_FALSE(std::filesystem::exists(Root + "/cache"));
  EXPECT_TRUE(player.Running().empty());
}

TEST_F(SoundPlay, AnUnwritableFolderMeansSilence) {
  FakePlayer(Bin, "aplay");
  ASSERT_TRUE(WriteText(Root + "/cache", "a file where a folder should be"));
  TSoundPlayer player(Bin, Cache);
  EXPECT_FALSE(player.Play(snTurn));
  EXPECT_TRUE(player.Running().empty());
}

TEST_F(SoundPlay, ThirteenthConcurrentPlayerIsDroppedAndFinishedOnesAreReaped) {
  // These players keep running while the hold file exists (20 s at most).
  const std::string hold = Root + "/hold";
  ASSERT_TRUE(WriteText(hold, ""));
  FakePlayer(Bin, "pw-play",
             "n=0\nwhile [ -e '" + hold + "' ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done\n");
  TSoundPlayer player(Bin, Cache);
  for (int k = 0; k < TSoundPlayer::MaxPlayers; ++k) ASSERT_TRUE(player.Play(snMove)) << k;
  const std::vector<pid_t> first = player.Running();
  ASSERT_EQ(first.size(), 12u);

  // All slots busy: dropped before anything is written.
  EXPECT_FALSE(player.Play(snHome));
  EXPECT_FALSE(std::filesystem::exists(SoundFile("home")));
  EXPECT_EQ(WaitForLog(12).size(), 12u);

  // Once they have exited they are zombies until the next request reaps them.
  ASSERT_EQ(unlink(hold.c_str()), 0);
  ASSERT_TRUE(WaitFor([&] {
    return std::all_of(first.begin(), first.end(), [](pid_t p) { return ProcState(p) == 'Z'; });
  }));
  ASSERT_TRUE(player.Play(snHome));
  for (pid_t pid : first) {
    errno = 0;
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << pid;
    EXPECT_EQ(errno, ECHILD) << pid;
  }
  ASSERT_EQ(player.Running().size(), 1u);
  EXPECT_EQ(WaitForLog(13).back(), "1|" + SoundFile("home"));

  // And the last one leaves no zombie behind either.
  const pid_t last = player.Running()[0];
  EXPECT_TRUE(WaitFor([&] {
    player.Reap();
    return player.Running().empty();
  }));
  EXPECT_EQ(waitpid(last, nullptr, WNOHANG), -1);
}

TEST_F(SoundPlay, PlayerStreamsAreDevNull) {
  // A player without a sound server complains on its standard error; that
  // must not reach the terminal the game runs in.
  FakePlayer(Bin, "paplay",
             "echo 'pa_context_connect() failed' >&2\n"
             "for fd in 0 1 2; do l=$(readlink /proc/$$/fd/$fd); echo \"$l\" >> '" + Log + "'; done\n");
  TSoundPlayer player(Bin, Cache);
  ASSERT_TRUE(player.Play(snPick));
  EXPECT_EQ(WaitForLog(4), (std::vector<std::string>{"1|" + SoundFile("pick"), "/dev/null",
                                                     "/dev/null", "/dev/null"}));
}

TEST_F(SoundPlay, PlaySoundUsesPathAndTheCacheDirectory) {
  FakePlayer(Bin, "paplay");
  EnvVar path("PATH", Bin);
  EnvVar cache("XDG_CACHE_HOME", Root + "/xdg-cache");
  EnvVar config("XDG_CONFIG_HOME", Root + "/xdg");
  PlaySound(snNo);
  const std::string file = Root + "/xdg-cache/vaskel/sound/no.wav";
  EXPECT_EQ(WaitForLog(1), std::vector<std::string>{"1|" + file});
  EXPECT_EQ(ReadBytes(file), SynthSound(snNo));
  EXPECT_FALSE(std::filesystem::exists(Root + "/xdg"));
  EXPECT_TRUE(WaitFor([] {
    DefaultSoundPlayer().Reap();
    return DefaultSoundPlayer().Running().empty();
  }));
}

}  // namespace
