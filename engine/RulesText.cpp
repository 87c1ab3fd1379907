/*
 * Serves the rules as numbered lines from three blocks laid end to end: fixed opening text, one
 * line for each optional rule, and fixed closing text. RulesLine compares the number with the
 * block boundaries to find the block, then subtracts the block's start to find the place in it.
 * The boundaries are worked out from the array sizes and the rule count. Nothing is kept between
 * calls, so lines can be asked for in any order.
 */
#include "RulesText.h"

#include <array>
#include <cstddef>

#include "KeyHelp.h"
#include "OptRules.h"

namespace {

// The text before the list of optional rules; the list itself is their
// table's sentences, one line each.
constexpr std::array Head = {
    "# Goal",
    "Bring all four of your marbles once round the board and into your home lane. The first "
    "player to do it wins. In teams of two (four players) it is the first team to get all "
    "eight home.",
    "",
    "# The board",
    "- Your marbles start in your break area. Your starting space is the hole at the end of "
    "your arm of the board, in your colour.",
    "- The marbles go clockwise. After one full round, a marble turns into your home lane (the "
    "four holes in the middle of your arm), and must stop exactly on a free hole there. It "
    "cannot jump over another marble in the lane.",
    "- A marble that is too far from the lane for the card carries on round the board again.",
    "",
    "# Playing",
    "Everyone is dealt five cards, then rounds of four until the deck is used up; the same "
    "player deals all of them, and then the deal passes to the left. On your turn play one "
    "card and move as it says. If no card in your hand can be played, you must discard one "
    "card of your choice and keep the rest for your next turn.",
    "",
    "# The cards",
    "- Ace: bring a marble out onto your starting space, or move one space.",
    "- King: bring a marble out, or move 13 spaces.",
    "- Queen: 12 spaces.",
    "- Jack: 11 spaces, or swap places with any opponent marble on the ring.",
    "- 2 to 10: that many spaces.",
    "",
    "# Catching and leaping",
    "- You may leap over any marbles, yours or the opponents, but you cannot land on one of "
    "yours.",
    "- Landing on an opponent marble catches it: it goes back to its break area.",
    "- A marble on its owner starting space, or in a home lane, is untouchable: it cannot be "
    "caught, passed or swapped. A marble waiting on its starting space blocks the way for "
    "everyone else.",
    "",
    "# Shortcut through heaven",
    "The hole marked with a gold triangle on each side of the middle is the eighth space of "
    "that side. A marble sitting on one can jump into heaven (the middle hole) with an Ace, a "
    "10 or a King. A marble in heaven can leave for any other eighth space, again with an Ace, "
    "a 10 or a King. A marble that comes into heaven catches the one already there.",
    "",
    "# Teams",
    "With four players you can play two against two, partners facing each other. When you "
    "have all your marbles home you play your cards for your partner.",
    "",
    "# Optional rules",
    "Choose them on the new game screen. They are all off to begin with.",
};

// The text after that list.
constexpr std::array Tail = {
    "",
    "# Playing it here",
    "- Click a card, click one of your marbles that lights up, then click where it goes. If "
    "only one marble can move it is picked for you.",
    "- The Hint button shows a move the computer would play.",
    "",  // the keys line, from their table
    "",
    "# Where the box is silent",
    "These are the choices this version makes where the printed rules do not say; each is "
    "easy to change.",
    "- The lane is entered from the hole just before your starting space.",
    "- A marble on your own starting space does not block your own marbles on their way home.",
    "- A Jack cannot swap marbles that are in heaven or in a lane. A marble standing on your "
    "own starting space can swap: the opponent marble then stands there, unprotected.",
    "- You cannot catch your partner, or land on your own marbles.",
    "- With nothing playable you discard one card of your choice and keep the rest.",
};

constexpr int32_t HeadCount = static_cast<int32_t>(Head.size());
constexpr int32_t TailStart = HeadCount + OptRuleCount;
constexpr int32_t KeysLine = 3;  // in Tail

}  // namespace

// The 36 lines before the closing text and its 13 entries make 49, so the last valid index is 48.
int32_t RulesLineCount() { return TailStart + static_cast<int32_t>(Tail.size()); }

// The tests below depend on their order: each one relies on the earlier ones having returned, and
// the rule lines are what remains at the end.
std::string RulesLine(int32_t i) {
  // This range check comes first because the array accesses below do no checking of their own.
  if (i < 0 || i >= RulesLineCount()) return "";
  if (i < HeadCount) return Head[static_cast<size_t>(i)];
  if (i == TailStart + KeysLine) return "- " + KeysSentence();
  if (i >= TailStart) return Tail[static_cast<size_t>(i - TailStart)];
  const TOptRuleInfo& rule = OptRuleTable[static_cast<size_t>(i - HeadCount)];
  // The table's sentences carry no list mark, so it is added here. The std::string is needed
  // because two character pointers cannot be joined with +.
  return std::string("- ") + rule.LongText;
}
