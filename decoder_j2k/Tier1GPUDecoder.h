// GPU Tier-1 decoding (ITU-T T.800 Annexes C and D): one thread per code-block turns its
// gathered bytes into the coefficients of its rectangle in the packed coefficient buffer.
//
// Output: reversible coding gives two's-complement integers; irreversible coding gives
// floats already multiplied by the record's step. Coefficients of code-blocks whose records
// have passes 0 or width 0 are not touched. Of the code-block style flags only the
// segmentation symbols are honoured: every code-block is one MQ codeword with its contexts
// kept across passes.
#pragma once

#include <stdint.h>

#include "decoder_j2k/CodeblockDeviceInfo.h"
#include "platform/cuda/vexa_cuda.h"

// The two kernels of the job, one thread per code-block either way: blocks of up to 128 threads
// sharing copies of the tables (GPUs), or small blocks that read the constant tables and never
// synchronise (the CPU stand-in, where a block's threads are fibers). Same coefficients.
enum class Tier1DecoderKernels { SharedTables, Alone };

class Tier1GPUDecoder {
 public:
  // The kernel this build's device runs.
  static Tier1DecoderKernels KernelsOfDevice();

  // State entries a thread needs for nominal code-blocks of cbw x cbh, rounded up to the
  // kernel instance that serves them: 72, 272, 536, 1048 or 1288.
  static int32_t SelectStateEntries(int32_t cbw, int32_t cbh);

  // Launches the decoding of `count` records (device memory) on `stream`; `passThrough` is
  // handed to the kernel unread. Nothing is launched for count <= 0. Does not synchronise: the
  // caller orders later work on the stream and reads the launch error (cudaGetLastError).
  static void DecodeCodeblocks(int32_t count, CodeblockDeviceInfo* records, void* passThrough, int32_t cbw,
                               int32_t cbh, bool reversible, cudaStream_t stream);
  static void DecodeCodeblocks(Tier1DecoderKernels kernels, int32_t count, CodeblockDeviceInfo* records,
                               void* passThrough, int32_t cbw, int32_t cbh, bool reversible, cudaStream_t stream);

  // Loads the kernel instance for cbw x cbh by launching it with no records to decode, then
  // synchronises the stream. Returns the launch or synchronisation error.
  static cudaError_t WarmUp(int32_t count, CodeblockDeviceInfo* records, int32_t cbw, int32_t cbh,
                            cudaStream_t stream);
};
