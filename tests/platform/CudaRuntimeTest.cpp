// The CPU stand-in's runtime calls: error codes and texts, per-thread last error, device
// properties and faults, registered memory, range and pitch checks, the capacity cap.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/cuda/vexa_cuda.h"

#if !defined(VEXA_USE_CUDA)
#include "platform/cuda/cpu/CpuDevice.h"
#include "platform/cuda/cpu/CpuTestAids.h"

namespace {

class CudaRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    vexa::cpu::test::Reset();
    // Getting the last error also clears it, so a failure left on this thread by an earlier test
    // cannot show up in a later check.
    cudaGetLastError();
  }
  void TearDown() override { vexa::cpu::test::Reset(); }
};

}  // namespace

TEST_F(CudaRuntime, ErrorNamesAndTexts) {
  struct Case {
    cudaError_t code;
    int value;
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {cudaSuccess, 0, "cudaSuccess", "no error"},
      {cudaErrorInvalidValue, 1, "cudaErrorInvalidValue", "invalid argument"},
      {cudaErrorMemoryAllocation, 2, "cudaErrorMemoryAllocation", "out of memory"},
      {cudaErrorInvalidConfiguration, 9, "cudaErrorInvalidConfiguration", "invalid configuration argument"},
      {cudaErrorInvalidPitchValue, 12, "cudaErrorInvalidPitchValue", "invalid pitch argument"},
      {cudaErrorInvalidMemcpyDirection, 21, "cudaErrorInvalidMemcpyDirection", "invalid copy direction for memcpy"},
      {cudaErrorInsufficientDriver, 35, "cudaErrorInsufficientDriver",
       "CUDA driver version is insufficient for CUDA runtime version"},
      {cudaErrorNoDevice, 100, "cudaErrorNoDevice", "no CUDA-capable device is detected"},
      {cudaErrorInvalidDevice, 101, "cudaErrorInvalidDevice", "invalid device ordinal"},
      {cudaErrorInvalidResourceHandle, 400, "cudaErrorInvalidResourceHandle", "invalid resource handle"},
      {cudaErrorNotReady, 600, "cudaErrorNotReady", "device not ready"},
      {cudaErrorLaunchFailure, 719, "cudaErrorLaunchFailure", "unspecified launch failure"},
      {cudaErrorUnknown, 999, "cudaErrorUnknown", "unknown error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.code), c.value);
    EXPECT_STREQ(cudaGetErrorName(c.code), c.name);
    EXPECT_STREQ(cudaGetErrorString(c.code), c.text);
  }
  // A number outside the enumeration still gets a usable text rather than null.
  EXPECT_STREQ(cudaGetErrorString(static_cast<cudaError_t>(12345)), "unrecognized error code");
}

TEST_F(CudaRuntime, LastErrorIsPerThreadPeekKeepsGetClears) {
  EXPECT_EQ(cudaFree(reinterpret_cast<void*>(0x1000)), cudaErrorInvalidValue);
  cudaError_t other = cudaErrorUnknown;
  // The new thread must see its own empty state. The variable starts as cudaErrorUnknown, so the
  // check passes only if the thread wrote to it, and the join makes that write visible here.
  std::thread([&] { other = cudaPeekAtLastError(); }).join();
  EXPECT_EQ(other, cudaSuccess);
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidValue);
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  // A later success does not clear it; a later failure replaces it.
  EXPECT_EQ(cudaSetDevice(3), cudaErrorInvalidDevice);
  int count = 0;
  EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  // A stack address is not pinned memory, so this fails, and its code replaces the
  // cudaErrorInvalidDevice recorded above.
  EXPECT_EQ(cudaFreeHost(&count), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

TEST_F(CudaRuntime, DeviceProperties) {
  int count = 0, driver = 0, runtime = 0;
  ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  EXPECT_EQ(count, 1);
  cudaDeviceProp prop;
  ASSERT_EQ(cudaGetDeviceProperties_v2(&prop, 0), cudaSuccess);
  EXPECT_GT(std::strlen(prop.name), 0u);
  EXPECT_EQ(prop.major, 7);
  EXPECT_EQ(prop.minor, 5);
  EXPECT_EQ(prop.tccDriver, 0);
  // The shift is done in size_t because 8 << 30 does not fit in a 32-bit int.
  EXPECT_EQ(prop.totalGlobalMem, size_t{8} << 30);
  EXPECT_EQ(cudaGetDeviceProperties(&prop, 1), cudaErrorInvalidDevice);
  ASSERT_EQ(cudaDriverGetVersion(&driver), cudaSuccess);
  ASSERT_EQ(cudaRuntimeGetVersion(&runtime), cudaSuccess);
  EXPECT_GE(driver, runtime);
  char busId[32];
  ASSERT_EQ(cudaDeviceGetPCIBusId(busId, sizeof(busId), 0), cudaSuccess);
  EXPECT_STREQ(busId, "0000:01:00.0");
  EXPECT_STREQ(vexa::cpu::DevicePciBusId(), busId);
  EXPECT_EQ(cudaSetDevice(0), cudaSuccess);
  EXPECT_EQ(cudaDeviceSetCacheConfig(cudaFuncCachePreferL1), cudaSuccess);
  EXPECT_EQ(cudaDeviceSetCacheConfig(cudaFuncCachePreferNone), cudaSuccess);
  EXPECT_EQ(cudaDeviceSetCacheConfig(static_cast<cudaFuncCache>(7)), cudaErrorInvalidValue);
}

// Sets one fault at a time and calls Reset between them, so a missing device cannot hide the
// version error tested after it.
TEST_F(CudaRuntime, DeviceFaults) {
  // Starts non-zero so that the 0 below proves the failing call still writes the count.
  int count = 5;
  vexa::cpu::test::SetDeviceCount(0);
  EXPECT_EQ(cudaGetDeviceCount(&count), cudaErrorNoDevice);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(cudaSetDevice(0), cudaErrorNoDevice);
  vexa::cpu::test::Reset();

  vexa::cpu::test::SetOldDriver(true);
  int driver = 0, runtime = 0;
  // The version queries keep working with an old driver, which lets a program find the cause; the
  // device count is what fails.
  EXPECT_EQ(cudaDriverGetVersion(&driver), cudaSuccess);
  EXPECT_EQ(cudaRuntimeGetVersion(&runtime), cudaSuccess);
  EXPECT_LT(driver, runtime);
  EXPECT_EQ(cudaGetDeviceCount(&count), cudaErrorInsufficientDriver);
  vexa::cpu::test::Reset();

  vexa::cpu::test::SetComputeCapability(2, 1);
  cudaDeviceProp prop;
  ASSERT_EQ(cudaGetDeviceProperties_v2(&prop, 0), cudaSuccess);
  EXPECT_EQ(prop.major, 2);
  EXPECT_EQ(prop.minor, 1);
}

TEST_F(CudaRuntime, DeviceAllocationsAreRegisteredAndAligned) {
  void* a = nullptr;
  void* b = nullptr;
  const size_t before = vexa::cpu::DeviceAllocatedBytes();
  ASSERT_EQ(cudaMalloc(&a, 1), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&b, 1000), cudaSuccess);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 256, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 256, 0u);
  // Sizes are rounded up to multiples of 256: 1 byte takes 256 and 1000 bytes take 1024.
  EXPECT_EQ(vexa::cpu::DeviceAllocatedBytes(), before + 256 + 1024);
  // The refused free must leave the block alone, since the next line frees it by its base.
  EXPECT_EQ(cudaFree(static_cast<char*>(b) + 16), cudaErrorInvalidValue);  // inside, not a base
  EXPECT_EQ(cudaFree(b), cudaSuccess);
  EXPECT_EQ(cudaFree(b), cudaErrorInvalidValue);  // twice
  EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
  EXPECT_EQ(cudaFree(a), cudaSuccess);
  EXPECT_EQ(vexa::cpu::DeviceAllocatedBytes(), before);
  // Starts as a non-null value so that the null below proves the zero-size call wrote it.
  void* zero = reinterpret_cast<void*>(1);
  EXPECT_EQ(cudaMalloc(&zero, 0), cudaSuccess);
  EXPECT_EQ(zero, nullptr);

  int local = 0;
  void* pinned = nullptr;
  EXPECT_EQ(cudaFreeHost(&local), cudaErrorInvalidValue);
  ASSERT_EQ(cudaHostAlloc(&pinned, 100, cudaHostAllocPortable), cudaSuccess);
  std::memset(pinned, 1, 100);  // real host memory
  EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
  EXPECT_EQ(cudaHostAlloc(&pinned, 100, 0x100), cudaErrorInvalidValue);
  ASSERT_EQ(cudaMallocHost(&pinned, 10), cudaSuccess);
  EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
}

