/*
 * Turns records about connections into one text per batch and back, and builds the Redis names the
 * nodes use. The writer appends to a string its caller keeps; the reader splits that string at
 * line breaks and hands each line to ReadRecord. Both sides ask HasText which kinds carry text, so
 * a change to the layout on one side needs the same change on the other.
 */
#include "ClusterWire.h"

#include "TextWords.h"

namespace {

// The next word up to a space (or the end); the rest stays in text.
std::string_view TakeWord(std::string_view& text) {
  const size_t space = text.find(' ');
  const std::string_view word = text.substr(0, space);
  text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
  return word;
}

bool HasText(TClusterRecordKind kind) { return kind != crEnded; }

bool ReadRecord(std::string_view line, TClusterRecord& r) {
  if (line.size() < 3 || line[1] != ' ') return false;
  const char kind = line[0];
  if (kind != crAttach && kind != crLine && kind != crEnded && kind != crSay && kind != crClose && kind != crBounce)
    return false;
  r = TClusterRecord{};
  r.Kind = static_cast<TClusterRecordKind>(kind);
  std::string_view rest = line.substr(2);
  // Looked up before TakeWord eats the space, since afterwards "L 7 " and "L 7" would both leave
  // rest empty. The first is a valid empty line, the second is refused; for crEnded it is the
  // other way round.
  const bool more = rest.find(' ') != std::string_view::npos;
  if (!StrToIntStrict(TakeWord(rest), r.Id, DigitsOnly)) return false;
  if (HasText(r.Kind) != more) return false;
  if (r.Kind == crAttach) {
    r.Address = std::string(TakeWord(rest));
    // Two spaces after the id, as in "O 7  Ann", give an empty word here.
    if (r.Address.empty()) return false;
  }
  if (r.Kind == crClose && !StrToIntStrict(TakeWord(rest), r.Code, DigitsOnly)) return false;
  r.Text = std::string(rest);
  return true;
}

}  // namespace

void AppendClusterRecord(std::string& batch, const std::string& from, const TClusterRecord& r) {
  if (batch.empty()) batch = "F " + from;
  // The break goes before each record, so a batch never ends in one: the reader would take what
  // follows a last break as an empty record and refuse the whole batch.
  batch += '\n';
  batch += static_cast<char>(r.Kind);
  batch += ' ';
  batch += std::to_string(r.Id);
  if (r.Kind == crAttach) batch += ' ' + r.Address;
  if (r.Kind == crClose) batch += ' ' + std::to_string(r.Code);
  if (HasText(r.Kind)) {
    batch += ' ';
    batch += r.Text;
  }
}

// On false the batch may still hold the sender and the records read before the bad one, so the
// caller must not use it.
bool ReadClusterBatch(std::string_view text, TClusterBatch& batch) {
  batch = TClusterBatch{};
  const size_t first = text.find('\n');
  const std::string_view head = text.substr(0, first);
  if (!head.starts_with("F ") || head.size() < 3) return false;
  batch.From = std::string(head.substr(2));
  if (first == std::string_view::npos) return true;
  for (std::string_view rest = text.substr(first + 1);;) {
    const size_t end = rest.find('\n');
    TClusterRecord r;
    if (!ReadRecord(rest.substr(0, end), r)) return false;
    batch.Records.push_back(std::move(r));
    if (end == std::string_view::npos) return true;
    rest = rest.substr(end + 1);
  }
}

std::string ClusterInbox(const std::string& node) { return std::string(ClusterPrefix) + "to:" + node; }
std::string ClusterLeaseKey(const std::string& code) { return std::string(ClusterPrefix) + "room:" + code; }
std::string ClusterLimitKey(int32_t kind, const std::string& address) {
  return std::string(ClusterPrefix) + "limit:" + std::to_string(kind) + ":" + address;
}
std::string ClusterNodeKey(const std::string& node) { return std::string(ClusterPrefix) + "node:" + node; }
