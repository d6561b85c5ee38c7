/*
 * Charges host allocations against a fixed byte budget; no block records its size, so HeapFree
 * credits back whatever size the caller passes.
 */
#include "platform/dos/heap.h"

#include <cstdlib>

namespace platform {
namespace {

constexpr uint32_t Granularity = 8;

struct HeapState {
  uint32_t size = DefaultHeapSize;
  uint32_t used = 0;
  uint64_t allocations = 0;
};
HeapState heap;

// Integer division drops the remainder: 13 gives 20 / 8 * 8 = 16.
uint32_t Rounded(uint32_t size) { return (size + Granularity - 1) / Granularity * Granularity; }

}  // namespace

void* HeapAlloc(uint32_t size) {
  const uint32_t need = Rounded(size == 0 ? 1 : size);
  // used never exceeds size, so this subtraction cannot wrap.
  if (need > heap.size - heap.used) return nullptr;
  void* block = std::calloc(1, need);
  if (block == nullptr) return nullptr;
  heap.used += need;
  ++heap.allocations;
  return block;
}

void HeapFree(void* block, uint32_t size) {
  if (block == nullptr) return;
  const uint32_t given = Rounded(size == 0 ? 1 : size);
  // Stops at zero, so a block freed after ResetHeap cannot wrap the count.
  heap.used = given > heap.used ? 0 : heap.used - given;
  std::free(block);
}

uint32_t HeapFreeBytes() { return heap.size - heap.used; }

uint64_t HeapAllocCount() { return heap.allocations; }

void ResetHeap(uint32_t size) { heap = HeapState{size, 0, 0}; }

}  // namespace platform
