// Connections per address that are still in their handshakes (TLS, the
// HTTP request and the WebSocket upgrade), bounded: without the bound one
// address could hold every descriptor the server has, ten seconds at a
// time, with connections that never say a word.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

// The counts, by address. Shared with the slots, which may outlive their
// owner in handlers that the io_context only destroys after it.
using THandshakeCounts = std::unordered_map<std::string, int32_t>;

// One connection from an address that has not yet become a WebSocket the
// logic counts; the address's count goes down when the slot goes.
class THandshakeSlot {
public:
  THandshakeSlot() = default;
  THandshakeSlot(std::shared_ptr<THandshakeCounts> counts, std::string address)
      : Counts(std::move(counts)), Address(std::move(address)) {}
  THandshakeSlot(THandshakeSlot&& other) noexcept = default;
  THandshakeSlot& operator=(THandshakeSlot&& other) noexcept;
  ~THandshakeSlot() { Release(); }

private:
  void Release();
  std::shared_ptr<THandshakeCounts> Counts;
  std::string Address;
};

class THandshakeSlots {
public:
  // limit: connections per address; note: where refusals are told, at
  // most one line per RefusalNoteEveryMs, so that a flood of them does not
  // become a flood of log lines.
  THandshakeSlots(int32_t limit, std::function<void(const std::string&)> note)
      : Limit(limit), Note(std::move(note)) {}

  static constexpr int64_t RefusalNoteEveryMs = 10'000;

  // A slot for a new connection from the address; none (and the refusal
  // noted) when it already has as many as it may open. now: monotonic
  // milliseconds.
  std::optional<THandshakeSlot> Take(const std::string& address, int64_t now);

private:
  const int32_t Limit;
  std::function<void(const std::string&)> Note;
  std::shared_ptr<THandshakeCounts> Counts = std::make_shared<THandshakeCounts>();
  int64_t LastRefusalNote = -RefusalNoteEveryMs;
  int64_t RefusalsUnnoted = 0;
};
