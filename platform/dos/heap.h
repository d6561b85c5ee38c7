// The emulated DOS heap: the program's free memory as a DOS program sees it.
//
// The serial layer allocates its port records and buffers here, and the
// status bar shows what is left. The heap has a fixed size, like the memory
// left to a real-mode program after it has loaded, and allocations are
// rounded up to its 8-byte granularity, so the free figure moves the way it
// did on the real machine. The bytes themselves come from the host.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// What a door program of this size typically had left below 640 KiB.
inline constexpr uint32_t DefaultHeapSize = 412 * 1024;

// Returns a zero-filled block, or nullptr when the heap cannot hold it.
void* HeapAlloc(uint32_t size);
// Gives back a block from HeapAlloc with the size it was asked for.
void HeapFree(void* block, uint32_t size);
// Total free space of the heap in bytes.
uint32_t HeapFreeBytes();
// Number of successful HeapAlloc calls since start (for allocation counts).
uint64_t HeapAllocCount();
// Starts over with an empty heap of the given size; tests use a small one
// to make allocations fail.
void ResetHeap(uint32_t size = DefaultHeapSize);

}  // namespace platform
