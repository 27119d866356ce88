// Pools and host records: reuse rules, limits and misuse, which the multithreaded pipeline relies
// on to keep page-locked allocations out of the per-image path.
#include <gtest/gtest.h>

#include <new>

#include "demo/HostRecord.h"
#include "demo/PoolAllocators.h"
#include "demo/VexaAllocator.h"

TEST(ManagedPool, ReusesAndGrowsBlocks) {
  ManagedPool pool;
  pool.Prepare(8);
  uint8_t* a = pool.Allocate(1000);
  EXPECT_EQ(pool.blockSize, 1000u);
  pool.Free(a);
  EXPECT_EQ(pool.Allocate(600), a);  // the smallest free block that fits
  pool.Free(a);
  uint8_t* b = pool.Allocate(2000);  // too large for the only free block: it is replaced
  EXPECT_EQ(pool.BlockCount(), 1u);
  EXPECT_EQ(pool.FreeCount(), 0u);
  uint8_t* c = pool.Allocate(10);  // every new block is now 2000 bytes
  EXPECT_EQ(pool.blockSize, 2000u);
  pool.Free(b);
  pool.Free(c);
  EXPECT_THROW(pool.Free(c), std::bad_alloc);  // double free
  int local = 0;
  EXPECT_THROW(pool.Free(&local), std::bad_alloc);  // not the pool's
  pool.Release();
  EXPECT_FALSE(pool.ready);
  EXPECT_EQ(pool.BlockCount(), 0u);
}

TEST(ManagedPool, LimitAndReleaseWhileHandedOut) {
  ManagedPool pool;
  pool.Prepare(4);
  uint8_t* blocks[5];
  for (auto& b : blocks) b = pool.Allocate(64);  // the fifth is still created
  EXPECT_THROW(pool.Allocate(64), std::bad_alloc);
  for (int i = 1; i < 5; ++i) pool.Free(blocks[i]);
  EXPECT_THROW(pool.Release(), std::bad_alloc);
  EXPECT_EQ(pool.BlockCount(), 5u);
  pool.Free(blocks[0]);
  pool.Release();
}

TEST(ManagedConstPool, FirstInFirstOut) {
  ManagedConstPool pool;
  pool.Init(2, 128);
  uint8_t* first = pool.Allocate(128);
  uint8_t* second = pool.Allocate(1);
  EXPECT_THROW(pool.Allocate(1), std::bad_alloc);  // exhausted: no waiting
  pool.Free(second);
  pool.Free(first);
  EXPECT_THROW(pool.Free(first), std::bad_alloc);
  EXPECT_THROW(pool.Allocate(129), std::bad_alloc);  // larger than the blocks, though two are free
  EXPECT_EQ(pool.Allocate(8), second);
  EXPECT_EQ(pool.Allocate(8), first);
  EXPECT_THROW(pool.Release(), std::bad_alloc);
  pool.Free(first);
  pool.Free(second);
  pool.Release();
  EXPECT_FALSE(pool.ready);
}

TEST(PoolAllocators, RefuseUntilTheirPoolIsReady) {
  EXPECT_THROW(ManagedVexaAllocator<3>().Allocate(16), std::bad_alloc);
  EXPECT_THROW(ManagedConstVexaAllocator<3>().Allocate(16), std::bad_alloc);
  PoolAt(ManagedConstPools(), 3).Init(1, 64);
  {
    Image<ManagedConstVexaAllocator<3>> image;
    image.pitch = 8;
    image.height = 8;
    image.AllocateBuffer();
    EXPECT_EQ(ManagedConstPools()[3].FreeCount(), 0u);
  }  // the record returns its block
  EXPECT_EQ(ManagedConstPools()[3].FreeCount(), 1u);
  ManagedConstPools()[3].Release();

  PoolAt(CollectionPools(), 2);
  CollectionVexaAllocator<2> collect;
  uint8_t* p = collect.Allocate(32);
  collect.Free(p);  // stays in the pool until the run ends
  EXPECT_FALSE(CollectionPools()[2].Empty());
  CollectionPools()[2].Release();
  EXPECT_TRUE(CollectionPools()[2].Empty());
}

TEST(HostRecords, CopiesOwnTheirBytes) {
  Bytestream<VexaAllocator> a;
  a.inputName = "in.j2k";
  a.size = 5;
  a.data.reset(VexaAllocator().Allocate(5));
  std::memcpy(a.data.get(), "hello", 5);
  Bytestream<VexaAllocator> b(a);
  EXPECT_NE(a.data.get(), b.data.get());
  EXPECT_EQ(std::memcmp(b.data.get(), "hello", 5), 0);
  EXPECT_EQ(b.inputName, "in.j2k");

  Image<MallocAllocator> image;
  EXPECT_EQ(image.bitsPerSample, 8u);
  image.width = 3, image.height = 2, image.pitch = 12;
  image.AllocateBuffer();
  std::memset(image.data.get(), 7, 24);
  Image<MallocAllocator> copy(image);
  EXPECT_EQ(copy.pitch, 12u);
  EXPECT_EQ(copy.data[23], 7);
}
