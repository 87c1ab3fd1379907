/*
 * Writes the first lines of each kind in a window and counts the rest for one summary. A window
 * that is over ends when Line meets its kind again or when Flush goes through the table. A kind
 * that falls silent depends on Flush for its summary, and PendingDue says when that is due.
 */
#include "LogLimiter.h"

#include <algorithm>

namespace {

// The budget of the lines whose kind finds no room in the table.
const std::string OtherKinds = "*";

bool IsCode(std::string_view word) {
  while (!word.empty() && (word.back() == ':' || word.back() == ',' || word.back() == ')')) word.remove_suffix(1);
  return word.size() >= 2 && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool HasDigit(std::string_view word) {
  return std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "12345" as "12,345": the counts in summaries can be large.
std::string Grouped(int64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where a multiple of three digits is left: in 12345 before the 3.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

std::string LogLineKind(std::string_view line) {
  line = line.substr(0, line.find('"'));
  std::string kind;
  while (!line.empty()) {
    const size_t end = std::min(line.find(' '), line.size());
    const std::string_view word = line.substr(0, end);
    // So "conn 12 joined ABCD: ok" becomes "conn # joined # ok".
    kind += HasDigit(word) || IsCode(word) ? std::string_view("#") : word;
    if (end < line.size()) kind += ' ';
    line.remove_prefix(std::min(end + 1, line.size()));
  }
  return kind;
}

TLogLimiter::TKind& TLogLimiter::KindOf(const std::string& line, int64_t now) {
  std::string kind = LogLineKind(line);
  if (!Kinds.contains(kind) && Kinds.size() >= MaxKinds) {
    Flush(now);
    // The shared entry comes on top of a full table, which can thus reach MaxKinds + 1.
    if (Kinds.size() >= MaxKinds) kind = OtherKinds;
  }
  const auto [it, added] = Kinds.try_emplace(std::move(kind));
  if (added) it->second.Start = now;
  return it->second;
}

void TLogLimiter::Line(const std::string& line, int64_t now) {
  TKind& kind = KindOf(line, now);
  if (EndIfOver(kind, now)) kind = TKind{now, 0, 0, {}};
  if (kind.Written < FullLinesPerWindow) {
    ++kind.Written;
    return Write(line);
  }
  // Only the first held line can bring PendingDue forward; later ones end with the same window.
  if (kind.Held++ == 0) PendingDue = std::min(PendingDue, kind.Start + WindowMs);
  kind.Last = line;
}

bool TLogLimiter::EndIfOver(TKind& kind, int64_t now) {
  if (now != Never && now < kind.Start + WindowMs) return false;
  if (kind.Held > 0)
    Write("... " + Grouped(kind.Held) + (kind.Held == 1 ? " similar line" : " similar lines") + " in the last " +
          std::to_string(WindowMs / 1000) + " s, the last: " + kind.Last);
  return true;
}

void TLogLimiter::Flush(int64_t now) {
  // Worked out afresh from the kinds that remain, since those ended here have nothing pending.
  PendingDue = Never;
  for (auto it = Kinds.begin(); it != Kinds.end();) {
    if (EndIfOver(it->second, now)) {
      it = Kinds.erase(it);
      continue;
    }
    if (it->second.Held > 0) PendingDue = std::min(PendingDue, it->second.Start + WindowMs);
    ++it;
  }
}
