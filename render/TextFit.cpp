#include "TextFit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// ------------------------------------------------------------ characters

// The number of bytes of the UTF-8 character at s[i]: what its lead byte
// announces, cut short at the first byte that does not continue it, so that
// broken text still moves on by at least one byte.
size_t CharLength(const std::string& s, size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  const size_t want = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  size_t n = 1;
  while (n < want && i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

char32_t CodePoint(const std::string& s, size_t i, size_t n) {
  static constexpr unsigned char LeadBits[] = {0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = static_cast<unsigned char>(s[i]) & LeadBits[n - 1];
  for (size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

// Characters drawn as part of the one before them: combining marks (accents,
// Hebrew points, Arabic vowels), variation selectors, skin tones, emoji tags
// and the joiners.
bool JoinsPrevious(char32_t c) {
  static constexpr struct {
    char32_t Lo, Hi;
  } Ranges[] = {{0x0300, 0x036F}, {0x0483, 0x0489},   {0x0591, 0x05BD},   {0x05BF, 0x05C7},
                {0x0610, 0x061A}, {0x064B, 0x065F},   {0x0670, 0x0670},   {0x06D6, 0x06ED},
                {0x0E31, 0x0E31}, {0x0E34, 0x0E3A},   {0x0E47, 0x0E4E},   {0x1AB0, 0x1AFF},
                {0x1DC0, 0x1DFF}, {0x200C, 0x200D},   {0x20D0, 0x20FF},   {0xFE00, 0xFE0F},
                {0xFE20, 0xFE2F}, {0x1F3FB, 0x1F3FF}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF}};
  for (const auto& r : Ranges)
    if (c >= r.Lo && c <= r.Hi) return true;
  return false;
}

// A word too wide for the row, as pieces that each fit, joined by spaces.
std::string CutWord(TGfx& g, const std::string& word, double size, double width, bool bold) {
  std::string result, piece;
  for (const std::string& cluster : Clusters(word)) {
    if (!piece.empty() && g.TextWidth(piece + cluster, size, bold) > width) {
      result += piece + " ";
      piece.clear();
    }
    piece += cluster;
  }
  return result + piece;
}

// ------------------------------------------------------------ fitting

// The line with an ellipsis after as much of it as fits, whole characters
// only; the ellipsis alone when nothing does.
std::string CutShort(TGfx& g, const std::string& line, double size, bool bold, double width) {
  std::vector<std::string> chars = Clusters(line);
  while (!chars.empty()) {
    std::string s;
    for (const std::string& c : chars) s += c;
    // A space before the ellipsis would look like a gap, not a cut.
    while (!s.empty() && s.back() == ' ') s.pop_back();
    if (g.TextWidth(s + Ellipsis, size, bold) <= width) return s + Ellipsis;
    chars.pop_back();
  }
  return Ellipsis;
}

// The largest size from size down to floor at which the text fits width on
// one line; floor when none does. The first guess assumes the width is in
// proportion to the size, and whole-pixel fonts may still need a step more.
double OneLineSize(TGfx& g, const std::string& text, double size, bool bold, double width,
                   double floor) {
  const double w = g.TextWidth(text, size, bold);
  if (w <= width) return size;
  double s = std::max(floor, width > 0 ? size * width / w : floor);
  while (s > floor && g.TextWidth(text, s, bold) > width) s = std::max(floor, s - 1);
  return s;
}

int32_t LinesHeld(double height, double size) {
  return std::max(1, static_cast<int32_t>(std::floor(height / (LineSpacing * size) + 1e-9)));
}

TFitted Fit(TGfx& g, const std::string& text, double size, bool bold, double width, double height,
            double floor) {
  floor = std::min(size, std::max(floor, MinTextShare * size));
  const double one = OneLineSize(g, text, size, bold, width, floor);
  if (g.TextWidth(text, one, bold) <= width) return {one, {text}};
  // Wrapped at the largest size whose lines the box holds.
  std::vector<std::string> lines;
  for (double s = size;; s = std::max(floor, s - 1)) {
    lines = WrapText(g, BreakLongWords(g, text, s, width, bold), bold, s, width);
    if (static_cast<int32_t>(lines.size()) <= LinesHeld(height, s)) return {s, lines};
    if (s <= floor) break;
  }
  // At the floor, as many lines as the box holds, the last one cut short.
  lines.resize(static_cast<size_t>(LinesHeld(height, floor)));
  lines.back() = CutShort(g, lines.back(), floor, bold, width);
  return {floor, lines};
}

}  // namespace

TFitted FitText(TGfx& g, const std::string& text, double size, bool bold, double width, double height,
                double minSize) {
  std::string key = text;
  for (const double v : {size, width, height, minSize}) {
    key += '\x1f';
    key += std::to_string(std::lround(v * 64));
  }
  key += bold ? "b" : "";
  if (const TFitted* f = g.Fits.Find(key)) return *f;
  TFitted f = Fit(g, text, size, bold, width, height, minSize);
  size_t bytes = key.capacity() + sizeof(TFitted);
  for (const std::string& l : f.Lines) bytes += l.capacity() + sizeof(std::string);
  g.Fits.Put(key, f, bytes);
  return f;
}

void DrawFitted(TGfx& g, const TRectF& box, const std::string& text, double size, TColor color,
                TTextAlign align, bool bold, double minSize) {
  if (text.empty()) return;
  const TFitted f = FitText(g, text, size, bold, box.W, box.H, minSize);
  const double x = align == taLeft ? box.X : align == taCenter ? box.X + box.W / 2 : box.X + box.W;
  const double step = LineSpacing * f.Size;
  DrawLines(g, x, box.Y + box.H / 2 - step * static_cast<double>(f.Lines.size() - 1) / 2, f, color,
            align, bold);
}

void DrawLines(TGfx& g, double x, double firstY, const TFitted& f, TColor color, TTextAlign align,
               bool bold) {
  const double step = LineSpacing * f.Size;
  for (size_t i = 0; i < f.Lines.size(); ++i)
    g.Text(x, firstY + step * static_cast<double>(i), f.Lines[i], f.Size, color, align, bold);
}

std::vector<std::string> WrapText(TGfx& g, const std::string& text, bool bold, double size,
                                  double maxWidth) {
  std::vector<std::string> lines;
  std::string cur;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t space = text.find(' ', pos);
    const size_t end = space == std::string::npos ? text.size() : space;
    if (end > pos) {
      const std::string word = text.substr(pos, end - pos);
      if (cur.empty()) {
        cur = word;
      } else {
        std::string cand = cur + " " + word;
        if (g.TextWidth(cand, size, bold) > maxWidth) {
          lines.push_back(std::move(cur));
          cur = word;
        } else {
          cur = std::move(cand);
        }
      }
    }
    pos = end + 1;
  }
  lines.push_back(std::move(cur));  // also when empty: a blank text is one blank line
  return lines;
}

// After a zero-width joiner the next character belongs to the same piece.
std::vector<std::string> Clusters(const std::string& word) {
  std::vector<std::string> out;
  bool glued = false;
  for (size_t i = 0; i < word.size();) {
    const size_t n = CharLength(word, i);
    const char32_t c = CodePoint(word, i, n);
    if (out.empty() || !(glued || JoinsPrevious(c))) out.emplace_back();
    out.back() += word.substr(i, n);
    glued = c == 0x200D;
    i += n;
  }
  return out;
}

std::string BreakLongWords(TGfx& g, const std::string& text, double size, double width, bool bold) {
  // A word that fits whole needs no cut, and measuring it once instead of
  // character by character keeps the text cache small.
  std::string result;
  size_t pos = 0;
  for (;;) {
    const size_t space = std::min(text.find(' ', pos), text.size());
    const std::string word = text.substr(pos, space - pos);
    result += g.TextWidth(word, size, bold) > width ? CutWord(g, word, size, width, bold) : word;
    if (space == text.size()) return result;
    result += ' ';
    pos = space + 1;
  }
}
