#include "SoundPlayer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TextIni.h"

extern char** environ;

namespace {

constexpr const char* PlayerNames[] = {"paplay", "pw-play", "aplay"};

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The player inherits nothing of ours: its standard streams are /dev/null,
// so that its complaints (no sound server, say) never land in the terminal
// the game was started from, and a stray socket left open in it would keep
// a closed connection alive. Signals start out as a freshly started program
// expects them, whatever this process blocks or ignores (SIGPIPE in
// particular).
pid_t Spawn(const std::string& program, const std::string& arg) {
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return 0;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attr);
    return 0;
  }
  bool ready = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0;
  for (int fd : {1, 2})
    ready = ready && posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0) == 0;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  ready = ready && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
#endif

  std::string prog = program, file = arg;  // argv wants mutable strings
  char* argv[] = {prog.data(), file.data(), nullptr};
  pid_t pid = 0;
  const int rc = ready ? posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ) : -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : 0;
}

}  // namespace

std::string FindPlayer(std::string_view searchPath) {
  for (const char* name : PlayerNames) {
    size_t pos = 0;
    while (pos <= searchPath.size()) {
      size_t colon = searchPath.find(':', pos);
      if (colon == std::string_view::npos) colon = searchPath.size();
      const std::string_view dir = searchPath.substr(pos, colon - pos);
      pos = colon + 1;
      if (dir.empty() || dir.front() != '/') continue;
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      if (IsExecutableFile(candidate)) return candidate;
    }
  }
  return {};
}

std::string FindPlayer() {
  const char* path = std::getenv("PATH");
  return FindPlayer(path ? std::string_view(path) : std::string_view());
}

// ------------------------------------------------------------ TSoundPlayer

TSoundPlayer::TSoundPlayer(std::string searchPath, std::string cacheDir)
    : FSearchPath(std::move(searchPath)), FCacheDir(std::move(cacheDir)) {
  if (FCacheDir->empty() || FCacheDir->back() != '/') *FCacheDir += '/';
}

TSoundPlayer::~TSoundPlayer() {
  if (FPreparer.joinable()) FPreparer.join();
  Reap();
}

void TSoundPlayer::PrepareInBackground() {
  if (FPreparer.joinable()) return;
  try {
    FPreparer = std::thread([this] {
      for (int k = 0; k < SoundKindCount; ++k) {
        TByteArray bytes = SynthSound(static_cast<TSoundKind>(k));
        const std::lock_guard<std::mutex> lock(FPreparedLock);
        FPrepared[static_cast<size_t>(k)] = std::move(bytes);
      }
    });
  } catch (...) {
    // No thread: every sound is synthesised on its first play instead.
  }
}

std::string TSoundPlayer::FindPlayer() const {
  return FSearchPath ? ::FindPlayer(*FSearchPath) : ::FindPlayer();
}

const TByteArray& TSoundPlayer::Wav(TSoundKind kind) {
  TByteArray& wav = FWav[static_cast<size_t>(kind)];
  if (wav.empty()) {
    {
      const std::lock_guard<std::mutex> lock(FPreparedLock);
      wav = std::move(FPrepared[static_cast<size_t>(kind)]);
    }
    if (wav.empty()) wav = SynthSound(kind);
  }
  return wav;
}

void TSoundPlayer::Reap() noexcept {
  for (pid_t& pid : FSlots) {
    if (pid <= 0) continue;
    int st = 0;
    const pid_t r = waitpid(pid, &st, WNOHANG);
    // -1 (ECHILD) means someone else collected it, or children are reaped
    // automatically because SIGCHLD is ignored: either way it is gone.
    if (r == pid || (r < 0 && errno != EINTR)) pid = 0;
  }
}

std::vector<pid_t> TSoundPlayer::Running() const {
  std::vector<pid_t> pids;
  for (pid_t pid : FSlots)
    if (pid > 0) pids.push_back(pid);
  return pids;
}

bool TSoundPlayer::Play(TSoundKind kind) noexcept {
  if (static_cast<int>(kind) < 0 || static_cast<int>(kind) >= SoundKindCount) return false;
  try {
    const TByteArray& wav = Wav(kind);
    return PlayFile(std::string(SoundWord(kind)) + ".wav", wav);
  } catch (...) {
    return false;
  }
}

bool TSoundPlayer::PlayFile(const std::string& fileName, const TByteArray& bytes) noexcept {
  try {
    const std::string player = FindPlayer();
    if (player.empty()) return false;

    Reap();
    pid_t* slot = nullptr;
    for (pid_t& pid : FSlots)
      if (pid == 0) {
        slot = &pid;
        break;
      }
    if (!slot) return false;

    const std::string path = (FCacheDir ? *FCacheDir : CacheDir()) + "sound/" + fileName;
    struct stat st;
    const bool current = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                         static_cast<uint64_t>(st.st_size) == bytes.size();
    if (!current) {
      // Written whole through a temporary file and a rename: a player still
      // reading the old file, or another instance of the program, never sees
      // a half-written one. The folder is made (mode 0700) on the way.
      const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      if (!WriteFileText(path, text)) return false;
    }

    const pid_t pid = Spawn(player, path);
    if (pid <= 0) return false;
    *slot = pid;
    return true;
  } catch (...) {
    return false;
  }
}

// ----------------------------------------------------------- default player

TSoundPlayer& DefaultSoundPlayer() {
  static TSoundPlayer player;
  return player;
}

void PrepareSounds() { DefaultSoundPlayer().PrepareInBackground(); }

void PlayFile(const std::string& fileName, const TByteArray& bytes) {
  DefaultSoundPlayer().PlayFile(fileName, bytes);
}
