#include "SafeText.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

constexpr char32_t Replacement = 0xFFFD;

// Characters that change how the surrounding text is laid out or shown
// rather than being shown themselves.
bool IsUnwanted(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // C0, DEL, C1
  if (c == 0x061C || c == 0x200E || c == 0x200F) return true;  // directional marks
  if (c >= 0x202A && c <= 0x202E) return true;  // embeddings and overrides
  if (c >= 0x2066 && c <= 0x2069) return true;  // isolates
  return c == 0x2028 || c == 0x2029;            // line and paragraph separators
}

struct TCharRange {
  char32_t First, Last;
};

// Draws nothing: the controls, Unicode's White_Space and
// Default_Ignorable_Code_Point characters, and U+2800.
constexpr TCharRange Invisible[] = {
    {0x0000, 0x0020},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},
    {0x115F, 0x1160},   {0x1680, 0x1680},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x2000, 0x200F},
    {0x2028, 0x202F},   {0x205F, 0x206F},   {0x2800, 0x2800},   {0x3000, 0x3000},   {0x3164, 0x3164},
    {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFF8},   {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

bool IsInvisible(char32_t c) {
  return std::any_of(std::begin(Invisible), std::end(Invisible),
                     [c](const TCharRange& r) { return c >= r.First && c <= r.Last; });
}

bool InRange(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// Decodes the character at s[i] and advances i. An invalid sequence gives
// U+FFFD and advances past its longest valid beginning (at least one byte),
// so that the byte after it starts afresh.
char32_t NextChar(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  size_t more;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t c;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    more = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    more = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    more = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return Replacement;
  }
  for (size_t k = 0; k < more; ++k) {
    if (i >= s.size()) return Replacement;
    const auto b = static_cast<unsigned char>(s[i]);
    if (!(k == 0 ? InRange(b, lo, hi) : InRange(b, 0x80, 0xBF))) return Replacement;
    c = c << 6 | (b & 0x3F);
    ++i;
  }
  return c;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string CleanServerText(std::string_view s, size_t maxChars) {
  std::string out;
  out.reserve(std::min(s.size(), maxChars * 4));
  size_t kept = 0;
  for (size_t i = 0; i < s.size() && kept < maxChars;) {
    const char32_t c = NextChar(s, i);
    if (IsUnwanted(c)) continue;
    AppendUtf8(out, c);
    ++kept;
  }
  return out;
}

bool HasVisibleText(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (!IsInvisible(NextChar(s, i))) return true;
  return false;
}

std::string TrimBlanks(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= 32) ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= 32) --b;
  return std::string(s.substr(a, b - a));
}

std::string CleanName(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_';
    if (keep) out += c;
    if (out.size() == MaxNameLength) break;
  }
  return out;
}
