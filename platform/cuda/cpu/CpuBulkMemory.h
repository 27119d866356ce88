// Backing store and bulk work of the stand-in's device and page-locked memory. Internal header.
//
// Blocks of 2 MiB and more are mappings of their own, aligned to 2 MiB and backed by large pages
// where the kernel grants them, so that filling one costs a fault per 2 MiB instead of one per
// 4 KiB page; freed ones are kept for reuse (up to a bound; the front of a kept block that holds
// a request serves it, or a smaller one grows to it with its pages), as a GPU driver keeps its pools, so
// that a program that frees and allocates again does not fault the same memory twice. Reused
// memory keeps old contents, as device memory does. Smaller blocks come from the C heap.
// Large copies and fills are split over the worker pool.
#pragma once

#include <cstddef>

namespace vexa::cpu {

// `size` bytes aligned to `alignment` (a power of two up to 4096); nullptr when out of memory.
// A fresh block's pages are faulted in where they are first written, device and page-locked
// blocks alike: often in parallel (kernels, bulk copies, a program's threads filling its
// buffer), and each large page while the writer has it in cache. Faulting a page-locked block in
// before handing it out, as pinning does, cleared every page twice over in memory traffic: once
// when faulted and again when the program filled it. Kept blocks come with their pages.
void* AllocateBlock(size_t size, size_t alignment);
// Releases a block from AllocateBlock with the size it was allocated with.
void FreeBlock(void* p, size_t size);

// memmove and memset, on the worker pool when large (never from inside a kernel).
void BulkMove(void* dst, const void* src, size_t n);
void BulkSet(void* dst, int value, size_t n);

}  // namespace vexa::cpu
