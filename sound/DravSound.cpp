/*
 * Synthesises each sound effect of the game in memory as a complete 16-bit mono WAV file.
 * SynthSound picks a recipe, which makes a zeroed buffer of doubles, mixes components into it and
 * passes it to SamplesToWav for levelling and packing. The Add functions sum into the buffer and
 * may come in any order, while the Put functions that fill a buffer overwrite it and must run
 * first. Noise comes from a seed local to each recipe, so a kind gives the same bytes on every
 * call.
 */
#include "DravSound.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "SoundPlayer.h"

namespace {

constexpr double Fs = SoundRate;
constexpr double Pi = std::numbers::pi;
constexpr double TwoPi = 2 * std::numbers::pi;  // exact: doubling does not round

// SoundWord indexes this by the enum's numeric value, so the order must follow TSoundKind. A word
// too many does not compile; one too few would leave a null pointer at the end.
constexpr const char* Words[SoundKindCount] = {
    "pick",    "move",    "start",   "home", "catch", "swap", "deal",
    "shuffle", "discard", "penalty", "no",   "turn",  "win",  "lose"};

// Signed, so that Count(buf) - 1 is -1 for an empty buffer and the loops below simply do not run.
int64_t Count(const TSamples& buf) { return static_cast<int64_t>(buf.size()); }

// Low byte first whatever the host's byte order: 0x1234 in two bytes goes out as 34 12. bytes may
// be at most 4, the width of value.
void PutLE(TByteArray& out, uint32_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

void PutTag(TByteArray& out, const char* tag) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(tag[k]));
}

// Fractional part as x - trunc(x); the saw below only ever sees x >= 0.
double Frac(double x) { return x - std::trunc(x); }

double Saw(double x) { return (2 * Frac(x) - 1) * 0.5; }

// Samples 0 .. last (inclusive) fade in linearly: sample i is scaled by i / steps.
void RampIn(TSamples& buf, int64_t last, double steps) {
  for (int64_t i = 0; i <= last && i < Count(buf); ++i)
    buf[static_cast<size_t>(i)] *= static_cast<double>(i) / steps;
}

// A low thud gliding down from 145 Hz to 55 Hz; sets the samples.
void PutThump(TSamples& buf) {
  double phase = 0;
  for (int64_t i = 0; i < Count(buf); ++i) {
    const double t = static_cast<double>(i) / Fs;
    // The pitch changes with every sample, so the phase is summed step by step; the sine of
    // frequency times t would glide at the wrong rate. The pitch is about 88 Hz after 0.06 s.
    phase += TwoPi * (55 + 90 * std::exp(-t / 0.06)) / Fs;
    buf[static_cast<size_t>(i)] = std::exp(-t / 0.12) * std::sin(phase);
  }
}

// Two slightly detuned, vibrating saws under a hiss; sets the samples.
void PutBuzz(TSamples& buf, uint32_t& seed) {
  double prev = 0;
  for (int64_t i = 0; i < Count(buf); ++i) {
    const double t = static_cast<double>(i) / Fs;
    double env = std::exp(-t / 0.09);
    // This ramp shapes the saws alone; RampIn at the end fades the whole mix again. At sample 30
    // the saws are therefore at a quarter and the hiss at a half.
    if (i < 60) env *= static_cast<double>(i) / 60;
    const double r = NextNoise(seed);
    // v stretches the elapsed time, so the wobble in phase widens as t grows. It stays between
    // 0.985 and 1.015, which keeps the arguments of Saw from going negative.
    const double v = 1 + 0.015 * std::sin(TwoPi * 38 * t);
    buf[static_cast<size_t>(i)] = (r - 0.8 * prev) * 0.5 * std::exp(-t / 0.02) +
                                  env * (Saw(220 * t * v) + Saw(233 * t * v));
    prev = r;
  }
  RampIn(buf, 59, 60);
}

