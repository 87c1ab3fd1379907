// The integers and words of text that comes from outside: files, the
// network and the command line. One integer reader and one word splitter for
// every reader of such text, so that each accepts exactly what it says.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// ------------------------------------------------------------ integers

// How an integer may be written. Every form is ASCII decimal digits and
// nothing else, the whole text: no blanks, no "0x", no exponent.
struct TIntForm {
  bool Plus = true;   // a leading "+" may come first
  bool Minus = true;  // a leading "-" may come first
  size_t MaxDigits = std::numeric_limits<size_t>::max();
};

// [+-]?[0-9]+: the files, and the lines the program reads from the server.
inline constexpr TIntForm AnySign{};
// -?[0-9]{1,10}: exactly what a decimal writer gives for 32 bits, leading
// zeros aside; how the server reads the numbers of a request.
inline constexpr TIntForm MinusTenDigits{false, true, 10};
// [0-9]+: command-line values that are never negative.
inline constexpr TIntForm DigitsOnly{false, false};

// The sign and magnitude of s as written in the form; false when it is not
// so written or the magnitude passes 64 bits.
bool ReadDecimal(std::string_view s, const TIntForm& form, bool& negative, uint64_t& magnitude);

// The one integer reader: s written in the form, with a value that fits T.
// Anything else ("", "+", "12a", " 1", "2147483648" for 32 bits) is not an
// integer, and out keeps its value then.
template <std::integral T>
bool StrToIntStrict(std::string_view s, T& out, const TIntForm& form = AnySign) {
  bool negative = false;
  uint64_t magnitude = 0;
  if (!ReadDecimal(s, form, negative, magnitude)) return false;
  constexpr auto Largest = static_cast<uint64_t>(std::numeric_limits<T>::max());
  if (!negative || magnitude == 0) {
    if (magnitude > Largest) return false;
    out = static_cast<T>(magnitude);
    return true;
  }
  if constexpr (std::is_unsigned_v<T>) {
    return false;
  } else {
    // The most negative value's magnitude is one more than the largest's.
    if (magnitude - 1 > Largest) return false;
    out = static_cast<T>(-static_cast<T>(magnitude - 1) - 1);
    return true;
  }
}

// ------------------------------------------------------------ words

using TWords = std::vector<std::string>;

// Lines from the server carry at most this many words that matter.
inline constexpr size_t MaxWords = 20;

// The words of a line split at its spaces into words: at most maxWords of
// them, the rest of a longer line dropped. A piece between spaces that is
// empty (two spaces in a row, a space at either end, an empty line) is no
// word; false when there was one, so that a strict reader can refuse the
// line where a lenient one takes the words that are there.
bool SplitWords(std::string_view line, TWords& words, size_t maxWords = std::numeric_limits<size_t>::max());
// The lenient reading: at most MaxWords words, empty pieces passed over.
TWords SplitWords(std::string_view line);
// The word at index i, or "" past the end.
std::string_view WordAt(const TWords& words, size_t i);
