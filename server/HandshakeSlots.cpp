/*
 * Counts the connections still in handshake by address: Take raises a count and hands out a
 * move-only slot whose end lowers it again.
 */
#include "HandshakeSlots.h"

THandshakeSlot& THandshakeSlot::operator=(THandshakeSlot&& other) noexcept {
  // The slot's old count goes back first; overwriting it unreleased would leave that address
  // counted for good.
  Release();
  Counts = std::move(other.Counts);
  Address = std::move(other.Address);
  return *this;
}

void THandshakeSlot::Release() {
  // An empty or moved-from slot has no Counts, so nothing is counted down twice.
  if (!Counts) return;
  const auto it = Counts->find(Address);
  if (it != Counts->end() && --it->second <= 0) Counts->erase(it);
  Counts.reset();
}

std::optional<THandshakeSlot> THandshakeSlots::Take(const std::string& address, int64_t now) {
  int32_t& count = (*Counts)[address];
  if (count < Limit) {
    ++count;
    return THandshakeSlot(Counts, address);
  }
  ++RefusalsUnnoted;
  if (now - LastRefusalNote >= RefusalNoteEveryMs) {
    if (Note)
      Note("conn refused from " + address + ": " + std::to_string(count) + " connections from it in their handshake (" +
           std::to_string(RefusalsUnnoted) + " refused since the last such line)");
    LastRefusalNote = now;
    RefusalsUnnoted = 0;
  }
  return std::nullopt;
}
