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
  // Straight alpha, what the card files decode to, is premultiplied a row
  // at a time below rather than in a converted copy of the whole picture.
  const bool straight = source.format() == QImage::Format_ARGB32;
  const QImage src =
      straight ? source : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int sw = src.width(), sh = src.height();
  QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
  if (sw == 0 || sh == 0) {
    out.fill(Qt::transparent);
    return out;
  }
  const std::vector<TTaps> across = MakeTaps(sw, w);
  const std::vector<TTaps> down = MakeTaps(sh, h);

  // The horizontal pass gives rows of w pixels, 4 floats each in the memory
  // order of the pixels. Output rows take their taps from a window of source
  // rows that only moves down, so each row is passed once, when first
  // needed, into a ring as tall as the widest window: a few rows, not a
  // copy of the picture in floats (megabytes at the largest hand).
  size_t ringRows = 1;
  for (const TTaps& t : down) ringRows = std::max(ringRows, t.Weights.size());
  const size_t rowFloats = static_cast<size_t>(w) * 4;
  std::vector<float> ring(ringRows * rowFloats);
  std::vector<float> rowF(static_cast<size_t>(sw) * 4);
  std::vector<QRgb> premultiplied(straight ? static_cast<size_t>(sw) : 0);
  const auto passRow = [&](int y) {
    const uint8_t* row = src.constScanLine(y);
    if (straight) {
      const QRgb* px = reinterpret_cast<const QRgb*>(row);
      for (int x = 0; x < sw; ++x) premultiplied[static_cast<size_t>(x)] = qPremultiply(px[x]);
      row = reinterpret_cast<const uint8_t*>(premultiplied.data());
    }
    // Widened to floats once, so the inner loop is plain multiply-adds the
    // compiler vectorises.
    for (size_t i = 0; i < rowF.size(); ++i) rowF[i] = row[i];
    float* dst = &ring[static_cast<size_t>(y) % ringRows * rowFloats];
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
  };

  // Vertical pass; the cubic's negative lobes can overshoot, so alpha is
  // clamped to 0..255 and every colour channel to 0..alpha (premultiplied).
  std::vector<float> acc(rowFloats);
  int passed = 0;  // source rows through the horizontal pass so far
  for (int y = 0; y < h; ++y) {
    const TTaps& t = down[static_cast<size_t>(y)];
    const int last = t.First + static_cast<int>(t.Weights.size()) - 1;
    while (passed <= last) passRow(passed++);
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (size_t k = 0; k < t.Weights.size(); ++k) {
      const float wt = t.Weights[k];
      const size_t row = static_cast<size_t>(t.First) + k;
      const float* srow = &ring[row % ringRows * rowFloats];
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
