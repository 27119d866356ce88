// Tier-1 throughput on a natural image: the grey plane of a PPM (default: the shared
// Bretagne1.ppm) through a 5-level 5/3 transform, then all its code-blocks (32 x 32 unless
// given) through both kernel shapes: context modelling and MQ coding, each timed on its
// own, and the one-thread-per-code-block coder. Prints samples per second, and for the
// latter the cores it kept busy (process CPU time over wall time).
//
// Usage: Tier1Bench [image.ppm] [repeats] [code-block size] [per-code-block]
// (the last word runs the one-thread-per-code-block coder only, e.g. under perf stat)
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "encoder_j2k/CodeblockJobs.h"
#include "encoder_j2k/EncoderTile.h"
#include "encoder_j2k/ForwardWavelet.h"
#include "encoder_j2k/SubbandTree.h"
#include "encoder_j2k/Tier1BuffersPool.h"
#include "encoder_j2k/Tier1GPUEncoder.h"
#include "platform/cuda/vexa_cuda.h"

namespace {

// Returns false if the header does not parse, is not P6 with maxval 255, or the pixel data ends
// early. By then *w and *h may already have been overwritten, while grey is resized only on
// success.
bool ReadPpm(const std::string& path, int* w, int* h, std::vector<int32_t>* grey) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> *w >> *h >> maxval;
  // Exactly one whitespace byte separates maxval from the pixels. Skipping whitespace in general
  // could swallow leading pixel bytes that happen to have such values.
  in.get();
  if (!in || magic != "P6" || maxval != 255 || *w <= 0 || *h <= 0) return false;
  // Casting *w first makes the whole product size_t, so a large image does not overflow int.
  std::vector<unsigned char> rgb(static_cast<size_t>(*w) * *h * 3);
  in.read(reinterpret_cast<char*>(rgb.data()), rgb.size());
  if (!in) return false;
  grey->resize(static_cast<size_t>(*w) * *h);
  // The weights 77, 150 and 29 add up to 256, so the division keeps the range 0 to 255 and
  // subtracting 128 centres it on zero: white gives 255 - 128 = 127, black gives -128.
  for (size_t i = 0; i < grey->size(); ++i) {
    (*grey)[i] = (rgb[3 * i] * 77 + rgb[3 * i + 1] * 150 + rgb[3 * i + 2] * 29) / 256 - 128;
  }
  return true;
}