// Two falling square-wave beeps, 220 Hz then 165 Hz, each fading out and cut
// off below a tenth; the phase runs on across both. Sets the samples.
void PutBeeps(TSamples& buf) {
  const int64_t half = Count(buf) / 2;
  // A buffer of fewer than two samples has no halves, and i % half would divide by zero.
  if (half == 0) return;
  double phase = 0;
  for (int64_t i = 0; i < Count(buf); ++i) {
    const double f = i < half ? 220 : 165;
    phase += TwoPi * f / Fs;
    // Falls from 1 towards 0 in each half. With half = 1000, sample 1250 belongs to the second
    // beep at level 0.75, and sample 1950, at 0.05, is silent.
    const double e = 1 - static_cast<double>(i % half) / static_cast<double>(half);
    double x = 0;
    if (e > 0.1) x = std::sin(phase) >= 0 ? e : -e;
    buf[static_cast<size_t>(i)] = x;
  }
  RampIn(buf, 59, 60);
}

}  // namespace

const char* SoundWord(TSoundKind kind) {
  const int k = static_cast<int>(kind);
  return k >= 0 && k < SoundKindCount ? Words[k] : "";
}

void PlaySound(TSoundKind kind) { DefaultSoundPlayer().Play(kind); }

int64_t RoundEven(double x) {
  // nearbyint follows the current rounding mode, which nothing in this
  // program changes from round-to-nearest-even.
  return static_cast<int64_t>(std::nearbyint(x));
}

// ---------------------------------------------------------------- WAV bytes

TByteArray MakeWav(const TByteArray& pcm) {
  const uint32_t len = static_cast<uint32_t>(pcm.size());
  TByteArray out;
  // The header is 44 bytes: 12 for RIFF and WAVE, 24 for the format block, 8 for the data tag and
  // its length.
  out.reserve(44 + pcm.size());
  PutTag(out, "RIFF");
  // The RIFF size leaves out its own tag and size field, 8 bytes: 1000 bytes of PCM give 1036 in a
  // file of 1044.
  PutLE(out, len + 36, 4);
  PutTag(out, "WAVE");
  PutTag(out, "fmt ");
  PutLE(out, 16, 4);                  // format block size
  PutLE(out, 1, 2);                   // PCM
  PutLE(out, 1, 2);                   // mono
  PutLE(out, SoundRate, 4);           // samples per second
  PutLE(out, SoundRate * 2, 4);       // bytes per second
  PutLE(out, 2, 2);                   // bytes per sample frame
  PutLE(out, 16, 2);                  // bits per sample
  PutTag(out, "data");
  PutLE(out, len, 4);
  out.insert(out.end(), pcm.begin(), pcm.end());
  return out;
}

TByteArray SamplesToWav(const TSamples& samples, double gain) {
  double peak = 0;
  for (double x : samples) peak = std::max(peak, std::fabs(x));
  // Silence has no peak to divide by; with 1 it stays silence instead of turning into NaN.
  if (peak < 1e-9) peak = 1;
  TByteArray pcm;
  pcm.reserve(samples.size() * 2);
  for (double x : samples) {
    // Divide first: the loudest sample is then exactly +-1 before scaling and
    // lands on RoundEven(gain * 32767) whatever its value was.
    int64_t v = RoundEven(x / peak * gain * 32767);
    // Matters for a gain above 1: loud samples are then clipped, where the cast to 16 bits would
    // wrap them to the opposite sign.
    v = std::clamp<int64_t>(v, -32768, 32767);
    PutLE(pcm, static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(v))), 2);
  }
  return MakeWav(pcm);
}

TSamples NewSamples(double seconds) {
  const int64_t n = RoundEven(seconds * Fs);
  // A negative length gives an empty buffer, which the components accept and leave alone.
  return TSamples(static_cast<size_t>(std::max<int64_t>(n, 0)), 0.0);
}

// --------------------------------------------------------------- components

