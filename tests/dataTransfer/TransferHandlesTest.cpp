// The transfer handle interface: trace sequences of the nine entry points, limits, refusals and
// the failure table, including injected device faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/DeviceSurfaceBuffer.h"
#include "core/vexaDeviceSurface.h"
#include "dataTransfer/ExportToHostHandle.h"
#include "dataTransfer/ImportFromHostHandle.h"
#include "dataTransfer/vexaDataTransfer.h"
#include "tests/dataTransfer/DeviceTestBuffer.h"
#include "tests/dataTransfer/TransferTrace.h"

using namespace transfer_test;

namespace {

// An import with its primary surface, destroyed at the end of the scope.
struct Import {
  vexaImportFromHostHandle_t handle = nullptr;
  vexaDeviceSurfaceBuffer* primary = nullptr;
  Import(vexaSurfaceFormat_t format, uint32_t maxW, uint32_t maxH) {
    EXPECT_EQ(vexaImportFromHostCreate(&handle, format, maxW, maxH, &primary), VEXA_OK);
  }
  ~Import() { vexaImportFromHostDestroy(handle); }
};

struct Export {
  vexaExportToHostHandle_t handle = nullptr;
  vexaSurfaceFormat_t hostFormat = VEXA_I8;
  explicit Export(vexaDeviceSurfaceBuffer* source) {
    EXPECT_EQ(vexaExportToHostCreate(&handle, &hostFormat, source), VEXA_OK);
  }
  ~Export() { vexaExportToHostDestroy(handle); }
};

struct Stub {
  vexaDeviceSurfaceBuffer* surface = nullptr;
  Stub(vexaSurfaceFormat_t format, uint32_t maxW, uint32_t maxH) {
    EXPECT_EQ(vexaDeviceSurfaceBufferStubCreate(format, maxW, maxH, &surface), VEXA_OK);
  }
  ~Stub() { vexaDeviceSurfaceBufferStubDestroy(&surface); }
};

class TransferHandles : public testing::Test {
 protected:
  void TearDown() override {
#if !defined(VEXA_USE_CUDA)
    vexa::cpu::test::Reset();
#endif
  }
};

}  // namespace

TEST_F(TransferHandles, ImportTraceSequence) {
  TraceCapture trace;
  vexaImportFromHostHandle_t handle = nullptr;
  vexaDeviceSurfaceBuffer* primary = nullptr;
  ASSERT_EQ(vexaImportFromHostCreate(&handle, VEXA_RGB16, 10, 4, &primary), VEXA_OK);
  std::vector<uint8_t> image(60 * 4, 1);
  ASSERT_EQ(vexaImportFromHostCopy(handle, image.data(), 10, 60, 4), VEXA_OK);
  uint64_t bytes = 0;
  ASSERT_EQ(vexaImportFromHostGetAllocatedGpuMemorySize(handle, &bytes), VEXA_OK);
  EXPECT_EQ(bytes, 512u);  // RGB16 intermediate 240 -> 256, planes 3 x 4 x 20 = 240 -> 256
  ASSERT_EQ(vexaImportFromHostDestroy(handle), VEXA_OK);

  const std::string expected =
      std::string("Import from host. Create\n\tsurface format: RGB16\n\tmax width: 10\n\tmax height: 4\n") + kNoNvml +
      "\tcudaMalloc. Requested size, KB: 0.5\n" + kBlockEnd + "\tcudaMalloc: SUCCESS\n" + kBlockEnd +
      "\thandle: 0x@\n" + SurfaceDump("destination buffer", 14, 10, 4, 20, 10, 4, 20) +
      "\tallocated component memory, KB: 0\n" + kNoNvml + "\tStatus: VEXA_OK\n" + kBlockEnd +
      "Import from host. Copy\n\thandle: 0x@\n\tsource pointer: 0x@\n\twidth: 10\n\theight: 4\n\tpitch: 60\n"
      "\tStatus: VEXA_OK\n" + kBlockEnd +
      "Import from host. Destroy\n\thandle: 0x@\n\tallocated component memory, KB: 0\n" + kNoNvml +
      "Import from host. Destroyed.\n" + kNoNvml + "\tStatus: VEXA_OK\n" + kBlockEnd;
  EXPECT_EQ(trace.Finish(), expected);
}

