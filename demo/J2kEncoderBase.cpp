/*
 * Turns the parsed options into encoder parameters, creates and releases the import and encoder
 * handles, and supplies the steps the derived encoding loops share. InitParameters must come
 * before CreateHandles, because the handles are made from the fields it fills, and PrepareLoop
 * after it, because the buffer size takes the encoder's own bound into account. A loop then checks
 * each image, copies it into the surface the encoder was created on, encodes it and hands the
 * codestream to WriteOutput. EncodeTotals gathers counts, time and the first skip status, which
 * Finish turns into the run's result.
 */
#include "demo/J2kEncoderBase.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "demo/EncoderHandleAccess.h"
#include "demo/FileUtils.h"
#include "encoder_j2k/EncoderJ2kMemorySpace.h"
#include "encoder_j2k/TileGrid.h"

// Releases whatever handles still exist, so a run that returns early needs no cleanup of its own.
// The release status is dropped here; call DestroyHandles directly to see it.
J2kEncoderBase::~J2kEncoderBase() { DestroyHandles(); }

// The options are copied, so later changes to the caller's options do not reach the encoder;
// settle repeat, format and maximum size first.
vexaStatus_t J2kEncoderBase::InitParameters(J2kEncoderBase& encoder, J2kEncoderOptions& options) {
  encoder.options = options;
  encoder.folderMode = options.folderMode;
  encoder.maxWidth = static_cast<uint32_t>(options.maxWidth);
  encoder.maxHeight = static_cast<uint32_t>(options.maxHeight);
  encoder.batchSize = options.encoderBatchSize;
  // The import keeps the host format (it turns BGR8 into RGB8 itself); EncoderSurfaceFormat gives
  // the encoder's view.
  encoder.surfaceFormat = static_cast<vexaSurfaceFormat_t>(options.surfaceFormat);
  encoder.timing = options.info;

  vexaEncoderJ2kStaticParameters_t& p = encoder.staticParameters;
  // Zeroes the whole record first, so a field not set below cannot keep a value from an earlier
  // call.
  p = {};
  p.memoryLimit = options.memoryLimit;
  p.minDeviceMemory = 0;
  p.dynamicAllocation = options.dynamicAllocation;
  p.sequentialTiles = options.sequentialTiles;
  p.lossless = options.algorithm == 1;
  // Rate control is enabled by the same test, a ratio above 1, that makes DynamicParameters set a
  // target size; keep the two in step.
  p.pcrdEnabled = options.compressionRatio > 1.0f;
  p.noMCT = options.noMct;
  p.yuvSubsampledFormat = 0;
  p.overwriteSurfaceBitDepth = options.overwriteSourceBitdepth;
  p.outputBitDepth = options.outputBitdepth;
  p.levels = options.decompositionLevels;
  // One zero side is enough to make both sides 32, so 64 x 0 becomes 32 x 32.
  const bool defaultBlocks = options.codeblockWidth == 0 || options.codeblockHeight == 0;
  p.codeblockWidth = defaultBlocks ? 32 : options.codeblockWidth;
  p.codeblockHeight = defaultBlocks ? 32 : options.codeblockHeight;
  p.maxQuality = options.quality;
  p.compressionRatio = options.compressionRatio;
  p.tileWidth = options.tileWidth;
  p.tileHeight = options.tileHeight;
  p.tileThreads = options.tileThreads;
  p.tier2Threads = options.tier2Threads;
  p.ss1_x = options.subsampling[0];
  p.ss1_y = options.subsampling[1];
  p.ss2_x = options.subsampling[2];
  p.ss2_y = options.subsampling[3];
  p.ss3_x = options.subsampling[4];
  p.ss3_y = options.subsampling[5];
  p.info = options.info;

  if (options.info) {
    std::printf(p.lossless ? "Reversible (lossless) compression\n" : "Irreversible (lossy) compression\n");
    std::printf("%d Resolution levels\n", p.levels + 1);
    if (p.lossless) {
      std::printf("Maximum quality (quantization disabled)\n");
    } else {
      const double percent = static_cast<double>(options.quality) * 100.0;
      // With one decimal a percentage below 0.01 would print as 0.0, so %g is used there and shows
      // 0.005 as it is.
      std::printf(percent < 0.01 ? "%g%% Quality\n" : "%.1f%% Quality\n", percent);
    }
    if (options.compressionRatio > 0.0f) std::printf("%g:1 Compression ratio\n", options.compressionRatio);
    std::printf("%dx%d Codeblock size\n", p.codeblockWidth, p.codeblockHeight);
  }
  return VEXA_OK;
}

