/*
 * Hands out slots that share one set of counts and take themselves off it when they are destroyed
 * or assigned over. Take counts a connection in the total, and against its address if that is
 * known; otherwise Place adds the address later.
 */
#include "ConnSlots.h"

#include "AddressKey.h"

TConnSlot& TConnSlot::operator=(TConnSlot&& other) noexcept {
  // The place held so far is given back first; overwriting Counts alone would leave it counted for
  // good.
  Release();
  Counts = std::move(other.Counts);
  Address = std::move(other.Address);
  return *this;
}

void TConnSlot::Release() {
  if (!Counts) return;
  --Counts->Total;
  if (!Address.empty()) {
    const auto it = Counts->PerAddress.find(Address);
    // An address goes with its last connection, so the map does not grow with every address ever
    // seen.
    if (it != Counts->PerAddress.end() && --it->second <= 0) Counts->PerAddress.erase(it);
  }
  Counts.reset();
}

bool TConnSlots::AddressFull(const std::string& address) {
  const auto it = Counts->PerAddress.find(address);
  const int32_t held = it == Counts->PerAddress.end() ? 0 : it->second;
  if (held < PerAddress) return false;
  if (Note) Note("conn refused from " + address + ": it holds " + std::to_string(held) + " connections already");
  return true;
}

std::optional<TConnSlot> TConnSlots::Take(const std::string& client) {
  const std::string address = client.empty() ? "" : AddressKey(client);
  if (Full()) {
    if (Note) Note("conn refused: the server holds " + std::to_string(Total) + " connections");
    return std::nullopt;
  }
  if (!address.empty() && AddressFull(address)) return std::nullopt;
  // Nothing is counted until both limits have passed, so a refusal has nothing to undo.
  TConnSlot slot;
  slot.Counts = Counts;
  ++Counts->Total;
  if (!address.empty()) {
    ++Counts->PerAddress[address];
    slot.Address = address;
  }
  return slot;
}

bool TConnSlots::Place(TConnSlot& slot, const std::string& client) {
  if (!slot.Counts || !slot.Address.empty()) return true;
  const std::string address = AddressKey(client);
  if (AddressFull(address)) return false;
  ++Counts->PerAddress[address];
  slot.Address = address;
  return true;
}