template <class T>
T* Device(size_t count) {
  void* p = nullptr;
  if (cudaMalloc(&p, count * sizeof(T)) != cudaSuccess) {
    std::fprintf(stderr, "cudaMalloc failed\n");
    std::exit(1);
  }
  return static_cast<T*>(p);
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Counts the CPU time of all threads of the process together, so a difference can exceed the wall
// time of the same span.
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = std::string(__FILE__);
  path = path.substr(0, path.find_last_of('/')) + "/../../shared/images/Bretagne1.ppm";
  if (argc > 1) path = argv[1];
  // atoi yields 0 for text that is not a number; max raises that to 1, so the per-code-block loop
  // runs at least once.
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  int w = 0, h = 0;
  std::vector<int32_t> grey;
  if (!ReadPpm(path, &w, &h, &grey)) {
    std::fprintf(stderr, "cannot read %s (binary 8-bit PPM expected)\n", path.c_str());
    return 1;
  }
  const int block = argc > 3 ? std::atoi(argv[3]) : 32;
  if (block != 8 && block != 16 && block != 32 && block != 64) {
    std::fprintf(stderr, "code-block size 8, 16, 32 or 64 expected\n");
    return 1;
  }
  const int levels = 5, cbw = block, cbh = block, bitDepth = 8;
  int32_t* src = Device<int32_t>(grey.size());
  int32_t* dst = Device<int32_t>(grey.size());
  cudaMemcpy(src, grey.data(), grey.size() * 4, cudaMemcpyHostToDevice);
  FDWT_CDF53(src, dst, w, h, levels, nullptr);

  EncoderTile tile{};
  tile.components = 1;
  tile.width = w;
  tile.height = h;
  EncoderSubband* root = BuildSubbandTree(&tile, true, 1.0f, 1, levels, w, h, 0, 0, 0, 0, dst, bitDepth, nullptr);
  // With one component the local root serves as a one-element array, so it must stay in scope for
  // as long as tile is used.
  tile.bandTrees = &root;
  const int capacity = GetMaxCodeblocksNumber(w, h, w, h, levels, cbw, cbh);
  const int bound = bitDepth + 3;
  const int mq = GetMQBufferSize(true, cbw, cbh, 1.0, bitDepth);

  Tier1BuffersPool pool;
  // Only index 0 of the per-item arrays is filled below; clearing first leaves the others null or
  // zero.
  std::memset(&pool, 0, sizeof(pool));
  pool.itemCount = 1;
  pool.itemCapacity = kTier1PoolItems;
  pool.codeblockCapacity[0] = capacity;
  // The pool keeps raw pointers into these two vectors, so they must not be resized or destroyed
  // while it is in use.
  std::vector<CodeblockJob> hostJobs(capacity);
  std::vector<Codeblock> hostTable(capacity);
  pool.hostJobs[0] = hostJobs.data();
  pool.hostCodeblocks[0] = hostTable.data();
  pool.jobs[0] = Device<CodeblockJob>(capacity);
  pool.codeblocks[0] = Device<Codeblock>(capacity);
  pool.truncations[0] = Device<CodeblockTruncations>(capacity);
  // Each code-block gets (bound + 1) * (cbw * cbh + 16) bytes: for 32 x 32 blocks and a bound of
  // 11 that is 12 * 1040 = 12480.
  pool.contexts[0] = Device<uint8_t>(static_cast<size_t>(capacity) * (bound + 1) * (cbw * cbh + 16));
  // Three entries per bitplane, as JPEG 2000 codes a bitplane in up to three passes: 3 * 11 = 33
  // for each code-block.
  pool.decisionCounts[0] = Device<int32_t>(static_cast<size_t>(capacity) * 3 * bound);
  pool.distortions[0] = Device<float>(static_cast<size_t>(capacity) * 3 * bound);
  pool.mqBuffers[0] = Device<uint8_t>(static_cast<size_t>(capacity) * mq);
  pool.mqBufferSize[0] = mq;
  pool.largestSlope[0] = Device<float>(1);
  pool.bitplaneBound = bound;
  CountCodeblocks(tile.bandTrees, 1, cbw, cbh);
  pool.jobCount[0] = BuildCodeblockJobs(tile, hostJobs.data(), capacity, hostTable.data(), cbw, cbh, nullptr);
  pool.largestJobCount = pool.jobCount[0];
  cudaMemcpy(pool.jobs[0], hostJobs.data(), sizeof(CodeblockJob) * pool.jobCount[0], cudaMemcpyHostToDevice);
  Tier1BuffersPool* devicePool = Device<Tier1BuffersPool>(1);
  // The device receives a snapshot of the pool, so this copy comes after the pointers, sizes and
  // job count are set; a later change to the host pool would not reach it.
  cudaMemcpy(devicePool, &pool, sizeof(pool), cudaMemcpyHostToDevice);

  // The huge start values make the first run replace them, after which min keeps the fastest.
  double context = 1e30, coding = 1e30, fused = 1e30, fusedCpu = 0;
  const bool cooperative = !(argc > 4 && std::string(argv[4]) == "per-code-block");
  for (int r = 0; cooperative && r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    Tier1GPUEncoder::LaunchContextModeling(false, true, cbw, cbh, pool, devicePool, nullptr);
    // A kernel launch returns before the kernel has finished, so without this wait the clock would
    // measure little more than the launch itself.
    cudaDeviceSynchronize();
    const auto t1 = std::chrono::steady_clock::now();
    Tier1GPUEncoder::LaunchMQCoding(false, true, cbw, cbh, pool, devicePool, nullptr);
    cudaDeviceSynchronize();
    const auto t2 = std::chrono::steady_clock::now();
    context = std::min(context, Seconds(t0, t1));
    coding = std::min(coding, Seconds(t1, t2));
  }
  for (int r = 0; r < repeats; ++r) {
    const double c0 = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    Tier1GPUEncoder::LaunchBlockCoding(false, true, cbw, cbh, pool, devicePool, nullptr);
    cudaDeviceSynchronize();
    const auto t1 = std::chrono::steady_clock::now();
    const double cpu = ProcessCpuSeconds() - c0;
    // The CPU time is taken from the same run as the best wall time, so that their ratio describes
    // one run: 0.080 s of CPU in 0.010 s of wall time is 8 cores busy.
    if (Seconds(t0, t1) < fused) {
      fused = Seconds(t0, t1);
      fusedCpu = cpu;
    }
  }
  if (cudaGetLastError() != cudaSuccess) {
    std::fprintf(stderr, "Tier-1 launch failed\n");
    return 1;
  }
  // The table read back here was last written by the per-code-block coder, since its loop runs
  // last in both modes.
  std::vector<Codeblock> out(pool.jobCount[0]);
  cudaMemcpy(out.data(), pool.codeblocks[0], sizeof(Codeblock) * out.size(), cudaMemcpyDeviceToHost);
  long long bytes = 0;
  for (const Codeblock& cb : out) bytes += cb.length;
  const double samples = static_cast<double>(w) * h;
  std::printf("Tier-1 %dx%d grey, %d levels 5/3, %d code-blocks of %dx%d, %lld coded bytes (best of %d)\n", w, h,
              levels, pool.jobCount[0], cbw, cbh, bytes, repeats);
  if (cooperative) {
    // Seconds times 1e3 gives milliseconds; samples per second times 1e-6 gives Msamples/s. One
    // million samples in 0.01 s print as 10 ms and 100 Msamples/s.
    std::printf("context modelling: %8.3f ms  %10.3f Msamples/s\n", context * 1e3, samples / context * 1e-6);
    std::printf("MQ coding:         %8.3f ms  %10.3f Msamples/s\n", coding * 1e3, samples / coding * 1e-6);
    std::printf("Tier-1 total:      %8.3f ms  %10.3f Msamples/s\n", (context + coding) * 1e3,
                samples / (context + coding) * 1e-6);
  }
  std::printf("per code-block:    %8.3f ms  %10.3f Msamples/s  %.1f cores busy, %.3f Msamples/s per core\n",
              fused * 1e3, samples / fused * 1e-6, fusedCpu / fused, samples / fusedCpu * 1e-6);
  FreeSubbandTree(root);
  return 0;
}