TEST_F(TransferHandles, ExportTraceSequence) {
  Import import(VEXA_RGB16, 10, 4);
  Stub other(VEXA_RGB16, 10, 4);
  TraceCapture trace;
  vexaExportToHostHandle_t handle = nullptr;
  vexaSurfaceFormat_t hostFormat = VEXA_I8;
  ASSERT_EQ(vexaExportToHostCreate(&handle, &hostFormat, other.surface), VEXA_OK);
  EXPECT_EQ(hostFormat, VEXA_RGB16);
  ASSERT_EQ(vexaExportToHostChangeSourceBuffer(handle, import.primary), VEXA_OK);
  std::vector<uint8_t> out(60 * 4);
  const vexaExportParameters_t bgr{1};
  ASSERT_EQ(vexaExportToHostCopy(handle, out.data(), 10, 60, 4, &bgr), VEXA_OK);
  uint64_t bytes = 0;
  ASSERT_EQ(vexaExportToHostGetAllocatedGpuMemorySize(handle, &bytes), VEXA_OK);
  EXPECT_EQ(bytes, 256u);
  ASSERT_EQ(vexaExportToHostDestroy(handle), VEXA_OK);

  const std::string planar = SurfaceDump("source buffer", 14, 10, 4, 20, 10, 4, 20);
  const std::string expected =
      "Export to host. Create (exclusive)\n" + planar + kNoNvml + "\tcudaMalloc. Requested size, KB: 0.25\n" +
      kBlockEnd + "\tcudaMalloc: SUCCESS\n" + kBlockEnd + "\thandle: 0x@\n\tsurface format: RGB16\n" +
      "\tallocated component memory, KB: 0\n" + kNoNvml + "\tStatus: VEXA_OK\n" + kBlockEnd +
      "Export to host. Change source buffer\n\thandle: 0x@\n" + planar + "\tStatus: VEXA_OK\n" + kBlockEnd +
      "Export to host. Copy\n\thandle: 0x@\n\tdestination pointer: 0x@\n\twidth: 10\n\theight: 4\n\tpitch: 60\n"
      "\texport parameters: 0x@\n" + planar + "\tvexaExportParameters_t:\n\t\tconvert: BGR\n\tStatus: VEXA_OK\n" +
      kBlockEnd + "Export to host. Destroy\n\thandle: 0x@\n\tallocated component memory, KB: 0\n" + kNoNvml +
      "Export to host. Destroyed.\n" + kNoNvml + "\tStatus: VEXA_OK\n" + kBlockEnd;
  EXPECT_EQ(trace.Finish(), expected);
}

