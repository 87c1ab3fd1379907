#include "MitchellResample.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double B = 1.0 / 3.0;
constexpr double C = 1.0 / 3.0;
constexpr double Support = 2.0;
// Index of the alpha byte within a 32-bit 0xAARRGGBB pixel in memory.
constexpr int AlphaByte = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? 3 : 0;

// The taps of one output pixel: a first source index and normalised weights.
struct TTaps {
  int First = 0;
  std::vector<float> Weights;
};

std::vector<TTaps> MakeTaps(int srcLen, int dstLen) {
  const double scale = static_cast<double>(dstLen) / srcLen;
  // Shrinking widens the kernel so every source pixel contributes.
  const double stretch = scale < 1.0 ? 1.0 / scale : 1.0;
  const double radius = Support * stretch;
  std::vector<TTaps> taps(static_cast<size_t>(dstLen));
  for (int i = 0; i < dstLen; ++i) {
    const double centre = (i + 0.5) / scale - 0.5;
    const int first = std::max(0, static_cast<int>(std::floor(centre - radius)) + 1);
    const int last = std::min(srcLen - 1, static_cast<int>(std::ceil(centre + radius)) - 1);
    TTaps& t = taps[static_cast<size_t>(i)];
    t.First = first;
    double sum = 0;
    for (int j = first; j <= last; ++j) {
      const double w = MitchellKernel((j - centre) / stretch);
      t.Weights.push_back(static_cast<float>(w));
      sum += w;
    }
    if (t.Weights.empty()) {  // cannot happen for positive sizes; stay safe
      t.First = std::clamp(static_cast<int>(std::lround(centre)), 0, srcLen - 1);
      t.Weights.push_back(1.0f);
      sum = 1.0;
    }
    for (float& w : t.Weights) w = static_cast<float>(w / sum);
  }
  return taps;
}

uint8_t ToByte(float v, float limit) {
  return static_cast<uint8_t>(std::clamp(v, 0.0f, limit) + 0.5f);
}

}  // namespace

double MitchellKernel(double x) {
  x = std::fabs(x);
  if (x < 1.0)
    return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6.0;
  if (x < 2.0)
    return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x +
            (8 * B + 24 * C)) /
           6.0;
  return 0.0;
}

QImage ResampleMitchell(const QImage& source, int w, int h) {
  w = std::max(1, w);
  h = std::max(1, h);
  const QImage src = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int sw = src.width(), sh = src.height();
  QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
  if (sw == 0 || sh == 0) {
    out.fill(Qt::transparent);
    return out;
  }
  const std::vector<TTaps> across = MakeTaps(sw, w);
  const std::vector<TTaps> down = MakeTaps(sh, h);

  // Horizontal pass into a float buffer: sh rows of w pixels, 4 channels
  // in the memory order of the pixels. Each source row is widened to floats
  // once, so the inner loop is plain multiply-adds the compiler vectorises.
  std::vector<float> mid(static_cast<size_t>(sh) * static_cast<size_t>(w) * 4);
  std::vector<float> rowF(static_cast<size_t>(sw) * 4);
  for (int y = 0; y < sh; ++y) {
    const uint8_t* row = src.constScanLine(y);
    for (size_t i = 0; i < rowF.size(); ++i) rowF[i] = row[i];
    float* dst = &mid[static_cast<size_t>(y) * static_cast<size_t>(w) * 4];
    for (int x = 0; x < w; ++x) {
      const TTaps& t = across[static_cast<size_t>(x)];
      const float* p = &rowF[static_cast<size_t>(t.First) * 4];
      float a0 = 0, a1 = 0, a2 = 0, a3 = 0;
      for (float wt : t.Weights) {
        a0 += wt * p[0];
        a1 += wt * p[1];
        a2 += wt * p[2];
        a3 += wt * p[3];
        p += 4;
      }
      dst[x * 4 + 0] = a0;
      dst[x * 4 + 1] = a1;
      dst[x * 4 + 2] = a2;
      dst[x * 4 + 3] = a3;
    }
  }

  // Vertical pass; the cubic's negative lobes can overshoot, so alpha is
  // clamped to 0..255 and every colour channel to 0..alpha (premultiplied).
  std::vector<float> acc(static_cast<size_t>(w) * 4);
  for (int y = 0; y < h; ++y) {
    const TTaps& t = down[static_cast<size_t>(y)];
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (size_t k = 0; k < t.Weights.size(); ++k) {
      const float wt = t.Weights[k];
      const float* srow = &mid[static_cast<size_t>(t.First + static_cast<int>(k)) * static_cast<size_t>(w) * 4];
      for (size_t i = 0; i < acc.size(); ++i) acc[i] += wt * srow[i];
    }
    uint8_t* drow = out.scanLine(y);
    for (int x = 0; x < w; ++x) {
      const float* a = &acc[static_cast<size_t>(x) * 4];
      const uint8_t alpha = ToByte(a[AlphaByte], 255.0f);
      for (int c = 0; c < 4; ++c) drow[x * 4 + c] = c == AlphaByte ? alpha : ToByte(a[c], alpha);
    }
  }
  return out;
}
