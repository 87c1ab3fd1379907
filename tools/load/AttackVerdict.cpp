#include "AttackVerdict.h"

#include <algorithm>

#include "ServerSettings.h"

namespace {

constexpr int64_t HourMs = 3600 * 1000;
constexpr int64_t MinuteMs = 60 * 1000;
// Descriptors that two runs ending alike may differ by beyond their
// connections: the database's files and the like.
constexpr int64_t SpareServerFds = 8;

// What `sources` addresses can get through in `seconds` when each may have
// `most` events within any window of `windowMs`.
int64_t MostIn(int32_t most, int64_t windowMs, double seconds, int32_t sources) {
  const int64_t windows = static_cast<int64_t>(seconds * 1000) / windowMs + 1;
  return static_cast<int64_t>(most) * sources * windows;
}

void AtMost(TAttackVerdict& v, const std::string& what, int64_t n, int64_t most) {
  v.Expected += (v.Expected.empty() ? "" : "; ") + what + " " + std::to_string(n) + " (at most " +
                std::to_string(most) + ")";
  if (n > most) v.Breaches.push_back(what + ": " + std::to_string(n) + ", more than " + std::to_string(most));
}

// Every refused connection closed at once, and the server holding no more
// sockets than its limit per address lets the attackers' addresses have.
void JudgeLingering(TAttackVerdict& v, int32_t sources, const TAttackStats& a, const TLoadStats& calm,
                    const TLoadStats& attacked, const TServerSettings& limits) {
  if (a.RefusedCloseMs.empty()) v.Breaches.push_back("no connection was refused: more attackers are needed");
  const int64_t slowest = a.RefusedCloseMs.empty() ? 0 : *std::max_element(a.RefusedCloseMs.begin(), a.RefusedCloseMs.end());
  AtMost(v, "slowest close of a refused connection, ms", slowest, CutAtOnceMs);
  AtMost(v, "refused connections left open", a.KeptAfterRefusal, 0);
  if (calm.ServerFds < 0 || attacked.ServerFds < 0) return;
  // Open connections, and as many again in their handshakes or closing.
  const int64_t sockets = 2 * static_cast<int64_t>(limits.ConnsPerAddr) * sources;
  AtMost(v, "server's descriptors", attacked.ServerFds, calm.ServerFds + sockets + SpareServerFds);
}

}  // namespace

TAttackVerdict JudgeAttack(const TAttackInfo& info, int32_t sources, const TAttackStats& a, const TLoadStats& calm,
                           const TLoadStats& attacked) {
  const TServerSettings limits;
  const double s = a.Seconds;
  TAttackVerdict v;
  switch (info.Kind) {
    case akCreateChurn:
      AtMost(v, "rooms made", a.RoomsMade, MostIn(limits.CreatesPerHour, HourMs, s, sources));
      break;
    case akCodeGuessing:
      AtMost(v, "rooms found", a.Hits, 0);
      AtMost(v, "wrong-code answers", a.Refusals[rkWrongCode], MostIn(limits.CodeFailures, limits.LockoutMs, s, sources));
      break;
    case akChatChurn:
      AtMost(v, "attackers' chat lines in the players' rooms", attacked.AttackerChat,
             MostIn(limits.ChatLinesPerAddr, limits.ChatWindowMs, s, sources));
      break;
    case akWatchChurn:
      AtMost(v, "watches accepted", a.WatchesAccepted, MostIn(limits.EntriesPerMinute, MinuteMs, s, sources));
      AtMost(v, "players dropped", attacked.Dropped, 0);
      break;
    case akLingeringRefused: JudgeLingering(v, sources, a, calm, attacked, limits); break;
    default: break;
  }
  return v;
}
