/*
 * Checks the arena that hands out slices first and gets its memory later. Reserve only adds up
 * offsets; a commit then allocates one block for the whole layout, and a slice finds its address
 * through the arena from then on. The tests cover rounding, growth with and without permission,
 * release, and the pinned host calls. The tests with injected failures or a limited capacity build
 * only without VEXA_USE_CUDA.
 */
#include <gtest/gtest.h>

#include "core/CudaHelpers.h"
#include "core/MemSpace.h"
#include "core/vexaException.h"
#include "core/vexaHostMemory.h"
#if !defined(VEXA_USE_CUDA)
#include "platform/cuda/cpu/CpuTestAids.h"
#endif

namespace {

// Runs `f` and returns a copy of the vexaException it throws, so a test can look at several
// fields. When nothing is thrown the test is marked failed and a VEXA_OK exception comes back,
// which lets the caller carry on.
template <class F>
vexaException Thrown(F&& f) {
  try {
    f();
  } catch (const vexaException& e) {
    return e;
  }
  ADD_FAILURE() << "no vexaException";
  return vexaException(VEXA_OK, "", 0);
}

}  // namespace

TEST(MemSpace, ReserveRoundsSlicesTo128) {
  MemSpace arena;
  // The sizes take 128, 256, 0 and 128 bytes, so the offsets are 0, 128, 384 and 384 and the total
  // is 512. The empty slice takes no room and shares its offset with the next one, while `size`
  // keeps the 200 asked for.
  MemSpaceBuffer a = arena.Reserve(1);
  MemSpaceBuffer b = arena.Reserve(200);
  MemSpaceBuffer c = arena.Reserve(0);
  MemSpaceBuffer d = arena.Reserve(128);
  EXPECT_EQ(a.offset, 0u);
  EXPECT_EQ(b.offset, 128u);
  EXPECT_EQ(c.offset, 384u);
  EXPECT_EQ(d.offset, 384u);
  EXPECT_EQ(b.size, 200u);
  EXPECT_EQ(arena.size, 512);
  // 64-bit sizes: a slice beyond 4 GiB keeps its exact offsets.
  MemSpaceBuffer big = arena.Reserve(3ull * 65535 * 131072);
  MemSpaceBuffer after = arena.Reserve(1);
  EXPECT_EQ(big.offset, 512u);
  EXPECT_EQ(after.offset, 512u + 3ull * 65535 * 131072);
  // Rounding this size up to a multiple of 128 would wrap around 64 bits, so the reservation has
  // to throw.
  EXPECT_THROW(arena.Reserve(~0ull), vexaException);

  // Uncommitted: no address yet.
  vexaException e = Thrown([&] { a.GetPointer(); });
  EXPECT_EQ(e.GetStatus(), VEXA_INTERNAL_ERROR);
  EXPECT_EQ(Thrown([] { MemSpaceBuffer{}.GetPointer(); }).GetStatus(), VEXA_INTERNAL_ERROR);
}

TEST(MemSpace, CommitDeviceKeepsGrowsOrRefuses) {
  MemSpace arena;
  arena.CommitDevice(false);  // nothing reserved: nothing allocated
  EXPECT_EQ(arena.base, nullptr);

  MemSpaceBuffer first = arena.Reserve(1000);
  arena.CommitDevice(false);
  ASSERT_NE(arena.base, nullptr);
  // 1000 bytes round up to 8 * 128 = 1024.
  EXPECT_EQ(arena.committed, 1024);
  void* block = arena.base;
  EXPECT_EQ(first.GetPointer(), block);

  // A smaller layout keeps the block.
  arena.ResetReservation();
  MemSpaceBuffer small = arena.Reserve(10);
  arena.CommitDevice(false);
  EXPECT_EQ(arena.base, block);
  EXPECT_EQ(small.GetPointer(), block);

  // Growth is refused without permission and keeps the block.
  arena.ResetReservation();
  arena.Reserve(100);
  // 100 rounds to 128 and 5000 to 40 * 128 = 5120, so the layout needs 5248 bytes against the 1024
  // committed.
  MemSpaceBuffer second = arena.Reserve(5000);
  vexaException refused = Thrown([&] { arena.CommitDevice(false); });
  EXPECT_EQ(refused.GetStatus(), VEXA_INSUFFICIENT_DEVICE_MEMORY);
  EXPECT_STREQ(refused.GetFile(), "MemSpace2");
  EXPECT_EQ(refused.GetLine(), 67);
  EXPECT_EQ(arena.base, block);

  arena.CommitDevice(true);
  ASSERT_NE(arena.base, nullptr);
  EXPECT_EQ(arena.committed, 128 + 5120);
  uint8_t* p = static_cast<uint8_t*>(second.GetPointer());
  EXPECT_EQ(p, static_cast<uint8_t*>(arena.base) + 128);
  EXPECT_EQ(cudaMemset(p, 0x5a, 5000), cudaSuccess);  // the slice lies inside the new block

  // The minimum size raises the commit.
  arena.minSize = 100000;
  arena.CommitDevice(true);
  // The minimum is taken as it is: 100000 is not a multiple of 128 and is not rounded up.
  EXPECT_EQ(arena.committed, 100000);

  arena.ReleaseDevice();
  EXPECT_EQ(arena.base, nullptr);
  EXPECT_EQ(arena.committed, 0);
  // Releasing an arena that has no block is allowed.
  arena.ReleaseDevice();
}