TEST_F(TransferHandles, SizeLimits) {
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{65535, 1}, {1, 65535}}) {
    Import import(VEXA_I8, w, h);
    EXPECT_NE(import.handle, nullptr);
    Export exporter(import.primary);
    EXPECT_NE(exporter.handle, nullptr);
  }
  const struct {
    uint32_t w, h;
    const char* line;
  } refused[] = {{65536, 1, "MaxWidth exceeds max component width\n"},
                 {1, 65536, "MaxHeight exceeds max component height\n"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.line);
    TraceCapture trace;
    vexaImportFromHostHandle_t handle = reinterpret_cast<vexaImportFromHostHandle_t>(0x1);
    vexaDeviceSurfaceBuffer* primary = reinterpret_cast<vexaDeviceSurfaceBuffer*>(0x2);
    EXPECT_EQ(vexaImportFromHostCreate(&handle, VEXA_I8, c.w, c.h, &primary), VEXA_INVALID_SIZE);
    EXPECT_EQ(handle, reinterpret_cast<vexaImportFromHostHandle_t>(0x1));
    EXPECT_EQ(primary, reinterpret_cast<vexaDeviceSurfaceBuffer*>(0x2));
    Stub stub(VEXA_I8, c.w, c.h);
    vexaExportToHostHandle_t exporter = nullptr;
    vexaSurfaceFormat_t hostFormat = VEXA_RGB32;
    EXPECT_EQ(vexaExportToHostCreate(&exporter, &hostFormat, stub.surface), VEXA_INVALID_SIZE);
    EXPECT_EQ(exporter, nullptr);
    EXPECT_EQ(hostFormat, VEXA_RGB32);
    const std::string text = trace.Finish();
    const std::string importBlock = "Import from host. Create\n\tsurface format: I8\n\tmax width: " +
                                    std::to_string(c.w) + "\n\tmax height: " + std::to_string(c.h) + "\n" + kNoNvml +
                                    c.line + "\tStatus: VEXA_INVALID_SIZE\n" + kBlockEnd;
    EXPECT_EQ(text.substr(0, importBlock.size()), importBlock);
    EXPECT_NE(text.find(std::string(kNoNvml) + c.line + "\tStatus: VEXA_INVALID_SIZE\n", importBlock.size()),
              std::string::npos);
  }
}

