// Keeps any one kind of log line from flooding the log. A client can make
// the server log a line per request or per connection, thousands a second;
// the log must stay readable and small all the same. So each kind of line
// gets a few lines in full per window, which are what an operator needs to
// see what is going on, and the rest of the window is summed up in one line
// when it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

// What makes two lines the same kind: the line with every word that holds a
// digit (connection numbers, addresses, counts) or is a capital-letter code
// (a room) written "#", up to the first double quote: what follows one is
// the peer's own text, which must not make a kind of its own.
std::string LogLineKind(std::string_view line);

class TLogLimiter {
public:
  using TWrite = std::function<void(const std::string&)>;

  static constexpr int64_t WindowMs = 10'000;
  static constexpr int32_t FullLinesPerWindow = 10;
  // Kinds tracked at once; lines of any further kind share one budget, so
  // that the table stays small whatever the lines say.
  static constexpr size_t MaxKinds = 256;
  static constexpr int64_t Never = std::numeric_limits<int64_t>::max();

  explicit TLogLimiter(TWrite write) : Write(std::move(write)) {}

  // Writes the line, or holds it back when its kind has had its full lines
  // in the current window. now: monotonic milliseconds.
  void Line(const std::string& line, int64_t now);
  // Ends the windows that are over by now, writing a summary for each that
  // held lines back. Never ends them all (at shutdown).
  void Flush(int64_t now);
  // When Flush next has a summary to write; Never when none is pending.
  int64_t NextDue() const { return PendingDue; }

private:
  struct TKind {
    int64_t Start = 0;  // the window began
    int32_t Written = 0;
    int64_t Held = 0;
    std::string Last;  // the last line held back
  };
  // Writes the kind's summary when it held lines back; true when its window is over.
  bool EndIfOver(TKind& kind, int64_t now);
  TKind& KindOf(const std::string& line, int64_t now);

  TWrite Write;
  std::unordered_map<std::string, TKind> Kinds;
  int64_t PendingDue = Never;
};