// Allocate, unlike CommitDevice, never replaces a block: a second call throws even though the
// layout has not changed.
TEST(MemSpace, AllocateOnce) {
  MemSpace arena;
  arena.Allocate();  // size 0: nothing
  EXPECT_EQ(arena.base, nullptr);
  arena.Reserve(64);
  arena.Allocate();
  EXPECT_NE(arena.base, nullptr);
  vexaException twice = Thrown([&] { arena.Allocate(); });
  EXPECT_EQ(twice.GetStatus(), VEXA_INTERNAL_ERROR);
  EXPECT_EQ(twice.GetLine(), 80);
  arena.ReleaseDevice();
}

TEST(MemSpace, HostCommitAndRelease) {
  MemSpace arena;
  MemSpaceBuffer a = arena.Reserve(300);
  arena.CommitHost();
  ASSERT_NE(arena.base, nullptr);
  static_cast<uint8_t*>(a.GetPointer())[299] = 1;  // host memory: writable directly
  arena.Reserve(1000);
  arena.CommitHost();  // always allowed to grow
  // Without ResetReservation the new slice follows the old one, so 300 and 1000 bytes become 384 +
  // 1024 = 1408.
  EXPECT_EQ(arena.committed, 384 + 1024);
  arena.ReleaseHost();
  EXPECT_EQ(arena.base, nullptr);
}

#if !defined(VEXA_USE_CUDA)
namespace {
// A destructor clears the injected faults even when a failed ASSERT leaves the test early.
struct StandInReset {
  ~StandInReset() { vexa::cpu::test::Reset(); }
};
}  // namespace

TEST(MemSpace, FailedCommitsThrowAndClearTheLastError) {
  StandInReset reset;
  MemSpace device;
  device.Reserve(256);
  vexa::cpu::test::FailNthMalloc(1);
  vexaException e = Thrown([&] { device.CommitDevice(true); });
  EXPECT_EQ(e.GetStatus(), VEXA_INSUFFICIENT_DEVICE_MEMORY);
  EXPECT_EQ(e.GetLine(), 42);
  EXPECT_EQ(e.GetCudaError(), cudaErrorMemoryAllocation);
  EXPECT_STREQ(e.GetFunctionName(), "cudaMalloc");
  EXPECT_EQ(device.base, nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  // The injected fault hits one allocation only, so the same reservation now succeeds.
  device.CommitDevice(true);  // the caller may retry
  EXPECT_NE(device.base, nullptr);

  // A failed regrow leaves the arena without a block.
  device.Reserve(4096);
  vexa::cpu::test::FailNthMalloc(1);
  EXPECT_EQ(Thrown([&] { device.CommitDevice(true); }).GetStatus(), VEXA_INSUFFICIENT_DEVICE_MEMORY);
  EXPECT_EQ(device.base, nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);

  MemSpace host;
  host.Reserve(10);
  vexa::cpu::test::FailNthHostAlloc(1);
  vexaException h = Thrown([&] { host.CommitHost(); });
  EXPECT_EQ(h.GetStatus(), VEXA_INSUFFICIENT_HOST_MEMORY);
  EXPECT_EQ(h.GetLine(), 26);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);

  // Starts as a non-null value, so the null below proves that the failing call wrote to the
  // output.
  void* pinned = reinterpret_cast<void*>(1);
  vexa::cpu::test::FailNthHostAlloc(1);
  EXPECT_EQ(vexaHostAllocPinned(&pinned, 64), VEXA_INSUFFICIENT_HOST_MEMORY);
  EXPECT_EQ(pinned, nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(MemSpace, CapacityRefusesOversizedCommit) {
  StandInReset reset;
  vexa::cpu::test::SetDeviceCapacity(1 << 20);
  MemSpace arena;
  // 2 MiB against a capacity of 1 MiB: permission to grow does not help when the device is too
  // small.
  arena.Reserve(2 << 20);
  EXPECT_EQ(Thrown([&] { arena.CommitDevice(true); }).GetStatus(), VEXA_INSUFFICIENT_DEVICE_MEMORY);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}
#endif

TEST(PinnedMemory, AllocAndFree) {
  void* p = nullptr;
  ASSERT_EQ(vexaHostAllocPinned(&p, 100), VEXA_OK);
  ASSERT_NE(p, nullptr);
  static_cast<char*>(p)[99] = 1;
  EXPECT_EQ(vexaHostFreePinned(p), VEXA_OK);
  EXPECT_EQ(vexaHostFreePinned(nullptr), VEXA_OK);
  EXPECT_EQ(vexaHostAllocPinned(nullptr, 100), VEXA_INVALID_VALUE);
}
