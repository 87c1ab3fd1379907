// Saving cut short by a crash. A child process saves games and settings
// through the controller in a tight loop and is killed with SIGKILL wherever
// it happens to be; after every kill each file holds one whole write (never a
// torn or missing one, never an older one than the last write that finished)
// and a fresh controller starts on the folder without a complaint and without
// leftovers. Where the kill lands is left to chance: the checks hold wherever
// it lands.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ControllerTestUtil.h"

namespace {

constexpr int32_t GameStates = 40;
constexpr int32_t SettingsKinds = 16;
const char* const SaveName = "save.txt";
const char* const SettingsName = "settings.ini";

// Positions of seeded games played by seeded random choices, every few
// actions, none of them finished.
std::vector<std::string> SelfPlayStates() {
  std::vector<std::string> out;
  auto g = std::make_unique<TDravGame>();
  std::mt19937 pick(6151);
  TMoveList legal;
  for (int32_t seed = 77; static_cast<int32_t>(out.size()) < GameStates; ++seed) {
    const int32_t players = 2 + seed % 3;
    g->NewGame(players, false, TOptRules::FromMask(static_cast<uint32_t>(seed % 32)), seed);
    for (int32_t a = 0; !g->Over() && a < 4000 && static_cast<int32_t>(out.size()) < GameStates;
         ++a) {
      g->ClearEvents();
      if (g->Await()) {
        g->Discard(std::uniform_int_distribution<int32_t>(0, g->HandCount(g->Turn()) - 1)(pick));
      } else {
        g->LegalMoves(g->Turn(), legal);
        if (legal.Count == 0) break;
        g->PlayMove(legal[std::uniform_int_distribution<int32_t>(0, legal.Count - 1)(pick)]);
      }
      if (!g->Over() && a % 9 == 4) out.push_back(SaveGameText(*g));
    }
  }
  return out;
}

// The settings of kind k: every field differs from its neighbours', and the
// list that ends the file changes length, so a file cut short reads wrong.
struct TSettings {
  int32_t Players;
  bool Teams;
  uint32_t Opts;
  bool Sound;
  std::string Name, Server;
  bool ChatMuted;
  std::vector<std::string> Blocked;
};

TSettings SettingsOf(int32_t k) {
  TSettings s;
  s.Players = 2 + k % 3;
  s.Teams = s.Players == 4 && (k / 3) % 2 == 1;
  s.Opts = static_cast<uint32_t>((k * 7) % 32);
  s.Sound = k % 2 == 0;
  s.Name = "Pl" + std::to_string(100 + k);
  s.Server = "host" + std::to_string(k) + ".test:" + std::to_string(8000 + k);
  s.ChatMuted = k % 3 == 0;
  for (int32_t i = 0; i <= k % 4; ++i)
    s.Blocked.push_back("Bk" + std::to_string(k) + "x" + std::to_string(i));
  return s;
}

void PutSettings(TDravController& c, int32_t k) {
  const TSettings s = SettingsOf(k);
  Peer::Settings(c).Players = s.Players;
  Peer::Settings(c).Teams = s.Teams;
  Peer::Settings(c).Opts = TOptRules::FromMask(s.Opts);
  Peer::Settings(c).SoundOn = s.Sound;
  Peer::Settings(c).Name = s.Name;
  Peer::Settings(c).Server = s.Server;
  Peer::Chat(c).Muted = s.ChatMuted;
  Peer::Chat(c).BlockedCount = static_cast<int32_t>(s.Blocked.size());
  for (size_t i = 0; i < s.Blocked.size(); ++i) Peer::Chat(c).Blocked[i] = s.Blocked[i];
}

::testing::AssertionResult HasSettings(const TDravController& c, int32_t k) {
  const TSettings s = SettingsOf(k);
  std::vector<std::string> blocked(c.Chat().Blocked.begin(), c.Chat().Blocked.begin() + c.Chat().BlockedCount);
  if (c.Settings().Players == s.Players && c.Settings().Teams == s.Teams && c.Settings().Opts.Mask() == s.Opts &&
      c.Settings().SoundOn == s.Sound && c.Settings().Name == s.Name && c.Settings().Server == s.Server &&
      c.Chat().Muted == s.ChatMuted && blocked == s.Blocked)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "settings are not those of kind " << k << " (name "
                                       << c.Settings().Name << ", server " << c.Settings().Server << ")";
}

// The running local game becomes the position, saved as after a move.
bool SaveState(TDravController& c, const std::string& state) {
  if (!Peer::Local(c).Load(state)) return false;
  Peer::Mode(c) = mdPlaying;
  Peer::Local(c).Save();
  return true;
}

// The positions and, for every position and settings kind, the exact file
// the controller writes for it, made once by a controller in a folder of its
// own.
struct TReference {
  std::vector<std::string> States, GameFiles, SettingsFiles;
  double MsPerWrite = 0;  // how long one write took here, sync included
};

const TReference& Reference() {
  static const TReference ref = [] {
    TReference r;
    r.States = SelfPlayStates();
    testutil::TempConfig dir;
    TDravController c;
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::string& state : r.States) {
      const bool ok = SaveState(c, state);
      c.FlushFiles();
      r.GameFiles.push_back(ok ? dir.Read(SaveName) : std::string());  // "" fails the test
    }
    for (int32_t k = 0; k < SettingsKinds; ++k) {
      PutSettings(c, k);
      c.SaveSettings();
      c.FlushFiles();
      r.SettingsFiles.push_back(dir.Read(SettingsName));
    }
    r.MsPerWrite = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                       .count() / (GameStates + SettingsKinds);
    return r;
  }();
  return ref;
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> ReadIfThere(const std::string& path) {
  std::string text;
  if (!FileExistsAt(path)) return std::nullopt;
  ReadFileText(path, text);
  return text;
}

// --------------------------------------------------------- the writer child

// What the child tells the parent through a pipe, one whole record per write
// (records are far below PIPE_BUF, so none arrives in pieces).
struct TRecord {
  char Kind;  // 'R' ready, 'B' a write begins, 'D' it is on disk
  char File;  // 'g' saved game, 's' settings
  char Pad[2];
  uint32_t Index;  // the file's write number in this run, from 1
};

void Tell(int fd, char kind, char file, uint32_t index) {
  const TRecord r{kind, file, {0, 0}, index};
  if (write(fd, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(4);
}

// Starts as the program does, then saves game and settings in turn, each
// write with new content and waited for, until it is killed. Never returns.
[[noreturn]] void RunWriter(int fd, int32_t gameBase, int32_t settingsBase) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  try {
    const TReference& ref = Reference();  // already made before the fork
    TDravController c;
    c.Resize(1100, 760);
    c.Start();
    Tell(fd, 'R', 0, 0);
    for (uint32_t n = 0; n < 1000000; ++n) {
      const uint32_t j = n / 2 + 1;
      if (n % 2 == 0) {
        Tell(fd, 'B', 'g', j);
        if (!SaveState(c, ref.States[(gameBase + j) % GameStates])) _exit(5);
        c.FlushFiles();
        Tell(fd, 'D', 'g', j);
      } else {
        Tell(fd, 'B', 's', j);
        PutSettings(c, static_cast<int32_t>((settingsBase + j) % SettingsKinds));
        c.SaveSettings();
        c.FlushFiles();
        Tell(fd, 'D', 's', j);
      }
    }
  } catch (...) {
    _exit(3);
  }
  _exit(0);
}

// What one file may hold after a kill: the content from before this run while
// none of this run's writes has finished, then any write from the last one
// that finished to the last one begun.
struct TFileCheck {
  const char* Name = "";
  uint32_t Done = 0, Begun = 0;
  int32_t Base = 0;
  std::optional<std::string> Before;
};

// Whether the file as found after the kill (nullopt: missing) is allowed.
::testing::AssertionResult Allowed(const TFileCheck& f, const std::optional<std::string>& now,
                                   const std::vector<std::string>& texts, int32_t kinds) {
  if (f.Done == 0 && now == f.Before) return ::testing::AssertionSuccess();
  if (!now)
    return ::testing::AssertionFailure()
           << f.Name << " is missing, though "
           << (f.Done > 0 ? "a write of it finished" : "it was there before the run");
  for (uint32_t j = std::max<uint32_t>(f.Done, 1); j <= f.Begun; ++j)
    if (*now == texts[(f.Base + j) % static_cast<uint32_t>(kinds)])
      return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << f.Name << " holds none of the writes " << f.Done << ".." << f.Begun
         << (f.Done == 0 ? " nor what it held before" : "") << ": " << now->size()
         << " bytes:\n"
         << now->substr(0, 400);
}

TEST(CrashSave, KilledWhileSavingLeavesWholeFilesAndACleanStart) {
  const TReference& ref = Reference();
  ASSERT_EQ(static_cast<int32_t>(ref.States.size()), GameStates);
  // Every write must be told apart from every other by its file alone (and
  // none may be empty).
  ASSERT_EQ(std::set<std::string>(ref.GameFiles.begin(), ref.GameFiles.end()).size(),
            ref.GameFiles.size());
  ASSERT_EQ(std::set<std::string>(ref.SettingsFiles.begin(), ref.SettingsFiles.end()).size(),
            ref.SettingsFiles.size());
  ASSERT_EQ(std::count(ref.GameFiles.begin(), ref.GameFiles.end(), ""), 0);
  ASSERT_EQ(std::count(ref.SettingsFiles.begin(), ref.SettingsFiles.end(), ""), 0);

  testutil::TempConfig config;
  const std::string folder = std::filesystem::path(config.File(SaveName)).parent_path().string();
  const std::string savePath = config.File(SaveName), settingsPath = config.File(SettingsName);

  uint32_t seed = 1515;
  if (const char* s = std::getenv("VASKEL_CRASH_SEED")) seed = static_cast<uint32_t>(std::atol(s));
  std::mt19937 rng(seed);
  SCOPED_TRACE(testing::Message() << "VASKEL_CRASH_SEED=" << seed);

  // A few hundred kills, fewer on a machine too busy to get through them in
  // a few seconds (a kill only ends the child once its disk sync returns),
  // but never fewer than a set minimum however long that takes.
  constexpr int Kills = 300, MinKills = 60;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  std::optional<std::string> game, settings;  // as checked after the last kill
  int rounds = 0, tmpSeen = 0, writesDone = 0, planted = 0;
  const auto t0 = std::chrono::steady_clock::now();

  for (; rounds < MinKills || (rounds < Kills && std::chrono::steady_clock::now() < deadline);
       ++rounds) {
    SCOPED_TRACE(testing::Message() << "kill " << rounds);
    // Now and then a run starts over leftovers full of garbage.
    if (rounds % 10 == 5) {
      std::filesystem::create_directories(folder);
      for (const std::string& p : {savePath, settingsPath}) {
        const int fd = open((p + ".tmp").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "\x01[game]\nversion=1\nrng=", 22), 22);
        close(fd);
      }
      ++planted;
    }

    TFileCheck g, s;
    g.Name = SaveName;
    s.Name = SettingsName;
    g.Base = std::uniform_int_distribution<int32_t>(0, GameStates - 1)(rng);
    s.Base = std::uniform_int_distribution<int32_t>(0, SettingsKinds - 1)(rng);
    g.Before = game;
    s.Before = settings;

    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      RunWriter(fds[1], g.Base, s.Base);
    }
    close(fds[1]);

    // Wait until the child is at its writing, then kill it a random while on.
    // Every so often it is first let finish a write of each file, so that
    // however slow the disk, most kills find both files there to be damaged.
    std::string bytes;
    char buf[4096];
    const auto seen = [&](char kind, char file) {
      for (size_t at = 0; at + sizeof(TRecord) <= bytes.size(); at += sizeof(TRecord))
        if (bytes[at] == kind && bytes[at + 1] == file) return true;
      return false;
    };
    const bool letWrite = rounds % 25 == 0;
    while (!seen('R', 0) || (letWrite && !seen('D', 's'))) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      bytes.append(buf, static_cast<size_t>(n));
    }
    const bool ready = seen('R', 0) && (!letWrite || seen('D', 's'));
    // Mostly within the first few writes; now and then after a run of
    // finished ones. A write syncs to disk, which takes next to nothing on
    // some disks and many milliseconds on a busy one, so "later" is measured
    // in writes.
    if (ready) {
      const int most = rounds % 4 == 3 ? std::max(15000, static_cast<int>(4000 * ref.MsPerWrite))
                                       : 3000;
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int>(0, most)(rng)));
    }
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    ASSERT_TRUE(ready) << "the writer never got going; status " << status;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    for (size_t at = 0; at + sizeof(TRecord) <= bytes.size(); at += sizeof(TRecord)) {
      TRecord r;
      std::memcpy(&r, bytes.data() + at, sizeof r);
      TFileCheck& f = r.File == 'g' ? g : s;
      if (r.Kind == 'B') f.Begun = r.Index;
      if (r.Kind == 'D') f.Done = r.Index;
    }
    writesDone += static_cast<int>(g.Done + s.Done);

    // The files as the kill left them.
    const std::optional<std::string> gameNow = ReadIfThere(savePath);
    const std::optional<std::string> settingsNow = ReadIfThere(settingsPath);
    ASSERT_TRUE(Allowed(g, gameNow, ref.GameFiles, GameStates));
    ASSERT_TRUE(Allowed(s, settingsNow, ref.SettingsFiles, SettingsKinds));
    if (FileExistsAt(savePath + ".tmp") || FileExistsAt(settingsPath + ".tmp")) ++tmpSeen;
    for (const std::string& name : FolderNames(folder))
      ASSERT_TRUE(name == "save.txt" || name == "settings.ini" || name == "save.txt.tmp" ||
                  name == "settings.ini.tmp")
          << "unexpected file " << name;

    // The program started again on them.
    {
      TDravController c;
      c.Resize(1100, 760);
      c.Start();
      if (gameNow) {
        ASSERT_EQ(c.Mode(), mdPlaying) << "the saved game was not resumed";
        ASSERT_TRUE(c.InGame());
        const auto at = std::find(ref.GameFiles.begin(), ref.GameFiles.end(), *gameNow);
        ASSERT_NE(at, ref.GameFiles.end());
        EXPECT_EQ(SaveGameText(Peer::Local(c).Game()), ref.States[at - ref.GameFiles.begin()]);
      } else {
        ASSERT_EQ(c.Mode(), mdMenu);
        ASSERT_FALSE(c.InGame());
      }
      if (settingsNow) {
        const auto at = std::find(ref.SettingsFiles.begin(), ref.SettingsFiles.end(), *settingsNow);
        ASSERT_NE(at, ref.SettingsFiles.end());
        ASSERT_TRUE(HasSettings(c, static_cast<int32_t>(at - ref.SettingsFiles.begin())));
      }
      c.FlushFiles();
    }
    // Nothing was reported bad, nothing was left behind, nothing was changed.
    std::vector<std::string> expected;
    if (gameNow) expected.push_back("save.txt");
    if (settingsNow) expected.push_back("settings.ini");
    ASSERT_EQ(FolderNames(folder), expected);
    ASSERT_EQ(ReadIfThere(savePath), gameNow);
    ASSERT_EQ(ReadIfThere(settingsPath), settingsNow);
    game = gameNow;
    settings = settingsNow;
  }

  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // How often a kill caught a write half done varies with the machine; it is
  // shown, not required.
  std::printf("%d kills in %.2f s, %d writes finished (%.1f ms each), a .tmp left behind by %d "
              "kills, garbage planted before %d runs\n",
              rounds, secs, writesDone, ref.MsPerWrite, tmpSeen, planted);
  EXPECT_TRUE(game.has_value() && settings.has_value()) << "no write ever finished";
}

