/*
 * Checks the two helpers the core puts around CUDA calls: a 2D copy on the global stream and the
 * launch check that turns a pending CUDA error into an exception. One test sends bytes to the
 * device and back. The other injects faults, so it builds only without VEXA_USE_CUDA, and compares
 * what each exception carries and what reaches the trace.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/CudaHelpers.h"
#include "tests/core/TraceCapture.h"
#if !defined(VEXA_USE_CUDA)
#include "platform/cuda/cpu/CpuTestAids.h"
#endif

TEST(CudaHelpers, CopyAndSynchronize) {
  void* device = nullptr;
  ASSERT_EQ(cudaMalloc(&device, 64), cudaSuccess);
  std::vector<uint8_t> in(48), out(48, 0);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7 + 1);
  // Device rows start 16 bytes apart but carry 12, so four rows end at 3 * 16 + 12 = 60 of the 64
  // bytes; swapped pitches would misplace every row after the first.
  CopyMemory2DAsync(device, 16, in.data(), 12, 12, 4, cudaMemcpyHostToDevice);
  CopyMemory2DAsync(out.data(), 12, device, 16, 12, 4, cudaMemcpyDeviceToHost);
  SynchronizeGlobalStream();
  EXPECT_EQ(in, out);
  EXPECT_NO_THROW(CheckCudaError("no error"));
  EXPECT_EQ(cudaFree(device), cudaSuccess);
}

#if !defined(VEXA_USE_CUDA)
TEST(CudaHelpers, FailuresThrowWithTheirSources) {
  TraceCapture capture;
  // Sends the pending product lines out as a block of their own, which ProductBlock() expects
  // ahead of the failure text.
  GetCoreTraceContext().Flush();

  vexa::cpu::test::FailNthCopy(1);
  uint8_t host[16] = {};
  void* device = nullptr;
  ASSERT_EQ(cudaMalloc(&device, 64), cudaSuccess);
  try {
    CopyMemory2DAsync(device, 16, host, 16, 16, 1, cudaMemcpyHostToDevice);
    ADD_FAILURE() << "no throw";
  } catch (const vexaException& e) {
    EXPECT_EQ(e.GetStatus(), VEXA_EXECUTION_FAILURE);
    EXPECT_STREQ(e.GetFile(), "MemSpace");
    EXPECT_EQ(e.GetLine(), 327);
    EXPECT_STREQ(e.GetFunctionName(), "cudaMemcpy2DAsync");
    EXPECT_EQ(e.GetCudaError(), cudaErrorUnknown);
  }
  // The handled failure leaves no last error behind for a later launch check.
  EXPECT_NO_THROW(CheckCudaError("after copy"));

  // An unhandled failure is what the launch check reports.
  vexa::cpu::test::FailNthMalloc(1);
  void* lost = nullptr;
  EXPECT_NE(cudaMalloc(&lost, 16), cudaSuccess);
  try {
    CheckCudaError("GPUKernelLabel");
    ADD_FAILURE() << "no throw";
  } catch (const vexaException& e) {
    EXPECT_EQ(e.GetStatus(), VEXA_INTERNAL_ERROR);
    EXPECT_STREQ(e.GetFile(), "CudaHelpers");
    EXPECT_EQ(e.GetLine(), 23);
  }
  GetCoreTraceContext().Flush();
  EXPECT_EQ(cudaFree(device), cudaSuccess);
  vexa::cpu::test::Reset();
  EXPECT_EQ(capture.CloseAndRead(),
            ProductBlock() + "\tGPUKernelLabel failure: out of memory\n\nthread id: " + GetThreadIdText() + "\n\n");
}
#endif
