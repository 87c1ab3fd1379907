// Every connection the server holds, from its accept until its socket is
// closed, counted per address (an AddressKey: an IPv6 /64 is one) and in
// all. Each one is a descriptor, in its
// handshakes, open, or closing alike: without the bound per address one
// address could hold every descriptor the server has with connections that
// never say a word or never finish closing; without the bound in all, many
// addresses together could take the descriptors the server needs for
// itself, and accepting would fail for everyone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

// The counts. Shared with the slots, which may outlive their owner in
// handlers that the io_context only destroys after it.
struct TConnCounts {
  std::unordered_map<std::string, int32_t> PerAddress;
  int32_t Total = 0;
};

// One connection's place; the counts go down when the slot goes.
class TConnSlot {
public:
  TConnSlot() = default;
  TConnSlot(TConnSlot&& other) noexcept = default;
  TConnSlot& operator=(TConnSlot&& other) noexcept;
  ~TConnSlot() { Release(); }

private:
  friend class TConnSlots;
  void Release();
  std::shared_ptr<TConnCounts> Counts;
  std::string Address;  // empty: counted in the total only
};

class TConnSlots {
public:
  // perAddress: connections one address may hold; total: all of them
  // together; note: where refusals are told.
  TConnSlots(int64_t perAddress, int32_t total, std::function<void(const std::string&)> note)
      : PerAddress(perAddress), Total(total), Note(std::move(note)) {}

  // A slot for a new connection from the address; none (and the refusal
  // noted) when the address, or the server, already holds as many as it may.
  // An empty address counts in the total alone: a trusted proxy's
  // connection, whose client is known only once its request has been read.
  std::optional<TConnSlot> Take(const std::string& address);
  // Counts the slot, taken without an address, against the client's address
  // from now on; false (and the refusal noted) when that address is full.
  bool Place(TConnSlot& slot, const std::string& address);

  bool Full() const { return Counts->Total >= Total; }
  int32_t Held() const { return Counts->Total; }
  int32_t Cap() const { return Total; }

private:
  bool AddressFull(const std::string& address);

  const int64_t PerAddress;
  const int32_t Total;
  std::function<void(const std::string&)> Note;
  std::shared_ptr<TConnCounts> Counts = std::make_shared<TConnCounts>();
};
