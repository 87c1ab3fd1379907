// Seeds of the protocol targets write the game's version and the hello's
// protocol number as placeholder words, and the targets put the current
// values in before reading an input. A seed that spelt "0.8.1" out would turn
// into a refused hello at the next release, and its coverage would be lost
// without any test noticing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fuzzseed {

inline constexpr std::string_view VersionWord = "$VERSION";
inline constexpr std::string_view HelloWord = "$HELLO";

// input with every VersionWord replaced by version and every HelloWord by
// the hello number.
inline std::string FillIn(std::string_view input, int32_t hello, std::string_view version) {
  const std::string helloText = std::to_string(hello);
  std::string out;
  out.reserve(input.size());
  size_t at = 0;
  while (at < input.size()) {
    if (input.substr(at).starts_with(VersionWord)) {
      out += version;
      at += VersionWord.size();
    } else if (input.substr(at).starts_with(HelloWord)) {
      out += helloText;
      at += HelloWord.size();
    } else {
      out += input[at++];
    }
  }
  return out;
}

}  // namespace fuzzseed