TEST_F(CudaRuntime, PoisonedFreshMemory) {
  // The pattern must be set before cudaMalloc, as it fills new blocks; reading the block back
  // unwritten then shows 0xCD in each of the 300 bytes.
  vexa::cpu::test::SetPoisonDeviceMemory(true, 0xCD);
  unsigned char* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 300), cudaSuccess);
  std::vector<unsigned char> h(300);
  ASSERT_EQ(cudaMemcpy(h.data(), d, 300, cudaMemcpyDeviceToHost), cudaSuccess);
  for (unsigned char c : h) ASSERT_EQ(c, 0xCD);
  cudaFree(d);
}

// The cap is 1048576 bytes and each large request is 614400, so one fits and two do not.
TEST_F(CudaRuntime, CapacityCap) {
  vexa::cpu::test::SetDeviceCapacity(1 << 20);
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(cudaMalloc(&a, 600 << 10), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&b, 600 << 10), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
  // Rounding SIZE_MAX up to a multiple of 256 would wrap to 0, so the size must be refused before
  // it can pass as a tiny request.
  EXPECT_EQ(cudaMalloc(&b, SIZE_MAX), cudaErrorMemoryAllocation);
  size_t free = 0, total = 0;
  ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
  EXPECT_EQ(total, size_t{1} << 20);
  // 600 KiB is already a multiple of 256, so nothing is lost to rounding and 434176 bytes remain.
  EXPECT_EQ(free, (size_t{1} << 20) - (600 << 10));
  EXPECT_EQ(cudaFree(a), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&b, 600 << 10), cudaSuccess);
  EXPECT_EQ(cudaFree(b), cudaSuccess);
}

