// Sound effects: every effect is synthesised in memory from a fixed recipe,
// written once as a small WAV file into the user's cache directory
// and handed to an external command-line player (see SoundPlayer.h).
//
// The synthesis is part of the program's definition, not a matter of taste:
// the same recipe must give the same bytes everywhere, so every step below is
// plain IEEE double arithmetic in a fixed order, "/" is always floating-point
// division and rounding is to nearest with halves to even.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

enum TSoundKind : int32_t {
  snPick,
  snMove,
  snStart,
  snHome,
  snCatch,
  snSwap,
  snDeal,
  snShuffle,
  snDiscard,
  snPenalty,
  snNo,
  snTurn,
  snWin,
  snLose
};
inline constexpr int SoundKindCount = 14;

using TSamples = std::vector<double>;
using TByteArray = std::vector<uint8_t>;

inline constexpr int32_t SoundRate = 22050;  // mono, 16-bit PCM

// The word that names the kind's file ("pick" for snPick, ...).
const char* SoundWord(TSoundKind kind);

// The one entry point for the rest of the program: synthesises the kind on
// its first use, then plays its file. Never throws, never waits for the
// player; without a player on PATH nothing happens at all.
void PlaySound(TSoundKind kind);

// ------------------------------------------------------------- synthesis

// Nearest integer, halves to even (5512.5 -> 5512).
int64_t RoundEven(double x);

// The complete WAV file of one kind.
TByteArray SynthSound(TSoundKind kind);

// Normalises to the loudest sample, scales by gain and wraps the 16-bit
// little-endian samples in a WAV header. The loudest sample becomes exactly
// RoundEven(gain * 32767); silence (peak below 1e-9) is left unscaled.
TByteArray SamplesToWav(const TSamples& samples, double gain);
// The 44-byte RIFF header for 22050 Hz mono 16-bit PCM, then pcm.
TByteArray MakeWav(const TByteArray& pcm);
// RoundEven(seconds * 22050) zero samples.
TSamples NewSamples(double seconds);

// One step of the noise generator: seed := (seed * 1103515245 + 12345) mod
// 2^32, keeping the low 31 bits; the result is seed / 1073741823 - 1, which
// lies in [-1, 1].
double NextNoise(uint32_t& seed);

// The components add into buf; whatever would fall outside it is skipped.
// Times and durations are in seconds, frequencies in Hz.

// A decaying sine with a 2 ms attack and a 20 ms fade at its end.
void AddTone(TSamples& buf, double start, double f, double a, double decay, double dur);
// A sine gliding linearly from f0 to f1 under a half-sine envelope.
void AddSweep(TSamples& buf, double start, double f0, double f1, double a, double dur);
// Decaying high-passed noise lasting six decay times. Samples outside buf do
// not advance the seed.
void AddNoise(TSamples& buf, double start, double a, double decay, uint32_t& seed);
// A wooden click: three short partials and a burst of noise.
void AddClack(TSamples& buf, double start, double f, double a, uint32_t& seed);
// Three inharmonic partials.
void AddBell(TSamples& buf, double start, double f, double a);
// A struck bar: four partials, the higher ones dying away sooner.
void AddStrike(TSamples& buf, double start, double f, double a, double dur);
// The first four harmonics at amplitudes a / k.
void AddHarmonics(TSamples& buf, double start, double f, double a, double decay, double dur);

// Clicks at the given times (ms), as a complete WAV file. The noise runs on
// from one click to the next; the sound ends 0.12 s after the last click.
TByteArray MakeRattle(std::span<const int32_t> hitsMs, double gain);
