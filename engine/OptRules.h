// The optional rules: each one's bit, its name on the menu and its sentence
// on the rules screen, and the set of them a game is played with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

enum TOptRule : int32_t { orBack4, orFive, orSeven, orTen, orKingSweeps };
inline constexpr int OptRuleCount = 5;
// The mask with every optional rule: the largest a settings file, a saved
// game or a room may carry.
inline constexpr uint32_t AllOptRulesMask = (1u << OptRuleCount) - 1;

// Rule n is bit n wherever a set of rules travels as a number.
constexpr uint32_t OptRuleBit(TOptRule rule) { return 1u << rule; }

struct TOptRuleInfo {
  TOptRule Rule;
  const char* ShortText;  // the toggle on the new game screen
  const char* LongText;   // its line in the rules text
  constexpr uint32_t Bit() const { return OptRuleBit(Rule); }
};

inline constexpr std::array<TOptRuleInfo, OptRuleCount> OptRuleTable = {{
    {orBack4, "4 moves back", "A 4 must move a marble four spaces backwards."},
    {orFive, "5 moves an opponent", "A 5 must move an opponent marble five spaces forward."},
    {orSeven, "7 can be split", "A 7 can be split between your marbles (for example 4 and 3)."},
    {orTen, "10 makes the next player discard",
     "A 10 makes the player on your left discard a card and lose the turn."},
    {orKingSweeps, "King catches all in its path",
     "A King catches every opponent marble on its way."},
}};

constexpr bool OptRuleTableInOrder() {
  uint32_t all = 0;
  for (int r = 0; r < OptRuleCount; ++r) {
    if (OptRuleTable[static_cast<size_t>(r)].Rule != r) return false;
    all |= OptRuleTable[static_cast<size_t>(r)].Bit();
  }
  return all == AllOptRulesMask;
}
static_assert(OptRuleTableInOrder(), "one row per rule, in the order of TOptRule");

// "" for a value that is no rule.
inline std::string RuleShortText(TOptRule rule) {
  return rule >= 0 && rule < OptRuleCount ? OptRuleTable[static_cast<size_t>(rule)].ShortText : "";
}

// A set of optional rules, exchanged everywhere as a bit mask.
class TOptRules {
public:
  constexpr TOptRules() = default;
  constexpr TOptRules(std::initializer_list<TOptRule> rules) {
    for (TOptRule r : rules) Include(r);
  }
  static constexpr TOptRules FromMask(uint32_t mask) {
    TOptRules o;
    o.FMask = mask & AllOptRulesMask;
    return o;
  }
  constexpr uint32_t Mask() const { return FMask; }
  constexpr bool Has(TOptRule r) const { return (FMask & OptRuleBit(r)) != 0; }
  constexpr void Include(TOptRule r) { FMask |= OptRuleBit(r); }
  constexpr void Exclude(TOptRule r) { FMask &= ~OptRuleBit(r); }
  constexpr bool Empty() const { return FMask == 0; }
  friend constexpr bool operator==(TOptRules a, TOptRules b) = default;

private:
  uint32_t FMask = 0;
};
