// The rules screen's text, one line at a time: "# " starts a heading, "- " a
// point of a list, "" separates paragraphs.
#pragma once

#include <cstdint>
#include <string>

int32_t RulesLineCount();
std::string RulesLine(int32_t i);  // "" outside 0 .. RulesLineCount() - 1