// ------------------------------------------------------- leftovers at start

struct TLeftover {
  const char* What;
  int32_t Game;               // index of the saved game, -1 for none
  const char* GameTmp;        // the .tmp's text; "@n" game file n, "@n/2" half of it
  int32_t Settings;           // settings kind, -1 for none
  const char* SettingsTmp;    // the .tmp's text; "@n" settings file n
};

std::string Expand(const char* text, const std::vector<std::string>& files) {
  std::string s = text;
  if (s.empty() || s[0] != '@') return s;
  const bool half = s.size() > 2 && s.substr(s.size() - 2) == "/2";
  const std::string& whole = files[static_cast<size_t>(std::stoi(s.substr(1)))];
  return half ? whole.substr(0, whole.size() / 2) : whole;
}

TEST(CrashSave, LeftoverTmpFilesAreNeverReadAndGoAtStart) {
  const TReference& ref = Reference();
  const TLeftover cases[] = {
      {"garbage leftovers, no files", -1, "\x01\xff[game]\nversion=1\n", -1, "[menu]\nplayers=2\n"},
      {"a whole game only in the .tmp", -1, "@5", -1, "@7"},
      {"a newer game in the .tmp", 3, "@4", 2, "@9"},
      {"half a game in the .tmp", 1, "@2/2", 11, "[menu]\nplay"},
      {"an empty .tmp", 8, "", 4, ""},
  };
  for (const TLeftover& t : cases) {
    SCOPED_TRACE(t.What);
    testutil::ControllerHarness h(false);
    const std::string save = h.Config.File(SaveName), settings = h.Config.File(SettingsName);
    if (t.Game >= 0) h.Config.Write(SaveName, ref.GameFiles[static_cast<size_t>(t.Game)]);
    if (t.Settings >= 0)
      h.Config.Write(SettingsName, ref.SettingsFiles[static_cast<size_t>(t.Settings)]);
    std::filesystem::create_directories(std::filesystem::path(save).parent_path());
    for (const auto& [path, text] : {std::pair{save, Expand(t.GameTmp, ref.GameFiles)},
                                     std::pair{settings, Expand(t.SettingsTmp, ref.SettingsFiles)}}) {
      const int fd = open((path + ".tmp").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      close(fd);
    }

    h.Boot();
    TDravController& c = *h.Ctrl;
    if (t.Game >= 0) {
      ASSERT_EQ(c.Mode(), mdPlaying);
      EXPECT_EQ(SaveGameText(Peer::Local(c).Game()), ref.States[static_cast<size_t>(t.Game)]);
    } else {
      EXPECT_EQ(c.Mode(), mdMenu);
      EXPECT_FALSE(c.InGame());
    }
    if (t.Settings >= 0) {
      EXPECT_TRUE(HasSettings(c, t.Settings));
    } else {
      EXPECT_EQ(c.Settings().Players, 4);  // the default, not the .tmp's
    }
    c.FlushFiles();
    EXPECT_FALSE(FileExistsAt(save + ".tmp"));
    EXPECT_FALSE(FileExistsAt(settings + ".tmp"));
    EXPECT_FALSE(std::filesystem::exists(save + ".bad"));
    EXPECT_EQ(FileExistsAt(save), t.Game >= 0);
    EXPECT_EQ(FileExistsAt(settings), t.Settings >= 0);

    // And saving goes on as ever.
    ASSERT_TRUE(SaveState(c, ref.States[6]));
    PutSettings(c, 13);
    c.SaveSettings();
    EXPECT_EQ(h.Config.Read(SaveName), ref.GameFiles[6]);
    EXPECT_EQ(h.Config.Read(SettingsName), ref.SettingsFiles[13]);
    EXPECT_FALSE(FileExistsAt(save + ".tmp"));
    EXPECT_FALSE(FileExistsAt(settings + ".tmp"));
  }
}

}  // namespace
