// The multithreaded run's wiring (readers, task producer, processors, writers, pools) with a
// codec stand-in that copies each image's pixels into its output: every file comes out once per
// repeat under its own number, and a failure in any role ends the run quickly with its status.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "demo/AsyncFileWriter.h"
#include "demo/AsyncPipelineRun.h"
#include "demo/PoolAllocators.h"
#include "demo/PortableAsyncFileReader.h"
#include "tests/demo/ConsoleCapture.h"

namespace {

namespace fs = std::filesystem;
using Writer = BytestreamAsyncFileWriter<ManagedConstVexaAllocator<1>>;
using FolderReader = PortableAsyncFileReader<ManagedConstVexaAllocator<0>>;
using OneFileReader = PortableAsyncSingleFileReader<CollectionVexaAllocator<0>>;

// Where the stand-in codec fails: thread 0 at its k-th batch (by status or by throwing), or
// thread 1 in its set-up.
struct Injection {
  int returnAtBatch = -1;
  int throwAtBatch = -1;
  bool failSetUp = false;
};
Injection gInjection;

template <class Reader>
struct CopyContext {
  using Options = BaseOptions;
  vexaStatus_t Init(const BaseOptions&, int32_t index, ProcessorStatistics&) {
    return gInjection.failSetUp && index == 1 ? VEXA_INSUFFICIENT_DEVICE_MEMORY : VEXA_OK;
  }
  vexaStatus_t ProcessBatches(Reader& reader, Writer& writer, int32_t i, ProcessorStatistics& record,
                              PipelineState& state) {
    ManagedConstVexaAllocator<1> pool;
    for (int batch = 0; !state.IsStopping(); ++batch) {
      auto input = reader.GetBatch(i);
      if (!input) break;
      auto output = writer.GetBatch(i);
      if (!output) break;
      if (i == 0 && batch == gInjection.returnAtBatch) return VEXA_EXECUTION_FAILURE;
      if (i == 0 && batch == gInjection.throwAtBatch) throw std::runtime_error("injected");
      output->count = input->count;
      for (int32_t k = 0; k < input->count; ++k) {
        auto& in = input->items[static_cast<size_t>(k)];
        auto& out = output->items[static_cast<size_t>(k)];
        out.outputName = in.outputName;
        out.data.reset();
        if (!in.data) {
          state.CountSkipped();
          continue;
        }
        out.size = uint64_t{in.pitch} * in.height;
        out.data.reset(pool.Allocate(out.size));
        std::memcpy(out.data.get(), in.data.get(), out.size);
        in.data.reset();
        ++record.images;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100 * (i + 1)));
    }
    return VEXA_OK;
  }
};

std::string ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// PGM files whose width is a multiple of 4, so that the pixels are the file's tail unpadded.
std::vector<std::string> WriteImages(const fs::path& folder, int count) {
  fs::create_directories(folder);
  std::vector<std::string> pixels;
  for (int i = 0; i < count; ++i) {
    const int w = 4 * (1 + i % 5), h = 1 + i % 7;
    std::string p(static_cast<size_t>(w * h), '\0');
    for (size_t j = 0; j < p.size(); ++j) p[j] = static_cast<char>(j * 7 + static_cast<size_t>(i));
    std::ofstream(folder / ("img" + std::to_string(100 + i) + ".pgm"), std::ios::binary)
        << "P5\n" << w << " " << h << "\n255\n" << p;
    pixels.push_back(p);
  }
  return pixels;
}

struct RunResult {
  vexaStatus_t status;
  int32_t skipped;
  std::string out;
};

// The run as the drivers do it, under a watchdog.
RunResult RunPipeline(BaseOptions options, int32_t queue, bool discard = false) {
  const int32_t n = ComputeRingSize(queue, options.threads, options.readerThreads, options.writerThreads);
  const int32_t b = options.batchSize;
  PoolAt(ManagedConstPools(), 0).Init(static_cast<uint32_t>(n * b), 4096);
  PoolAt(CollectionPools(), 0);
  PoolAt(ManagedConstPools(), 1).Init(static_cast<uint32_t>(n * b), 4096);
  auto result = std::async(std::launch::async, [&] {
    PipelineState state;
    auto console = CaptureConsole([&] {
      return RunAsyncPipeline<CopyContext, FolderReader, OneFileReader, Writer>(options, {n, b, discard, "Copy"}, state);
    });
    return RunResult{console.result, state.Skipped(), console.out};
  });
  if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "watchdog: the pipeline hung\n");
    std::_Exit(3);
  }
  RunResult run = result.get();
  // Every block is back: the pools release.
  EXPECT_NO_THROW(ManagedConstPools()[0].Release());
  EXPECT_NO_THROW(ManagedConstPools()[1].Release());
  CollectionPools()[0].Release();
  return run;
}

