// What nodes of a cluster say to each other through Redis: batches of
// records, one per line, each about one connection. A person's node (its
// home) sends the room's owner what the person said; the owner sends back
// the lines for the person. Protocol lines never hold a line break (the
// transport refuses control characters), so a line break ends a record.
//
// A batch starts with "F <node>", the node that sent it; then records:
//   home to owner: O <id> <address> <name>   a connection attaches
//                  L <id> <line>              a line it sent
//                  X <id>                     it has ended
//   owner to home: S <id> <line>              a line for it
//                  C <id> <code> <reason>     close it
//                  B <id> <line>              a line for a room the owner
//                                             lacks: the attachment ends and
//                                             the home routes the line anew
// <id> is always the home's connection id.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum TClusterRecordKind : char {
  crAttach = 'O',
  crLine = 'L',
  crEnded = 'X',
  crSay = 'S',
  crClose = 'C',
  crBounce = 'B',
};

struct TClusterRecord {
  TClusterRecordKind Kind = crLine;
  uint64_t Id = 0;
  std::string Address;  // O
  uint16_t Code = 0;    // C
  std::string Text;     // O: the name; L, S, B: the line; C: the reason
};

// Appends one record to a batch; a batch without its "F" line gets one first.
void AppendClusterRecord(std::string& batch, const std::string& from, const TClusterRecord& r);

struct TClusterBatch {
  std::string From;
  std::vector<TClusterRecord> Records;
};

// False when the batch is not one of ours (records that are not understood
// are not skipped: a batch is all or nothing).
bool ReadClusterBatch(std::string_view text, TClusterBatch& batch);

// Redis names, in one place.
inline constexpr std::string_view ClusterPrefix = "vaskel:";
std::string ClusterInbox(const std::string& node);      // a node's channel
std::string ClusterLeaseKey(const std::string& code);   // the room's owner
std::string ClusterNodeKey(const std::string& node);    // the node is alive
// What every node hears: the list's changes ("P <code> <entry>", "U <code>")
// and addresses that reached a limit ("B <kind> <ms> <address key>").
inline constexpr std::string_view ClusterAllChannel = "vaskel:all";
std::string ClusterLimitKey(int32_t kind, const std::string& address);
inline constexpr std::string_view ClusterListKey = "vaskel:listed";
