#include "OpMemory.h"

#include <array>
#include <vector>

namespace {

constexpr size_t Granule = 128;
constexpr size_t Classes = MaxKeptBlockBytes / Granule;
// A turn of the event loop may start a write for every recipient of every
// move read in it, hundreds at once under load; what is kept is bounded by
// bytes.
constexpr size_t MaxKeptBytes = 512 * 1024;

size_t ClassBytes(size_t cls) { return (cls + 1) * Granule; }

class TKeptBlocks {
public:
  ~TKeptBlocks() {
    for (const std::vector<void*>& blocks : Blocks)
      for (void* block : blocks) ::operator delete(block);
  }
  void* Take(size_t cls) {
    std::vector<void*>& blocks = Blocks[cls];
    if (blocks.empty()) return nullptr;
    void* block = blocks.back();
    blocks.pop_back();
    KeptBytes -= ClassBytes(cls);
    return block;
  }
  bool Keep(size_t cls, void* block) {
    if (KeptBytes + ClassBytes(cls) > MaxKeptBytes) return false;
    Blocks[cls].push_back(block);
    KeptBytes += ClassBytes(cls);
    return true;
  }

private:
  std::array<std::vector<void*>, Classes> Blocks;
  size_t KeptBytes = 0;
};

thread_local TKeptBlocks Kept;

// Every block of a class has the class's full size.
size_t ClassOf(size_t bytes) { return bytes == 0 ? 0 : (bytes - 1) / Granule; }

}  // namespace

void* AllocateOpMemory(size_t bytes) {
  const size_t cls = ClassOf(bytes);
  if (cls >= Classes) return ::operator new(bytes);
  if (void* block = Kept.Take(cls)) return block;
  return ::operator new(ClassBytes(cls));
}

void FreeOpMemory(void* block, size_t bytes) {
  const size_t cls = ClassOf(bytes);
  if (cls < Classes && Kept.Keep(cls, block)) return;
  ::operator delete(block);
}
