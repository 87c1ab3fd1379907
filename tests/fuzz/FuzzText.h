// What the fuzz targets demand of text that came from the network and is
// kept to be shown: valid UTF-8, no control characters (C0, DEL, C1), and at
// most a given number of characters.
#pragma once

#include <cstddef>
#include <string_view>

namespace fuzztext {

// The number of characters of s, or -1 unless s is valid UTF-8 free of
// control characters.
inline long CleanChars(std::string_view s) {
  long chars = 0;
  for (size_t i = 0; i < s.size(); ++chars) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    size_t more = 0;
    char32_t c = b0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      more = 1, c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      more = 2, c = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      more = 3, c = b0 & 0x07;
    } else if (b0 >= 0x80) {
      return -1;
    }
    if (i + more >= s.size() && more > 0) return -1;  // cut short
    for (size_t k = 1; k <= more; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return -1;
      c = c << 6 | (b & 0x3F);
    }
    const char32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (c < least[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return -1;
    i += 1 + more;
  }
  return chars;
}

inline bool Clean(std::string_view s, size_t maxChars) {
  const long n = CleanChars(s);
  return n >= 0 && static_cast<size_t>(n) <= maxChars;
}

}  // namespace fuzztext
