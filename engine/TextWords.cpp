/*
 * Parses untrusted text in two steps that callers combine: cutting a line into words, then reading
 * a word as a number. ReadDecimal yields only sign and magnitude, and StrToIntStrict checks the
 * range of its target type afterwards. SplitWords replaces the caller's list, and WordAt lets a
 * short line be read without checking its length.
 */
#include "TextWords.h"

bool ReadDecimal(std::string_view s, const TIntForm& form, bool& negative, uint64_t& magnitude) {
  size_t i = 0;
  negative = false;
  if (!s.empty() && ((s[0] == '+' && form.Plus) || (s[0] == '-' && form.Minus))) {
    negative = s[0] == '-';
    i = 1;
  }
  const size_t digits = s.size() - i;
  if (digits == 0 || digits > form.MaxDigits) return false;
  uint64_t v = 0;
  // Earlier digits stay in v, so magnitude is written only on success, while negative is set even
  // on refusal.
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return false;
    const auto d = static_cast<uint64_t>(c - '0');
    // Stops before it wraps, so that no string of digits is too long to refuse.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  magnitude = v;
  return true;
}

bool SplitWords(std::string_view line, TWords& words, size_t maxWords) {
  words.clear();
  bool noneEmpty = true;
  size_t start = 0;
  // "a  b" gives a and b but returns false for the piece between. Reading stops at maxWords, so
  // empty pieces after that go unreported.
  while (words.size() < maxWords) {
    const size_t space = line.find(' ', start);
    const size_t end = space == std::string_view::npos ? line.size() : space;
    if (end == start)
      noneEmpty = false;
    else
      words.emplace_back(line.substr(start, end - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return noneEmpty;
}

TWords SplitWords(std::string_view line) {
  TWords words;
  SplitWords(line, words, MaxWords);
  return words;
}

std::string_view WordAt(const TWords& words, size_t i) {
  return i < words.size() ? std::string_view(words[i]) : std::string_view();
}