vexaSurfaceFormat_t J2kEncoderBase::EncoderSurfaceFormat() const {
  return surfaceFormat == VEXA_BGR8 ? VEXA_RGB8 : surfaceFormat;
}

uint64_t J2kEncoderBase::OutputCapacity() const {
  // The first factor is widened to 64 bits so that the whole product is computed in 64 bits and
  // large dimensions do not wrap.
  const uint64_t raw = uint64_t{GetSurfaceBytesPerChannel(surfaceFormat)} * GetSurfaceChannels(surfaceFormat) *
                       maxHeight * maxWidth;
  // The COM marker: marker, length and registration fields, then the text.
  const uint64_t comment = options.comment ? std::strlen(options.comment) + 6 : 0;
  // For 1920 x 1080 pixels of 3 bytes, raw is 6220800 and the capacity 9331456 without a comment;
  // 64 x 64 such pixels give 18688, which is raised to 32768.
  uint64_t capacity = static_cast<uint64_t>(static_cast<double>(raw) * outputSizeFactor) + 256 + comment;
  if (capacity < 32768) capacity = 32768;
  // Small tiles, small images and high qualities can outgrow that: the encoder's own bound holds
  // for every tile size and quality it accepts.
  return std::max(capacity, GetEncoderMaxOutputSize(encoder, comment));
}

// The import comes first because it supplies the surface the encoder is created on. On failure
// gpuBytes stays 0, and handles already created stay in place until DestroyHandles.
vexaStatus_t J2kEncoderBase::CreateHandles(uint64_t& gpuBytes) {
  gpuBytes = 0;
  vexaStatus_t status = vexaImportFromHostCreate(&import, surfaceFormat, maxWidth, maxHeight, &surface_);
  if (status == VEXA_OK)
    status = vexaEncoderJ2kCreate(&encoder, &staticParameters, EncoderSurfaceFormat(), maxWidth, maxHeight,
                                  static_cast<uint32_t>(batchSize), surface_);
  // A successful create call is not taken as proof that the encoder has its memory, so that is
  // tested separately and reported as a shortage.
  if (status == VEXA_OK && !IsEncoderMemoryReady(encoder)) status = VEXA_INSUFFICIENT_DEVICE_MEMORY;
  uint64_t importBytes = 0;
  if (status == VEXA_OK) status = vexaImportFromHostGetAllocatedGpuMemorySize(import, &importBytes);
  if (status == VEXA_OK) gpuBytes = GetEncoderAllocatedGpuMemory(encoder) + importBytes;
  return status;
}

vexaStatus_t J2kEncoderBase::CreateHandles() {
  uint64_t gpuBytes = 0;
  const vexaStatus_t status = CreateHandles(gpuBytes);
  if (status == VEXA_INSUFFICIENT_DEVICE_MEMORY) std::fprintf(stderr, "Insufficient device memory.\n");
  if (status != VEXA_OK) return status;
  std::printf("Requested GPU memory size: %.2lf GB\n", static_cast<double>(gpuBytes) / (1024.0 * 1024.0 * 1024.0));
  return VEXA_OK;
}

// Each pointer is cleared after its release, so a second call, such as the destructor's after a
// normal run, does nothing and returns VEXA_OK. A failure to destroy the encoder does not keep the
// import from being destroyed.
vexaStatus_t J2kEncoderBase::DestroyHandles() {
  vexaStatus_t status = VEXA_OK;
  if (encoder) status = vexaEncoderJ2kDestroy(encoder);
  encoder = nullptr;
  if (import) {
    const vexaStatus_t s = vexaImportFromHostDestroy(import);
    if (status == VEXA_OK) status = s;
  }
  import = nullptr;
  surface_ = nullptr;
  return status;
}

