// Playing the synthesised effects through an external command-line player.
//
// The WAV bytes are written once to "<cache dir>sound/<word>.wav" (files
// the program can always make again, so not among the settings) and the
// first of "paplay", "pw-play", "aplay" found on PATH is started on that file
// as a child process, never waited for. At most MaxPlayers run at once; a
// request beyond that is dropped, and finished players are reaped on the
// next request. The player's standard streams are /dev/null. Every failure
// means silence, never an exception.
#pragma once

#include <sys/types.h>

#include <array>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "DravSound.h"

// The full path of the preferred player on the given search path (a PATH
// value): each name in turn is looked for in every directory in order, so a
// "paplay" late on the path beats an "aplay" early on it. Empty and relative
// entries are skipped (they would mean the current directory, which is not a
// place to run programs from); only regular executable files count. "" when
// there is none.
std::string FindPlayer(std::string_view searchPath);
// The same on the PATH environment variable.
std::string FindPlayer();

class TSoundPlayer {
public:
  static constexpr int MaxPlayers = 12;

  // Reads PATH and the cache directory afresh on every request.
  TSoundPlayer() = default;
  // A fixed search path and cache directory instead ("/" is added to the
  // directory when missing).
  TSoundPlayer(std::string searchPath, std::string cacheDir);
  // Finished players are reaped; running ones are left alone.
  ~TSoundPlayer();
  TSoundPlayer(const TSoundPlayer&) = delete;
  TSoundPlayer& operator=(const TSoundPlayer&) = delete;

  // Synthesises the kind once per instance and plays its file. True when a
  // player was started.
  bool Play(TSoundKind kind) noexcept;
  // Plays fileName (a bare name such as "move.wav") from the "sound" folder
  // of the cache directory. An existing file of exactly bytes.size()
  // bytes is used as it is; otherwise the folder is created and the file
  // (re)written. True when a player was started.
  bool PlayFile(const std::string& fileName, const TByteArray& bytes) noexcept;

  std::string FindPlayer() const;
  // The WAV bytes of the kind, synthesised on the first call (or taken from
  // the background preparation when it has got that far).
  const TByteArray& Wav(TSoundKind kind);
  // Synthesises every kind on a background thread, so that a first sound
  // (the win fanfare takes tens of milliseconds) never stalls the caller.
  // The bytes are the same either way.
  void PrepareInBackground();
  // Releases the slots of players that have finished.
  void Reap() noexcept;
  // Process ids of the players still held in slots.
  std::vector<pid_t> Running() const;

private:
  std::optional<std::string> FSearchPath;
  std::optional<std::string> FCacheDir;
  std::array<TByteArray, SoundKindCount> FWav{};
  std::array<pid_t, MaxPlayers> FSlots{};  // 0 = free
  // Filled by the preparation thread; taken over by Wav under the lock.
  std::mutex FPreparedLock;
  std::array<TByteArray, SoundKindCount> FPrepared{};
  std::thread FPreparer;
};

// The instance behind PlaySound.
TSoundPlayer& DefaultSoundPlayer();

// PrepareInBackground on the default instance; the window calls it at start.
void PrepareSounds();

// PlayFile on the default instance.
void PlayFile(const std::string& fileName, const TByteArray& bytes);
