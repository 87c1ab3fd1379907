// Text that arrives from the network, made safe to keep and to draw.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The text as valid UTF-8 that cannot disturb the screen: each invalid
// sequence becomes U+FFFD; control characters (C0, DEL, C1), the
// bidirectional formatting controls and the line and paragraph separators are
// removed; at most maxChars characters (code points) are kept.
std::string CleanServerText(std::string_view s, size_t maxChars);

// Whether the text (UTF-8) has a character that shows: anything but spaces
// of any width, the characters that are never drawn (format characters,
// joiners, variation selectors, fillers, tags) and the blank braille
// pattern, which people use to pass for an empty line.
bool HasVisibleText(std::string_view s);

// A player's name as the program and the server keep it: the letters, digits
// and "_" of the text, at most MaxNameLength of them.
inline constexpr size_t MaxNameLength = 14;
std::string CleanName(std::string_view text);

// Without leading and trailing bytes 0..32.
std::string TrimBlanks(std::string_view s);