TEST_F(TransferHandles, UnsupportedFormats) {
  const struct {
    vexaSurfaceFormat_t format;
    bool import, exportable;
    const char* name;
  } cases[] = {
      {VEXA_CRCBY, false, false, "CrCbY"},   {VEXA_YCBCR, false, false, "YCbCr"},
      {VEXA_RGB32, false, false, "Other"},   {VEXA_BGRX8, true, false, "Other"},
      {static_cast<vexaSurfaceFormat_t>(15), false, false, "Other"},
      {static_cast<vexaSurfaceFormat_t>(99), false, false, "Other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string line = std::string("\tUnsupported surface format: ") + c.name + "\n";
    {
      TraceCapture trace;
      vexaImportFromHostHandle_t handle = nullptr;
      vexaDeviceSurfaceBuffer* primary = nullptr;
      const vexaStatus_t status = vexaImportFromHostCreate(&handle, c.format, 8, 8, &primary);
      if (c.import) {
        EXPECT_EQ(status, VEXA_OK);
        EXPECT_EQ(vexaImportFromHostDestroy(handle), VEXA_OK);
      } else {
        EXPECT_EQ(status, VEXA_UNSUPPORTED_SURFACE);
        EXPECT_EQ(handle, nullptr);
        EXPECT_NE(trace.Finish().find(line + "\tStatus: VEXA_UNSUPPORTED_SURFACE\n"), std::string::npos);
      }
    }
    // A surface record of the format, with memory, as another producer might hand it over.
    vexaDeviceSurfaceBuffer surface;
    surface.Init(8, 8, c.format);
    DeviceTestBuffer memory(4096);
    surface.isDirect = 1;
    surface.directPointer = memory.Bytes();
    TraceCapture trace;
    vexaExportToHostHandle_t exporter = nullptr;
    vexaSurfaceFormat_t hostFormat = VEXA_I8;
    EXPECT_EQ(vexaExportToHostCreate(&exporter, &hostFormat, &surface), VEXA_UNSUPPORTED_SURFACE);
    EXPECT_EQ(exporter, nullptr);
    EXPECT_EQ(surface.format, c.format);  // the caller's surface is neither deleted nor changed
    EXPECT_NE(trace.Finish().find(line + "\tStatus: VEXA_UNSUPPORTED_SURFACE\n"), std::string::npos);
  }
}

TEST_F(TransferHandles, ImportCopyRefusals) {
  Import import(VEXA_BGR8, 16, 8);
  std::vector<uint8_t> image(size_t{17} * 3 * 9, 0x11);
  ASSERT_EQ(vexaImportFromHostCopy(import.handle, image.data(), 16, 48, 8), VEXA_OK);
  ASSERT_EQ(cudaStreamSynchronize(cudaStreamPerThread), cudaSuccess);
  std::vector<uint8_t> before(import.primary->GetMaxBytes()), after(before.size());
  ASSERT_EQ(cudaMemcpy(before.data(), import.primary->GetPointer(), before.size(), cudaMemcpyDeviceToHost),
            cudaSuccess);
  EXPECT_EQ(vexaImportFromHostCopy(import.handle, image.data(), 17, 51, 8), VEXA_INVALID_SIZE);
  EXPECT_EQ(vexaImportFromHostCopy(import.handle, image.data(), 16, 51, 9), VEXA_INVALID_SIZE);
  EXPECT_EQ(vexaImportFromHostCopy(import.handle, nullptr, 16, 48, 8), VEXA_INVALID_VALUE);
  // A pitch shorter than a row is refused by the copy; the next good copy is not blamed for it.
  EXPECT_EQ(vexaImportFromHostCopy(import.handle, image.data(), 16, 47, 8), VEXA_EXECUTION_FAILURE);
  ASSERT_EQ(cudaMemcpy(after.data(), import.primary->GetPointer(), after.size(), cudaMemcpyDeviceToHost),
            cudaSuccess);
  EXPECT_EQ(before, after);
  EXPECT_EQ(vexaImportFromHostCopy(import.handle, image.data(), 16, 48, 8), VEXA_OK);
  // Device-only layouts: host rows of 6 bytes per pixel do not fit the planar pitch.
  Import planar(VEXA_RGB16_PLANAR, 16, 8);
  EXPECT_EQ(planar.primary->format, VEXA_RGB16_PLANAR);
  EXPECT_EQ(vexaImportFromHostCopy(planar.handle, image.data(), 16, 96, 8), VEXA_EXECUTION_FAILURE);
}

#if !defined(VEXA_USE_CUDA)
TEST_F(TransferHandles, EmptyImagesLaunchNothing) {
  Import import(VEXA_BGRX8, 16, 8);
  Export exporter(import.primary);
  vexa::cpu::test::FailNthLaunch(1);
  uint8_t byte = 0;
  EXPECT_EQ(vexaImportFromHostCopy(import.handle, &byte, 0, 0, 8), VEXA_OK);
  EXPECT_EQ(vexaImportFromHostCopy(import.handle, &byte, 16, 64, 0), VEXA_OK);
  const vexaExportParameters_t bgr{1};
  EXPECT_EQ(vexaExportToHostCopy(exporter.handle, &byte, 16, 48, 0, &bgr), VEXA_OK);
  // The armed fault is still there for the first real launch.
  std::vector<uint8_t> image(64 * 8);
  EXPECT_EQ(vexaImportFromHostCopy(import.handle, image.data(), 16, 64, 8), VEXA_INTERNAL_ERROR);
}
#endif

TEST_F(TransferHandles, ExportSizeAndSourceMismatch) {
  Import import(VEXA_RGB8, 16, 8);
  std::vector<uint8_t> image(48 * 8);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(vexaImportFromHostCopy(import.handle, image.data(), 10, 30, 8), VEXA_OK);
  Export exporter(import.primary);
  std::vector<uint8_t> out(48 * 8);
  const vexaExportParameters_t bgr{1};
  {
    TraceCapture trace;
    EXPECT_EQ(vexaExportToHostCopy(exporter.handle, out.data(), 16, 48, 8, &bgr), VEXA_INVALID_SIZE);
    EXPECT_EQ(vexaExportToHostCopy(exporter.handle, out.data(), 10, 30, 7, &bgr), VEXA_INVALID_SIZE);
    const std::string text = trace.Finish();
    EXPECT_NE(text.find("\t\tconvert: BGR\nInput width does not match surface width\n\tStatus: VEXA_INVALID_SIZE\n"),
              std::string::npos);
    EXPECT_NE(text.find("\t\tconvert: BGR\nInput height does not match surface height\n\tStatus: VEXA_INVALID_SIZE\n"),
              std::string::npos);
  }
  EXPECT_EQ(vexaExportToHostCopy(exporter.handle, nullptr, 10, 30, 8, &bgr), VEXA_INVALID_VALUE);
  {  // A host pitch shorter than a row fails as the copy would, before the in-place swap.
    TraceCapture trace;
    EXPECT_EQ(vexaExportToHostCopy(exporter.handle, out.data(), 10, 29, 8, &bgr), VEXA_EXECUTION_FAILURE);
    EXPECT_NE(trace.Finish().find("\tStatus: VEXA_EXECUTION_FAILURE\n\tCUDA Error: 12\n\tFunc Name: true\n"),
              std::string::npos);
  }
  // None of the refused copies touched the surface: no conversion, RGB as imported.
  ASSERT_EQ(vexaExportToHostCopy(exporter.handle, out.data(), 10, 30, 8, nullptr), VEXA_OK);
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 30 * 8, out.begin()));

  const struct {
    vexaSurfaceFormat_t format;
    uint32_t w, h;
    vexaStatus_t status;
    const char* line;
  } changes[] = {{VEXA_RGB8, 17, 8, VEXA_INVALID_SIZE, "Input maxWidth does not match surface maxWidth\n"},
                 {VEXA_RGB8, 16, 9, VEXA_INVALID_SIZE, "Input maxHeight does not match surface maxHeight\n"},
                 {VEXA_I8, 16, 8, VEXA_UNSUPPORTED_SURFACE, "\tUnsupported surface format: I8\n"},
                 {VEXA_RGB8, 16, 8, VEXA_OK, ""}};
  for (const auto& c : changes) {
    SCOPED_TRACE(c.line);
    Stub stub(c.format, c.w, c.h);
    TraceCapture trace;
    EXPECT_EQ(vexaExportToHostChangeSourceBuffer(exporter.handle, stub.surface), c.status);
    EXPECT_NE(trace.Finish().find(std::string(c.line) + "\tStatus: "), std::string::npos);
  }
  EXPECT_EQ(vexaExportToHostChangeSourceBuffer(exporter.handle, nullptr), VEXA_INVALID_VALUE);
}

