/*
 * Puts a line's count of holders, its size and its bytes into one block that copies share; the
 * holder that lets go last frees it.
 */
#include "SharedLine.h"

#include <cstring>
#include <new>
#include <stdexcept>

TSharedLine::TSharedLine(std::string_view text) {
  // Lines are short; the queues' limit drops a connection long before this.
  if (text.size() > UINT32_MAX) throw std::length_error("line too long");
  void* memory = ::operator new(sizeof(TBlock) + text.size());
  Block = new (memory) TBlock{{1}, static_cast<uint32_t>(text.size())};
  if (!text.empty()) std::memcpy(static_cast<char*>(memory) + sizeof(TBlock), text.data(), text.size());
}

TSharedLine::~TSharedLine() {
  // fetch_sub returns the count before the decrement: 1 means this was the last holder, 2 that
  // another remains.
  if (!Block || Block->Holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  Block->~TBlock();
  ::operator delete(Block);
}

std::string_view TSharedLine::Text() const {
  if (!Block) return {};
  return {reinterpret_cast<const char*>(Block + 1), Block->Size};
}