// The result points to `comment`, and `comment` to the option text, with no copy of either; both
// must live as long as the encoder uses the parameters.
vexaEncoderJ2kDynamicParameters_t J2kEncoderBase::DynamicParameters(int64_t inputFileSize,
                                                                    vexaEncoderJ2kComment_t& comment) const {
  vexaEncoderJ2kDynamicParameters_t d{};
  d.writeHeader = !options.noHeader;
  d.quality = options.quality;
  d.targetStreamSize = 0;
  if (options.compressionRatio > 1.0f) {
    // Single precision, as the option parse computes it for one input file.
    const double target = std::floor(static_cast<float>(inputFileSize) / options.compressionRatio);
    // A 1000000-byte file at 20:1 gives 50000. Larger targets than the 32-bit field holds are
    // capped, since converting them directly would be undefined.
    d.targetStreamSize = target > INT32_MAX ? INT32_MAX : static_cast<int32_t>(target);
  }
  d.comment = nullptr;
  if (options.comment) {
    comment.text = reinterpret_cast<const uint8_t*>(options.comment);
    comment.length = static_cast<uint32_t>(std::strlen(options.comment));
    d.comment = &comment;
  }
  return d;
}

vexaStatus_t J2kEncoderBase::CheckImage(const std::string& inputName, uint32_t width, uint32_t height,
                                        vexaSurfaceFormat_t format, bool hasData) const {
  if (width > maxWidth || height > maxHeight) {
    std::fprintf(stderr, "ERROR: Image size exceeds the specified maximum size\n");
    return VEXA_INVALID_SIZE;
  }
  // The import and the encoder were made for the first image's layout.
  if (format != surfaceFormat) {
    std::fprintf(stderr, "ERROR: Image format differs from the first image; skipped: %s\n", inputName.c_str());
    return VEXA_UNSUPPORTED_FORMAT;
  }
  if (width == 0 || height == 0 || !hasData) {
    std::fprintf(stderr, "ERROR: Image has no pixels; skipped: %s\n", inputName.c_str());
    return VEXA_INVALID_SIZE;
  }
  // Width and height are nonzero here, thanks to the test above. The same tile options go to the
  // encoder as static parameters, so this count describes the split it is asked for.
  const int64_t tiles = GetTilesAlong(width, options.tileWidth) * GetTilesAlong(height, options.tileHeight);
  if (tiles > kMaxTileCount) {
    std::fprintf(stderr, "ERROR: Image needs %lld tiles, more than a codestream holds (%d); skipped: %s\n",
                 static_cast<long long>(tiles), kMaxTileCount, inputName.c_str());
    return VEXA_INVALID_VALUE;
  }
  return VEXA_OK;
}

// Only the first failure is kept; later skips leave it unchanged, and Finish returns it once the
// other images are done.
bool J2kEncoderBase::CanEncode(const HostImage& image, EncodeTotals& totals) const {
  const vexaStatus_t status = CheckImage(image);
  if (status != VEXA_OK && totals.skipped == VEXA_OK) totals.skipped = status;
  return status == VEXA_OK;
}

// Call this after CreateHandles, so that the capacity covers the encoder's bound. Without timing
// the timer stays null, which tells CopyToSurface not to measure.
vexaStatus_t J2kEncoderBase::PrepareLoop(GpuTimerPtr& timer, Bytestream<MallocAllocator>& output) const {
  if (timing) {
    vexaGpuTimer* t = nullptr;
    if (vexaStatus_t s = vexaGpuTimerCreate(&t); s != VEXA_OK) return s;
    timer.reset(t);
  }
  output.size = OutputCapacity();
  output.data.reset(MallocAllocator().Allocate(output.size));
  return VEXA_OK;
}

// A failed step returns before `seconds` changes. Without a timer the copy time stays out of the
// total, which matches the wording PrintTotals chooses.
vexaStatus_t J2kEncoderBase::CopyToSurface(const HostImage& image, vexaGpuTimer* timer, double& seconds) const {
  vexaStatus_t status = VEXA_OK;
  if (timer && (status = vexaGpuTimerStart(timer)) != VEXA_OK) return status;
  status = vexaImportFromHostCopy(import, image.data.get(), image.width, image.pitch, image.height);
  if (status != VEXA_OK || !timer) return status;
  float ms = 0.0f;
  if ((status = vexaGpuTimerStop(timer)) != VEXA_OK) return status;
  if ((status = vexaGpuTimerGetElapsedTime(timer, &ms)) != VEXA_OK) return status;
  seconds += ms / 1000.0;
  return VEXA_OK;
}