double NextNoise(uint32_t& seed) {
  // Unsigned arithmetic wraps modulo 2^32 by definition.
  seed = (seed * 1103515245u + 12345u) & 0x7FFFFFFFu;
  // Maps the 31-bit state to -1 up to a hair above 1; 1073741823 gives 0. The caller's seed has
  // moved on, so the next call continues the sequence.
  return static_cast<double>(seed) / 1073741823 - 1;
}

// decay is the time in which the level falls to about 37%, and must not be 0: the first sample
// would be NaN. dur cuts the tone off. Whatever falls outside the buffer is dropped.
void AddTone(TSamples& buf, double start, double f, double a, double decay, double dur) {
  const int64_t s0 = RoundEven(start * Fs);
  const int64_t last = std::min(Count(buf) - 1, s0 + RoundEven(dur * Fs));
  for (int64_t i = std::max<int64_t>(s0, 0); i <= last; ++i) {
    const double t = static_cast<double>(i - s0) / Fs;
    double env = std::exp(-t / decay);
    // Without the 2 ms attack and the 20 ms release the tone would start and stop with a click.
    // With dur = 0.16, the release has halved the level at t = 0.15.
    if (t < 0.002) env = env * t / 0.002;
    if (dur - t < 0.02) env = env * (dur - t) / 0.02;
    buf[static_cast<size_t>(i)] += a * env * std::sin(TwoPi * f * t);
  }
}

void AddSweep(TSamples& buf, double start, double f0, double f1, double a, double dur) {
  const int64_t s0 = RoundEven(start * Fs);
  const int64_t last = std::min(Count(buf) - 1, s0 + RoundEven(dur * Fs));
  double phase = 0;
  for (int64_t i = std::max<int64_t>(s0, 0); i <= last; ++i) {
    const double t = static_cast<double>(i - s0) / Fs;
    // Linear from f0 to f1: 330 to 880 Hz passes 605 halfway. dur must not be 0, since the first
    // sample divides by it.
    const double f = f0 + (f1 - f0) * t / dur;
    phase += TwoPi * f / Fs;
    buf[static_cast<size_t>(i)] += a * std::sin(Pi * t / dur) * std::sin(phase);
  }
}

void AddNoise(TSamples& buf, double start, double a, double decay, uint32_t& seed) {
  const int64_t s0 = RoundEven(start * Fs);
  // After six decay times the level is about 0.25%, so the noise can stop there without a release.
  const int64_t len = RoundEven(decay * 6 * Fs);
  double prev = 0;
  for (int64_t i = 0; i < len; ++i) {
    const int64_t k = s0 + i;
    // Skipped before NextNoise is called: samples outside the buffer do not advance the seed.
    if (k < 0 || k >= Count(buf)) continue;
    const double r = NextNoise(seed);
    const double t = static_cast<double>(i) / Fs;
    double env = std::exp(-t / decay);
    if (i < 12) env *= static_cast<double>(i) / 12;
    // Subtracting most of the previous value tilts the noise towards the
    // treble: a hiss rather than a rumble.
    buf[static_cast<size_t>(k)] += (r - 0.85 * prev) * a * env;
    prev = r;
  }
}

// Higher partials are weaker and die sooner, so the knock starts bright and ends dull. The seed
// moves on, so a second clack from it gets different noise.
void AddClack(TSamples& buf, double start, double f, double a, uint32_t& seed) {
  AddTone(buf, start, f, a, 0.022, 0.16);
  AddTone(buf, start, 2 * f, 0.5 * a, 0.014, 0.12);
  AddTone(buf, start, 3.1 * f, 0.25 * a, 0.009, 0.08);
  AddNoise(buf, start, 0.5 * a, 0.0025, seed);
}

// The partials are not whole multiples of f, which makes it sound metallic: 1750 Hz brings 2835
// and 4165 Hz with it.
void AddBell(TSamples& buf, double start, double f, double a) {
  AddTone(buf, start, f, a, 0.05, 0.3);
  AddTone(buf, start, 1.62 * f, 0.6 * a, 0.032, 0.2);
  AddTone(buf, start, 2.38 * f, 0.35 * a, 0.02, 0.15);
}