// The block is exactly 256 bytes, so rounding leaves no slack and an overrun of one byte is
// caught.
TEST_F(CudaRuntime, CopiesAndMemsetsAreRangeChecked) {
  unsigned char* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 256), cudaSuccess);
  std::vector<unsigned char> h(512, 3);
  EXPECT_EQ(cudaMemcpy(d, h.data(), 256, cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(d + 8, h.data(), 256, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemcpy(h.data(), d, 257, cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
  // Both pointers are host memory, so the source does not match the direction.
  EXPECT_EQ(cudaMemcpy(h.data(), h.data() + 256, 16, cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
  // An asynchronous copy reports a bad range at the call itself, not at a later synchronisation.
  EXPECT_EQ(cudaMemcpyAsync(d, h.data(), 300, cudaMemcpyHostToDevice, cudaStreamPerThread), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemcpy(d, d + 128, 128, cudaMemcpyDeviceToDevice), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(d, h.data(), 16, static_cast<cudaMemcpyKind>(9)), cudaErrorInvalidMemcpyDirection);
  // 200 + 57 is one byte too many; the 56 bytes in the next call end exactly at 256.
  EXPECT_EQ(cudaMemset(d + 200, 7, 57), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemsetAsync(d + 200, 7, 56, cudaStreamPerThread), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(h.data(), d, 256, cudaMemcpyDefault), cudaSuccess);
  EXPECT_EQ(h[199], 3);
  EXPECT_EQ(h[200], 7);
  EXPECT_EQ(h[255], 7);
  EXPECT_EQ(cudaMemcpy(d, h.data(), 0, cudaMemcpyHostToDevice), cudaSuccess);
  cudaFree(d);
  EXPECT_EQ(cudaMemset(d, 0, 1), cudaErrorInvalidValue);  // freed
}

// Blocks of many large pages, freed and allocated again larger and smaller (kept blocks are
// reused and grown), copied and filled in parallel, with overlapping copies inside one block:
// every byte as a plain memmove and memset give it, every range still checked.
TEST_F(CudaRuntime, LargeBlocksCopiesAndFills) {
  const size_t sizes[] = {(24u << 20) + 100, (9u << 20) + 1, (70u << 20) + 4096, (3u << 20) - 5};
  for (size_t n : sizes) {
    unsigned char* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, n), cudaSuccess) << n;
    std::vector<unsigned char> expected(n);
    // The pattern also depends on n, so that stale bytes in a reused block show up: the four sizes
    // start it at 100, 1, 0 and 251.
    for (size_t i = 0; i < n; ++i) expected[i] = static_cast<unsigned char>(i * 7 + n);
    ASSERT_EQ(cudaMemcpy(d, expected.data(), n, cudaMemcpyHostToDevice), cudaSuccess);
    const size_t fill = n / 3 + 1, shift = n / 5 + 3;
    // The fill is issued before the copy, and the copy must carry it along: the expected bytes are
    // built in the same order.
    ASSERT_EQ(cudaMemsetAsync(d + 1, 0x5A, fill, cudaStreamPerThread), cudaSuccess);
    std::memset(expected.data() + 1, 0x5A, fill);
    // The ranges overlap with the destination higher, so a plain ascending copy would read bytes
    // it had already overwritten.
    ASSERT_EQ(cudaMemcpy(d + shift, d, n - shift, cudaMemcpyDeviceToDevice), cudaSuccess);  // overlapping
    std::memmove(expected.data() + shift, expected.data(), n - shift);
    std::vector<unsigned char> got(n);
    ASSERT_EQ(cudaMemcpy(got.data(), d, n, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_TRUE(got == expected) << n;
    // Rounding adds at most 255 bytes, so a range of n bytes starting 256 in overruns the block
    // whatever n is.
    EXPECT_EQ(cudaMemcpy(got.data(), d + 256, n, cudaMemcpyDeviceToHost), cudaErrorInvalidValue) << n;
    unsigned char* pinned = nullptr;
    ASSERT_EQ(cudaMallocHost(&pinned, n), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(pinned, d, n, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(std::memcmp(pinned, expected.data(), n), 0) << n;
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
  }
}

TEST_F(CudaRuntime, Memcpy2DPitchValidation) {
  const size_t width = 10, height = 4, dpitch = 64;  // 256 bytes: no rounding slack
  unsigned char* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, dpitch * height), cudaSuccess);
  std::vector<unsigned char> h(width * height);
  for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<unsigned char>(i);
  // The device pitch of 8 is smaller than the row width of 10, so rows would overlap; the next
  // copy has the same mismatch on the host side with 9.
  EXPECT_EQ(cudaMemcpy2DAsync(d, 8, h.data(), width, width, height, cudaMemcpyHostToDevice, 0),
            cudaErrorInvalidPitchValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidPitchValue);
  EXPECT_EQ(cudaMemcpy2DAsync(d, dpitch, h.data(), 9, width, height, cudaMemcpyHostToDevice, 0),
            cudaErrorInvalidPitchValue);
  // The last row ends at 3 * 64 + 10; one more row does not fit.
  EXPECT_EQ(cudaMemcpy2DAsync(d, dpitch, h.data(), width, width, height + 1, cudaMemcpyHostToDevice, 0),
            cudaErrorInvalidValue);
  // Marks the gaps between rows, so that the final loop can tell that bytes 10 to 63 of each row
  // were not touched.
  ASSERT_EQ(cudaMemset(d, 0xEE, dpitch * height), cudaSuccess);
  ASSERT_EQ(cudaMemcpy2DAsync(d, dpitch, h.data(), width, width, height, cudaMemcpyHostToDevice,
                              cudaStreamPerThread),
            cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(cudaStreamPerThread), cudaSuccess);
  std::vector<unsigned char> back(dpitch * height);
  ASSERT_EQ(cudaMemcpy(back.data(), d, back.size(), cudaMemcpyDeviceToHost), cudaSuccess);
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < dpitch; ++x)
      EXPECT_EQ(back[y * dpitch + x], x < width ? h[y * width + x] : 0xEE) << y << "," << x;
  cudaFree(d);
}

TEST_F(CudaRuntime, InjectedFailures) {
  void* a = nullptr;
  // The count starts at this call and the failure happens once: the first cudaMalloc succeeds, the
  // second fails, the third succeeds.
  vexa::cpu::test::FailNthMalloc(2);
  EXPECT_EQ(cudaMalloc(&a, 64), cudaSuccess);
  cudaFree(a);
  EXPECT_EQ(cudaMalloc(&a, 64), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaMalloc(&a, 64), cudaSuccess);
  cudaFree(a);

  // Here the very next host allocation fails, and the following one works, even though it uses the
  // other function.
  vexa::cpu::test::FailNthHostAlloc(1);
  EXPECT_EQ(cudaMallocHost(&a, 64), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaHostAlloc(&a, 64, cudaHostAllocDefault), cudaSuccess);
  cudaFreeHost(a);

  unsigned char* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 16), cudaSuccess);
  unsigned char h[16] = {};
  // The injected code comes back as given, although the copy's arguments are valid; the next copy
  // goes through.
  vexa::cpu::test::FailNthCopy(1, cudaErrorIllegalAddress);
  EXPECT_EQ(cudaMemcpyAsync(d, h, 16, cudaMemcpyHostToDevice, 0), cudaErrorIllegalAddress);
  EXPECT_EQ(cudaMemcpy(d, h, 16, cudaMemcpyHostToDevice), cudaSuccess);
  cudaFree(d);
}

#endif  // !VEXA_USE_CUDA
