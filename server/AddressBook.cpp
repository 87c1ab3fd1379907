#include "AddressBook.h"

#include <algorithm>
#include <limits>

namespace {

constexpr int64_t HourMs = 3600 * 1000;
constexpr int64_t MinuteMs = 60 * 1000;

}  // namespace

TAddressBook::TAddressBook(const TServerSettings& s)
    : S(s), CreateRate{s.CreatesPerHour, HourMs}, FailureRate{s.CodeFailures, s.CodeWindowMs},
      EntryRate{s.EntriesPerMinute, MinuteMs}, NameChatRate{s.ChatLines, s.ChatWindowMs},
      AddressChatRate{s.ChatLinesPerAddr, s.ChatWindowMs}, OpenRate{s.ConnectsPerMinute, MinuteMs} {}

// Every request comes from a connection, whose address is in the book until
// it closes; a missing one is only made here to stay safe.
TAddressBook::TEntry& TAddressBook::At(const std::string& key) {
  const auto it = ByKey.find(key);
  if (it != ByKey.end()) return it->second;
  MakeRoom();
  return ByKey[key];
}

bool TAddressBook::MayOpen(const std::string& key, int64_t now) {
  TEntry& e = At(key);
  const bool allowed = e.Opens.Allows(now, OpenRate) && now >= e.BlockedUntil[lkOpens];
  if (allowed) e.Opens.Add(now, OpenRate);
  // Until its connection says hello the address has none in the book: it
  // must stay in the order of forgetting, or a connection that never gets
  // that far would leave it here for good.
  if (e.Conns == 0) {
    if (e.Idle) Idle.erase(*e.Idle);
    e.Idle.reset();
    GoIdle(key, e, now);
  }
  return allowed;
}

bool TAddressBook::Connect(const std::string& key) {
  TEntry& e = At(key);
  if (e.Conns >= S.ConnsPerAddr) return false;
  if (e.Idle) {
    Idle.erase(*e.Idle);
    e.Idle.reset();
  }
  ++e.Conns;
  return true;
}

void TAddressBook::Disconnect(const std::string& key, int64_t now) {
  const auto it = ByKey.find(key);
  if (it == ByKey.end() || it->second.Conns <= 0) return;
  if (--it->second.Conns == 0) GoIdle(key, it->second, now);
}

// Nothing can happen to an address without a connection, so when it will
// hold nothing worth keeping is known now.
void TAddressBook::GoIdle(const std::string& key, TEntry& e, int64_t now) {
  const int64_t until = std::max({e.Creates.ClearsAt(CreateRate), e.Failures.ClearsAt(FailureRate),
                                  e.Entries.ClearsAt(EntryRate), e.Chat.ClearsAt(AddressChatRate),
                                  e.Opens.ClearsAt(OpenRate), e.LockedUntil,
                                  *std::max_element(e.BlockedUntil.begin(), e.BlockedUntil.end())});
  if (until <= now) {
    ByKey.erase(key);
    return;
  }
  e.Idle = TIdleKey{e.LockedUntil > now, until, key};
  Idle.insert(*e.Idle);
}

void TAddressBook::Forget(std::set<TIdleKey>::iterator it) {
  ByKey.erase(std::get<2>(*it));
  Idle.erase(it);
}

void TAddressBook::MakeRoom() {
  if (ByKey.size() < static_cast<size_t>(S.MaxAddresses) || Idle.empty()) return;
  Forget(Idle.begin());
}

void TAddressBook::Sweep(int64_t now) {
  for (const bool locked : {false, true}) {
    auto it = Idle.lower_bound({locked, std::numeric_limits<int64_t>::min(), std::string()});
    while (it != Idle.end() && std::get<0>(*it) == locked && std::get<1>(*it) <= now) {
      const auto next = std::next(it);
      Forget(it);
      it = next;
    }
  }
}

bool TAddressBook::MayCreate(const std::string& key, int64_t now) {
  TEntry& e = At(key);
  return e.Creates.Allows(now, CreateRate) && now >= e.BlockedUntil[lkCreates];
}

void TAddressBook::Created(const std::string& key, int64_t now) { At(key).Creates.Add(now, CreateRate); }

bool TAddressBook::MayEnter(const std::string& key, int64_t now) {
  TEntry& e = At(key);
  return e.Entries.Allows(now, EntryRate) && now >= e.BlockedUntil[lkEntries];
}

TAddressBook::TShared TAddressBook::Shared(TLimitKind kind) const {
  switch (kind) {
    case lkOpens: return {OpenRate, 0};
    case lkCreates: return {CreateRate, 0};
    case lkEntries: return {EntryRate, 0};
    default: return {FailureRate, S.LockoutMs};
  }
}

void TAddressBook::Block(TLimitKind kind, const std::string& key, int64_t now, int64_t until) {
  if (kind < 0 || kind >= LimitKinds) return;
  TEntry& e = At(key);
  if (kind == lkCodes) {
    e.LockedUntil = std::max(e.LockedUntil, until);
    e.Failures.Clear();
  } else {
    e.BlockedUntil[kind] = std::max(e.BlockedUntil[kind], until);
  }
  // An address without a connection here keeps the block as long as it runs.
  if (e.Conns == 0) {
    if (e.Idle) Idle.erase(*e.Idle);
    e.Idle.reset();
    GoIdle(key, e, now);
  }
}

void TAddressBook::EnteredOrLeft(const std::string& key, int64_t now) { At(key).Entries.Add(now, EntryRate); }

bool TAddressBook::TryChat(const std::string& key, const std::string& name, int64_t now) {
  TEntry& e = At(key);
  // Names that have not chatted within the window are forgotten: the
  // address's own rate bounds how many can be left.
  std::erase_if(e.Names, [&](auto& n) { return n.second.Count(now, NameChatRate) == 0; });
  auto mine = std::find_if(e.Names.begin(), e.Names.end(), [&](const auto& n) { return n.first == name; });
  if (!e.Chat.Allows(now, AddressChatRate)) return false;
  if (mine != e.Names.end() && !mine->second.Allows(now, NameChatRate)) return false;
  if (mine == e.Names.end()) mine = e.Names.emplace(e.Names.end(), name, TRateWindow{});
  mine->second.Add(now, NameChatRate);
  e.Chat.Add(now, AddressChatRate);
  return true;
}

bool TAddressBook::CodeFailed(const std::string& key, int64_t now) {
  TEntry& e = At(key);
  if (e.LockedUntil > now) return false;
  e.Failures.Add(now, FailureRate);
  if (e.Failures.Count(now, FailureRate) < FailureRate.Most) return false;
  e.LockedUntil = now + S.LockoutMs;
  e.Failures.Clear();  // the lock-out has paid for them
  return true;
}

int64_t TAddressBook::LockedFor(const std::string& key, int64_t now) {
  return std::max<int64_t>(At(key).LockedUntil - now, 0);
}