TEST_F(TransferHandles, DescriptorOnlySources) {
  Stub eightBit(VEXA_RGB8, 100, 50);
  Export a(eightBit.surface);
  EXPECT_EQ(a.hostFormat, VEXA_RGB8);
  uint64_t bytes = 1;
  EXPECT_EQ(vexaExportToHostGetAllocatedGpuMemorySize(a.handle, &bytes), VEXA_OK);
  EXPECT_EQ(bytes, 0u);
  Stub sixteen(VEXA_RGB16, 100, 50);  // the stub is planar
  EXPECT_EQ(sixteen.surface->format, VEXA_RGB16_PLANAR);
  Export b(sixteen.surface);
  EXPECT_EQ(b.hostFormat, VEXA_RGB16);
  EXPECT_EQ(vexaExportToHostGetAllocatedGpuMemorySize(b.handle, &bytes), VEXA_OK);
  EXPECT_EQ(bytes, 30080u);  // 600 x 50 = 30000, rounded up to 128
  // A copy from a surface without memory fails instead of reading through a null pointer.
  std::vector<uint8_t> out(600 * 50);
  EXPECT_EQ(vexaExportToHostCopy(b.handle, out.data(), 100, 600, 50, nullptr), VEXA_INTERNAL_ERROR);
}

TEST_F(TransferHandles, InvalidHandlesAndNullOutputs) {
  std::vector<uint8_t> buffer(64);
  uint64_t bytes = 7;
  EXPECT_EQ(vexaImportFromHostCopy(nullptr, buffer.data(), 1, 4, 1), VEXA_INVALID_HANDLE);
  EXPECT_EQ(vexaImportFromHostGetAllocatedGpuMemorySize(nullptr, &bytes), VEXA_INVALID_HANDLE);
  EXPECT_EQ(vexaImportFromHostDestroy(nullptr), VEXA_INVALID_HANDLE);
  EXPECT_EQ(vexaExportToHostChangeSourceBuffer(nullptr, nullptr), VEXA_INVALID_HANDLE);
  EXPECT_EQ(vexaExportToHostCopy(nullptr, buffer.data(), 1, 4, 1, nullptr), VEXA_INVALID_HANDLE);
  EXPECT_EQ(vexaExportToHostGetAllocatedGpuMemorySize(nullptr, &bytes), VEXA_INVALID_HANDLE);
  EXPECT_EQ(vexaExportToHostDestroy(nullptr), VEXA_INVALID_HANDLE);
  EXPECT_EQ(bytes, 7u);

  // Destroyed handles: refused without their released records being read.
  vexaImportFromHostHandle_t import = nullptr;
  vexaDeviceSurfaceBuffer* primary = nullptr;
  ASSERT_EQ(vexaImportFromHostCreate(&import, VEXA_RGB8, 4, 4, &primary), VEXA_OK);
  vexaExportToHostHandle_t exporter = nullptr;
  vexaSurfaceFormat_t hostFormat;
  ASSERT_EQ(vexaExportToHostCreate(&exporter, &hostFormat, primary), VEXA_OK);
  ASSERT_EQ(vexaExportToHostDestroy(exporter), VEXA_OK);
  ASSERT_EQ(vexaImportFromHostDestroy(import), VEXA_OK);
  EXPECT_EQ(vexaImportFromHostCopy(import, buffer.data(), 1, 4, 1), VEXA_INVALID_HANDLE);
  EXPECT_EQ(vexaImportFromHostDestroy(import), VEXA_INVALID_HANDLE);
  EXPECT_EQ(vexaExportToHostCopy(exporter, buffer.data(), 1, 4, 1, nullptr), VEXA_INVALID_HANDLE);
  {
    TraceCapture trace;
    EXPECT_EQ(vexaExportToHostDestroy(exporter), VEXA_INVALID_HANDLE);
    EXPECT_EQ(trace.Finish(), std::string("Export to host. Destroy\n\thandle: 0x@\n") + kNoNvml +
                                  "\tStatus: VEXA_INVALID_HANDLE\n" + kBlockEnd);
  }

  // A live record whose signature word is wrong.
  Import live(VEXA_RGB8, 4, 4);
  live.handle->signature = 0;
  {
    TraceCapture trace;
    EXPECT_EQ(vexaImportFromHostCopy(live.handle, buffer.data(), 1, 4, 1), VEXA_INVALID_HANDLE);
    EXPECT_EQ(trace.Finish(),
              std::string("Import from host. Copy\n\thandle: 0x@\n\tsource pointer: 0x@\n\twidth: 1\n\theight: 1\n"
                          "\tpitch: 4\n\tStatus: VEXA_INVALID_HANDLE\n") + kBlockEnd);
  }
  EXPECT_EQ(vexaImportFromHostGetAllocatedGpuMemorySize(live.handle, &bytes), VEXA_INVALID_HANDLE);
  live.handle->signature = vexaSignature::kValidHandle;

  // Null output pointers.
  vexaImportFromHostHandle_t none = nullptr;
  EXPECT_EQ(vexaImportFromHostCreate(nullptr, VEXA_I8, 4, 4, &primary), VEXA_INVALID_VALUE);
  EXPECT_EQ(vexaImportFromHostCreate(&none, VEXA_I8, 4, 4, nullptr), VEXA_INVALID_VALUE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(vexaImportFromHostGetAllocatedGpuMemorySize(live.handle, nullptr), VEXA_INVALID_VALUE);
  vexaExportToHostHandle_t noExport = nullptr;
  EXPECT_EQ(vexaExportToHostCreate(nullptr, &hostFormat, live.primary), VEXA_INVALID_VALUE);
  EXPECT_EQ(vexaExportToHostCreate(&noExport, nullptr, live.primary), VEXA_INVALID_VALUE);
  EXPECT_EQ(vexaExportToHostCreate(&noExport, &hostFormat, nullptr), VEXA_INVALID_VALUE);
  EXPECT_EQ(noExport, nullptr);
  Export ok(live.primary);
  EXPECT_EQ(vexaExportToHostGetAllocatedGpuMemorySize(ok.handle, nullptr), VEXA_INVALID_VALUE);
}

#if !defined(VEXA_USE_CUDA)
TEST_F(TransferHandles, InjectedDeviceFaults) {
  using namespace vexa::cpu::test;
  {  // Allocation: status 4, requested size traced, no SUCCESS line, outputs unchanged.
    FailNthMalloc(1);
    TraceCapture trace;
    vexaImportFromHostHandle_t handle = nullptr;
    vexaDeviceSurfaceBuffer* primary = nullptr;
    EXPECT_EQ(vexaImportFromHostCreate(&handle, VEXA_RGB16, 10, 4, &primary), VEXA_INSUFFICIENT_DEVICE_MEMORY);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(primary, nullptr);
    EXPECT_EQ(trace.Finish(), std::string("Import from host. Create\n\tsurface format: RGB16\n\tmax width: 10\n"
                                          "\tmax height: 4\n") + kNoNvml + "\tcudaMalloc. Requested size, KB: 0.5\n" +
                                  kBlockEnd + "\tStatus: VEXA_INSUFFICIENT_DEVICE_MEMORY\n" + kBlockEnd);
    Stub stub(VEXA_RGB12, 10, 4);
    FailNthMalloc(1);
    vexaExportToHostHandle_t exporter = nullptr;
    vexaSurfaceFormat_t hostFormat = VEXA_I8;
    EXPECT_EQ(vexaExportToHostCreate(&exporter, &hostFormat, stub.surface), VEXA_INSUFFICIENT_DEVICE_MEMORY);
    EXPECT_EQ(exporter, nullptr);
    EXPECT_EQ(hostFormat, VEXA_I8);
    EXPECT_EQ(stub.surface->format, VEXA_RGB12_PLANAR);
  }
  Import import(VEXA_BGR8, 8, 2);
  Export exporter(import.primary);
  std::vector<uint8_t> image(24 * 2, 3), out(24 * 2);
  {  // Copies: status 13; the export adds the CUDA error and function lines.
    FailNthCopy(1);
    EXPECT_EQ(vexaImportFromHostCopy(import.handle, image.data(), 8, 24, 2), VEXA_EXECUTION_FAILURE);
    ASSERT_EQ(vexaImportFromHostCopy(import.handle, image.data(), 8, 24, 2), VEXA_OK);
    FailNthCopy(1, cudaErrorInvalidValue);
    TraceCapture trace;
    EXPECT_EQ(vexaExportToHostCopy(exporter.handle, out.data(), 8, 24, 2, nullptr), VEXA_EXECUTION_FAILURE);
    EXPECT_NE(trace.Finish().find("\tvexaExportParameters_t: NULL\n\tStatus: VEXA_EXECUTION_FAILURE\n"
                                  "\tCUDA Error: 1\n\tFunc Name: true\n" + std::string(kBlockEnd) +
                                  "\tStatus: VEXA_EXECUTION_FAILURE\n" + kBlockEnd),
              std::string::npos);
  }
  {  // Launches: status 14 with the launcher's CUDA status line.
    FailNthLaunch(1);
    TraceCapture trace;
    EXPECT_EQ(vexaImportFromHostCopy(import.handle, image.data(), 8, 24, 2), VEXA_INTERNAL_ERROR);
    const std::string line = std::string("\tGPUColorChannelReplace failure: ") +
                             cudaGetErrorString(cudaErrorLaunchFailure) + "\n\n\tStatus: VEXA_INTERNAL_ERROR\n";
    EXPECT_NE(trace.Finish().find(line), std::string::npos);
    EXPECT_EQ(vexaImportFromHostCopy(import.handle, image.data(), 8, 24, 2), VEXA_OK);
  }
}
#endif
