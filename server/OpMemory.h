// Memory for the network's pending reads and writes (Asio's operations and
// the handlers inside them), kept for reuse by the thread that freed it.
// Each read or write of a connection holds blocks of about the same sizes
// from its start to its completion, and one move has a read and four writes
// in flight at once: Asio's own cache keeps a single block per thread, so
// without this most of them would be new allocations. Every block comes from
// operator new, so one freed on another thread is merely kept there.
#pragma once

#include <cstddef>
#include <new>

// Blocks up to MaxKeptBlockBytes go back to a per-thread store, in size
// classes; larger ones, and those the store has no room for, are freed.
void* AllocateOpMemory(size_t bytes);
void FreeOpMemory(void* block, size_t bytes);
constexpr size_t MaxKeptBlockBytes = 1024;

// The allocator that handlers name for their operations' memory.
template <class T>
struct TOpAllocator {
  using value_type = T;

  TOpAllocator() noexcept = default;
  template <class U>
  TOpAllocator(const TOpAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    return static_cast<T*>(AllocateOpMemory(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { FreeOpMemory(p, n * sizeof(T)); }

  template <class U>
  bool operator==(const TOpAllocator<U>&) const noexcept {
    return true;
  }
};