void AddStrike(TSamples& buf, double start, double f, double a, double dur) {
  static constexpr double Ratio[4] = {1, 2, 2.76, 5.4};
  static constexpr double Amp[4] = {1, 0.5, 0.3, 0.1};
  static constexpr double Decay[4] = {0.45, 0.3, 0.18, 0.08};
  // Decay holds fractions of dur: for 880 Hz over 0.7 s the fundamental decays in 0.315 s, the
  // 4752 Hz partial in 0.056 s.
  for (int k = 0; k < 4; ++k) AddTone(buf, start, f * Ratio[k], a * Amp[k], dur * Decay[k], dur);
}

void AddHarmonics(TSamples& buf, double start, double f, double a, double decay, double dur) {
  for (int k = 1; k <= 4; ++k) AddTone(buf, start, k * f, a / k, decay, dur);
}

// The hits may come in any order and may overlap. The buffer runs 0.12 s past the latest one; an
// empty list gives 0.12 s of silence.
TByteArray MakeRattle(std::span<const int32_t> hitsMs, double gain) {
  int32_t lastHit = 0;
  for (int32_t h : hitsMs) lastHit = std::max(lastHit, h);
  TSamples buf = NewSamples(static_cast<double>(lastHit) / 1000 + 0.12);
  // Set once per rattle, not per hit, so that the hits differ from one another.
  uint32_t seed = 12345;
  for (int32_t h : hitsMs) {
    const int64_t s0 = RoundEven(static_cast<double>(h) / 1000 * Fs);
    double prev = 0;
    for (int64_t i = 0; i <= 991; ++i) {
      const int64_t k = s0 + i;
      // A hit at a negative time fails here on its first sample and is left out whole.
      if (k < 0 || k >= Count(buf)) break;
      const double r = NextNoise(seed);
      const double t = static_cast<double>(i) / Fs;
      double env = std::exp(-t / 0.009);
      if (i < 24) env *= static_cast<double>(i) / 24;
      buf[static_cast<size_t>(k)] +=
          (r - 0.85 * prev) * 0.55 * env + 0.25 * env * std::sin(TwoPi * 150 * t);
      prev = r;
    }
  }
  return SamplesToWav(buf, gain);
}

// ------------------------------------------------------------------ recipes

