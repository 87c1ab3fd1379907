// What each attack expects of the server, judged once both runs are over:
// the server's limits per address (the defaults, which a server under attack
// keeps) bound what the attackers may have got through, however often they
// reconnected.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "LoadOptions.h"
#include "LoadReport.h"

struct TAttackVerdict {
  std::string Expected;               // each bound with its figure; empty: nothing beyond the players' games
  std::vector<std::string> Breaches;  // the bounds that did not hold
  bool Held() const { return Breaches.empty(); }
};

// sources: the addresses the attackers came from; calm and attacked: the
// players' runs without and with the attack.
TAttackVerdict JudgeAttack(const TAttackInfo& info, int32_t sources, const TAttackStats& a, const TLoadStats& calm,
                           const TLoadStats& attacked);
