// A least-recently-used cache bounded by bytes, for the drawing's caches.
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <list>
#include <unordered_map>
#include <utility>

// A cache bounded by the bytes its entries hold rather than by their
// number: one card face at 2560 x 1440 weighs as much as a hundred marble
// sprites. The least recently used entries make way for new ones.
template <class Key, class Value, class Hash = std::hash<Key>>
class TByteCache {
public:
  explicit TByteCache(size_t budget) : FBudget(budget) {}

  // The entry, now the most recently used; nullptr when absent.
  const Value* Find(const Key& key) {
    const auto it = FIndex.find(key);
    if (it == FIndex.end()) return nullptr;
    FOrder.splice(FOrder.begin(), FOrder, it->second);
    return &it->second->Item;
  }
  bool Contains(const Key& key) const { return FIndex.count(key) != 0; }

  // Keeps the entry as the most recently used. One heavier than the whole
  // budget is not kept at all, so the bound always holds.
  void Put(const Key& key, Value value, size_t bytes) {
    Erase(key);
    if (bytes > FBudget) return;
    while (FBytes + bytes > FBudget) Erase(FOrder.back().Id);
    FOrder.push_front(TEntry{key, std::move(value), bytes});
    FIndex.emplace(key, FOrder.begin());
    FBytes += bytes;
  }

  void Erase(const Key& key) {
    const auto it = FIndex.find(key);
    if (it == FIndex.end()) return;
    FBytes -= it->second->Bytes;
    FOrder.erase(it->second);
    FIndex.erase(it);
  }

  template <class Pred>
  void EraseIf(Pred pred) {
    for (auto it = FOrder.begin(); it != FOrder.end();) {
      const auto next = std::next(it);
      if (pred(it->Id)) Erase(it->Id);
      it = next;
    }
  }

  size_t Bytes() const { return FBytes; }
  size_t Budget() const { return FBudget; }
  size_t Count() const { return FIndex.size(); }

private:
  struct TEntry {
    Key Id;
    Value Item;
    size_t Bytes = 0;
  };
  std::list<TEntry> FOrder;  // most recently used first
  std::unordered_map<Key, typename std::list<TEntry>::iterator, Hash> FIndex;
  size_t FBytes = 0;
  size_t FBudget;
};
