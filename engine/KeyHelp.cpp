/*
 * Joins the key table's rows with semicolons and turns the last one into a full stop.
 */
#include "KeyHelp.h"

std::string KeysSentence() {
  std::string s = "Keys:";
  for (const TKeyHelp& k : KeyHelpTable) {
    s += ' ';
    s += k.Keys;
    s += ' ';
    s += k.What;
    s += ';';
  }
  s.back() = '.';
  return s;
}