bool J2kEncoderBase::FitsOutput(const vexaEncoderJ2kOutput_t& output, const std::string& name) const {
  if (!output.overflow && output.size <= output.capacity) return true;
  std::fprintf(stderr, "ERROR: The codestream does not fit its %llu-byte buffer: %s\n",
               static_cast<unsigned long long>(output.capacity), name.c_str());
  return false;
}

vexaStatus_t J2kEncoderBase::WriteOutput(const vexaEncoderJ2kOutput_t& output, const std::string& name) const {
  if (!FitsOutput(output, name)) return VEXA_INSUFFICIENT_HOST_MEMORY;
  // The fit test comes first, so even with -discard a codestream that outgrew its buffer is an
  // error.
  if (options.encoderDiscard) return VEXA_OK;
  const int result = WriteBufferToFile(name, output.data, output.size, false);
  if (result != 0) std::fprintf(stderr, "Can not write output file %s\n", name.c_str());
  return static_cast<vexaStatus_t>(result);
}

vexaStatus_t J2kEncoderBase::Finish(const EncodeTotals& totals) const {
  PrintTotals(totals);
  // Having encoded nothing outranks the noted skip: a lone image refused for its tile count ends
  // with VEXA_INVALID_SIZE, not VEXA_INVALID_VALUE.
  if (totals.images == 0) {
    std::fprintf(stderr, "ERROR: No image was encoded\n");
    return VEXA_INVALID_SIZE;
  }
  return totals.skipped;
}

// Throughput counts input file bytes, not pixels: 10 images of 2 MiB in 0.5 s print 500.0 ms, 40
// MB/s and 20.0 FPS. A zero time prints zero rates instead of dividing by zero.
void J2kEncoderBase::PrintTotals(const EncodeTotals& totals) const {
  const double mb = totals.inputBytes / (1024.0 * 1024.0);
  const double s = totals.seconds;
  std::printf(timing ? "Total encode time for %d images = %.1lf ms; %.0lf MB/s; %.1lf FPS;\n"
                     : "Total encode time excluding host-to-device transfer for %d images = %.1lf ms; %.0lf MB/s; "
                       "%.1lf FPS;\n",
              static_cast<int>(totals.images), s * 1000.0, s > 0 ? mb / s : 0.0,
              s > 0 ? static_cast<double>(totals.images) / s : 0.0);
}

namespace {
// A COM marker holds at most 65535 - 4 bytes of text (length and registration fields).
constexpr size_t kMaxCommentLength = 65531;

}  // namespace

// The tests stop at the first refusal, so at most one message is printed. The folder test applies
// only when files are written, so -discard needs no "*".
vexaStatus_t CheckEncoderRunOptions(const J2kEncoderOptions& options) {
  if (options.algorithm == 0) {
    std::fprintf(stderr, "Unknown algorithm.\n");
    return VEXA_INVALID_VALUE;
  }
  if (options.comment && std::strlen(options.comment) > kMaxCommentLength) {
    std::fprintf(stderr, "The comment is too long (at most %zu bytes).\n", kMaxCommentLength);
    return VEXA_INVALID_VALUE;
  }
  // Every image of the folder would be written to the same file, each overwriting the last.
  if (options.folderMode && !options.encoderDiscard && !std::strchr(options.outputPath, '*')) {
    std::fprintf(stderr, "Output name template must hold \"*\" for the image number.\n");
    return VEXA_INVALID_VALUE;
  }
  return VEXA_OK;
}

// A negative result becomes 0, so DynamicParameters sets a target of 0, as it does without a
// ratio, and the byte total is not reduced.
int64_t InputFileSize(const HostImage& image) {
  const int64_t size = GetFileSize(image.inputName);
  return size < 0 ? 0 : size;
}

