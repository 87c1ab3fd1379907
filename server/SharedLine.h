// One protocol line as the transport queues it: immutable, its text in one
// allocation with its count of holders, so that a line broadcast to a room
// is made once and every recipient's queue holds the same bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

class TSharedLine {
public:
  // What a line's allocation holds beyond its text.
  static constexpr size_t HeaderBytes = 8;

  TSharedLine() = default;
  explicit TSharedLine(std::string_view text);
  TSharedLine(const TSharedLine& other) noexcept : Block(other.Block) {
    if (Block) Block->Holders.fetch_add(1, std::memory_order_relaxed);
  }
  TSharedLine(TSharedLine&& other) noexcept : Block(std::exchange(other.Block, nullptr)) {}
  TSharedLine& operator=(TSharedLine other) noexcept {
    std::swap(Block, other.Block);
    return *this;
  }
  ~TSharedLine();

  std::string_view Text() const;
  size_t Size() const { return Block ? Block->Size : 0; }
  // Whether both hold the same bytes (not merely equal text).
  bool SameAs(const TSharedLine& other) const { return Block == other.Block; }

private:
  struct TBlock {
    std::atomic<uint32_t> Holders;
    uint32_t Size;
    // the text follows
  };
  static_assert(sizeof(TBlock) == HeaderBytes);

  TBlock* Block = nullptr;
};
