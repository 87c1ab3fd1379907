// What the server remembers about each address (an AddressKey) across all
// of its connections and reconnections: the connections open and opened
// lately, the rooms it
// made, its wrong room codes and the lock-out they lead to, the rooms it
// entered and left, and its chat by name. Limits per connection would let a
// client that reconnects start afresh each time.
//
// The book is bounded. An address without a connection is forgotten as soon
// as nothing it holds can matter any more (every window has passed and no
// lock-out runs). When the book is full, a new address takes the place of one
// without a connection: of those without a running lock-out the one that
// would be forgotten soonest, and only when every such address is locked out,
// the lock-out that ends soonest. Making the book forget an address thus
// takes as many other addresses as the book holds, each of which has a fresh
// allowance of its own anyway; a lock-out goes only when that many addresses
// have earned one too. Addresses with connections are never forgotten, so the
// book can grow past its size by the connections (which the transport caps).
#pragma once

#include <cstdint>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "RateWindow.h"
#include "ServerSettings.h"

// The limits nodes of a cluster count together (through Redis), so that an
// address gains nothing by spreading itself over them.
enum TLimitKind : int32_t { lkOpens, lkCreates, lkEntries, lkCodes, LimitKinds };

class TAddressBook {
public:
  explicit TAddressBook(const TServerSettings& s);

  // A connection accepted from the address, before anything is read from
  // it: counted, and false when the address has opened all it may lately.
  // Refusing here costs less than anything the connection could make us do.
  bool MayOpen(const std::string& key, int64_t now);
  // A new connection from the address; false when the address already has
  // all the connections it may (the refused one is not counted as open).
  bool Connect(const std::string& key);
  void Disconnect(const std::string& key, int64_t now);

  // Rooms made: whether one more fits the hour, and counting one.
  bool MayCreate(const std::string& key, int64_t now);
  void Created(const std::string& key, int64_t now);

  // Rooms entered (made, joined, rejoined, watched) and left (also by a
  // dropped connection): whether one more entry fits, and counting either.
  bool MayEnter(const std::string& key, int64_t now);
  void EnteredOrLeft(const std::string& key, int64_t now);

  // A chat line under the name: counted and true when it fits both the
  // name's rate and the address's.
  bool TryChat(const std::string& key, const std::string& name, int64_t now);

  // Wrong room codes and seat tokens. CodeFailed counts one and returns true
  // when it starts a lock-out; LockedFor is what is left of it (0: none).
  bool CodeFailed(const std::string& key, int64_t now);
  int64_t LockedFor(const std::string& key, int64_t now);

  // The cluster has counted all the address may of that kind: refused until
  // then (for wrong codes, a lock-out).
  void Block(TLimitKind kind, const std::string& key, int64_t now, int64_t until);
  // What the cluster counts of a kind: how many within the window, and how
  // long a block lasts once they are reached (0: the rest of the window).
  struct TShared {
    TRate Rate;
    int64_t BlockMs = 0;
  };
  TShared Shared(TLimitKind kind) const;

  // Forgets the addresses without a connection that hold nothing any more.
  void Sweep(int64_t now);
  size_t Size() const { return ByKey.size(); }

private:
  // Where an address without a connection stands in the order of forgetting:
  // those without a lock-out first, each part by when it would be forgotten.
  using TIdleKey = std::tuple<bool, int64_t, std::string>;

  struct TEntry {
    int32_t Conns = 0;
    TRateWindow Creates, Failures, Entries, Chat, Opens;
    std::vector<std::pair<std::string, TRateWindow>> Names;  // chat per name
    int64_t LockedUntil = 0;
    std::array<int64_t, LimitKinds> BlockedUntil{};  // by the cluster's count
    std::optional<TIdleKey> Idle;  // while it has no connection
  };

  TEntry& At(const std::string& key);
  void GoIdle(const std::string& key, TEntry& e, int64_t now);
  void MakeRoom();
  void Forget(std::set<TIdleKey>::iterator it);

  const TServerSettings& S;
  const TRate CreateRate, FailureRate, EntryRate, NameChatRate, AddressChatRate, OpenRate;
  std::unordered_map<std::string, TEntry> ByKey;
  std::set<TIdleKey> Idle;
};