TByteArray SynthSound(TSoundKind kind) {
  // There is no default case, so a compiler that checks switches over enums can point out a kind
  // without a recipe.
  switch (kind) {
    case snPick: {
      const int32_t hits[] = {0};
      return MakeRattle(hits, 0.35);
    }
    case snMove: {
      TSamples b = NewSamples(0.2);
      uint32_t seed = 101;
      AddClack(b, 0, 430, 1.0, seed);
      return SamplesToWav(b, 0.7);
    }
    case snStart: {
      TSamples b = NewSamples(0.4);
      uint32_t seed = 202;
      AddClack(b, 0, 360, 0.7, seed);
      AddBell(b, 0, 1750, 0.8);
      AddBell(b, 0.09, 2100, 0.5);
      return SamplesToWav(b, 0.6);
    }
    case snHome: {
      TSamples b = NewSamples(0.8);
      uint32_t seed = 303;
      AddClack(b, 0, 430, 0.6, seed);
      AddStrike(b, 0.03, 880, 0.8, 0.7);
      return SamplesToWav(b, 0.6);
    }
    case snCatch: {
      TSamples b = NewSamples(0.55);
      // Has to come first: it assigns the samples and would wipe out anything mixed in before.
      PutThump(b);
      uint32_t seed = 404;
      AddNoise(b, 0, 0.7, 0.006, seed);
      AddBell(b, 0, 1500, 0.35);
      AddSweep(b, 0.05, 700, 220, 0.3, 0.35);
      // Fades in the finished mix, all layers together; sample 30 is already at full level.
      RampIn(b, 30, 30);
      return SamplesToWav(b, 0.8);
    }
    case snSwap: {
      TSamples b = NewSamples(0.5);
      // The two sweeps cross at 605 Hz after 0.13 s and are over by 0.26 s, just before the second
      // clack.
      AddSweep(b, 0, 330, 880, 0.6, 0.26);
      AddSweep(b, 0, 880, 330, 0.45, 0.26);
      uint32_t seed = 505;
      AddClack(b, 0, 400, 0.5, seed);
      AddClack(b, 0.27, 520, 0.7, seed);
      return SamplesToWav(b, 0.6);
    }
    case snDeal: {
      int32_t hits[8];
      for (int32_t i = 0; i < 8; ++i) hits[i] = 75 * i;
      return MakeRattle(hits, 0.5);
    }
    case snShuffle: {
      // The uneven gaps make it sound riffled rather than ticking.
      int32_t hits[18];
      // Gives 0, 39, 80, 116 and so on up to 648 ms.
      for (int32_t i = 0; i < 18; ++i) hits[i] = 38 * i + (i * i) % 7;
      return MakeRattle(hits, 0.5);
    }
    case snDiscard: {
      TSamples b = NewSamples(0.25);
      uint32_t seed = 606;
      AddNoise(b, 0, 0.8, 0.008, seed);
      AddTone(b, 0, 140, 0.8, 0.05, 0.2);
      return SamplesToWav(b, 0.5);
    }
    case snPenalty: {
      TSamples b = NewSamples(0.38);
      uint32_t seed = 777;
      PutBuzz(b, seed);
      return SamplesToWav(b, 0.5);
    }
    case snNo: {
      TSamples b = NewSamples(0.28);
      PutBeeps(b);
      return SamplesToWav(b, 0.25);
    }
    case snTurn: {
      TSamples b = NewSamples(0.75);
      AddStrike(b, 0, 659.25, 0.7, 0.45);
      AddStrike(b, 0.13, 880, 0.8, 0.5);
      return SamplesToWav(b, 0.5);
    }
    case snWin: {
      TSamples b = NewSamples(2.4);
      // A rising arpeggio, then the full chord with two bars ringing over it.
      AddHarmonics(b, 0, 261.63, 0.3, 0.25, 0.35);
      // Each note starts 0.13 s after the last but lasts 0.35 s or more, so they ring into one
      // another.
      AddHarmonics(b, 0.13, 329.63, 0.3, 0.25, 0.35);
      AddHarmonics(b, 0.26, 392, 0.3, 0.25, 0.35);
      AddHarmonics(b, 0.39, 523.25, 0.3, 0.25, 0.4);
      AddHarmonics(b, 0.58, 261.63, 0.28, 0.7, 1.6);
      AddHarmonics(b, 0.58, 329.63, 0.26, 0.7, 1.6);
      AddHarmonics(b, 0.58, 392, 0.26, 0.7, 1.6);
      AddHarmonics(b, 0.58, 523.25, 0.26, 0.7, 1.6);
      AddStrike(b, 0.58, 783.99, 0.5, 1.4);
      AddStrike(b, 0.58, 659.25, 0.35, 1.4);
      return SamplesToWav(b, 0.75);
    }
    case snLose: {
      TSamples b = NewSamples(1.7);
      // A falling line, then a low minor chord.
      AddHarmonics(b, 0, 329.63, 0.3, 0.28, 0.4);
      AddHarmonics(b, 0.28, 293.66, 0.3, 0.28, 0.4);
      AddHarmonics(b, 0.56, 261.63, 0.3, 0.28, 0.4);
      // The chord ends at 1.69 s, just inside the 1.7 s buffer; longer notes would be cut off
      // before their release.
      AddHarmonics(b, 0.84, 220, 0.3, 0.6, 0.85);
      AddHarmonics(b, 0.84, 110, 0.25, 0.6, 0.85);
      AddHarmonics(b, 0.84, 261.63, 0.2, 0.6, 0.85);
      return SamplesToWav(b, 0.6);
    }
  }
  // A value outside the enum gives no bytes at all, not a WAV file without samples.
  return {};
}