class PipelineRun : public ::testing::Test {
 protected:
  void SetUp() override {
    gInjection = {};
    dir = fs::temp_directory_path() / ("vexa_pipeline_run_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    pixels = WriteImages(dir / "in", 11);
    fs::create_directories(dir / "out");
  }
  void TearDown() override { fs::remove_all(dir); }

  BaseOptions Options(int32_t threads, int32_t readers, int32_t writers, int32_t b, int32_t repeat) {
    mask = (dir / "in" / "*.pgm").string();
    pattern = (dir / "out" / "o*.raw").string();
    BaseOptions o;
    o.inputPath = mask.c_str();
    o.outputPath = pattern.c_str();
    o.folderMode = 1;
    o.threads = threads;
    o.readerThreads = readers;
    o.writerThreads = writers;
    o.batchSize = b;
    o.repeat = repeat;
    return o;
  }
  std::string Output(int k) { return ReadFile(dir / "out" / ("o" + std::to_string(k) + ".raw")); }
  size_t OutputCount() { return static_cast<size_t>(std::distance(fs::directory_iterator(dir / "out"), {})); }

  fs::path dir;
  std::string mask, pattern;
  std::vector<std::string> pixels;
};

}  // namespace

TEST_F(PipelineRun, EveryFileOncePerRepeatUnderItsNumber) {
  struct Case {
    int32_t threads, readers, writers, b, repeat, queue;
  } cases[] = {{3, 2, 2, 3, 2, 2}, {2, 1, 1, 4, 1, 16}, {4, 3, 2, 1, 3, 1}, {2, 3, 1, 5, 1, 2}};
  for (const Case& c : cases) {
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    const RunResult run = RunPipeline(Options(c.threads, c.readers, c.writers, c.b, c.repeat), c.queue);
    ASSERT_EQ(run.status, VEXA_OK) << run.out;
    EXPECT_NE(run.out.find("Total Copy time including all transfers for " +
                           std::to_string(11 * c.repeat) + " images per " + std::to_string(c.threads) + " threads"),
              std::string::npos)
        << run.out;
    ASSERT_EQ(OutputCount(), pixels.size() * static_cast<size_t>(c.repeat));
    for (size_t k = 0; k < OutputCount(); ++k) EXPECT_EQ(Output(static_cast<int>(k)), pixels[k / static_cast<size_t>(c.repeat)]);
  }
}

TEST_F(PipelineRun, DiscardWritesNothingAndReturnsEveryBuffer) {
  const RunResult run = RunPipeline(Options(2, 2, 3, 2, 3), 2, true);  // the pools release: all came back
  EXPECT_EQ(run.status, VEXA_OK);
  EXPECT_EQ(OutputCount(), 0u);
}

TEST_F(PipelineRun, OneFileTakesBatchesInTurn) {
  BaseOptions o = Options(2, 1, 2, 4, 10);
  const std::string one = (dir / "in" / "img103.pgm").string();
  o.inputPath = one.c_str();
  o.folderMode = 0;
  const RunResult run = RunPipeline(o, 16);
  ASSERT_EQ(run.status, VEXA_OK);
  EXPECT_NE(run.out.find("for 10 images per 2 threads"), std::string::npos) << run.out;
  ASSERT_EQ(OutputCount(), 4u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(Output(k), pixels[3]);
}

TEST_F(PipelineRun, FailuresInEveryRoleEndTheRun) {
  std::ofstream(dir / "in" / "img105.pgm") << "P5\n4 4\n255\n";  // truncated: skipped, the rest goes on
  const RunResult skipped = RunPipeline(Options(3, 2, 2, 2, 1), 2);
  EXPECT_EQ(skipped.status, VEXA_OK);
  EXPECT_EQ(skipped.skipped, 1);
  EXPECT_EQ(Output(0), pixels[0]);

  struct Case {
    const char* what;
    Injection injection;
    vexaStatus_t status;
  } cases[] = {
      {"processor status", {1, -1, false}, VEXA_EXECUTION_FAILURE},
      {"processor throws", {-1, 0, false}, VEXA_UNRECOGNIZED_ERROR},
      {"set-up", {-1, -1, true}, VEXA_INSUFFICIENT_DEVICE_MEMORY},
  };
  for (const Case& c : cases) {
    gInjection = c.injection;
    const RunResult run = RunPipeline(Options(3, 2, 2, 2, 50), 2);
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.out.find("Total Copy time"), std::string::npos) << c.what << ": no summary after a failure";
  }
  gInjection = {};
  BaseOptions o = Options(3, 2, 2, 2, 50);
  pattern = (dir / "no" / "such" / "o*.raw").string();  // an output that cannot be written
  o.outputPath = pattern.c_str();
  EXPECT_EQ(RunPipeline(o, 2).status, VEXA_IO_ERROR);
}
