/*
 * Answers the decoder API by parsing a small header and copying the raw pixels behind it into CUDA
 * memory. One route is a single transform; the other fills slots, runs the batch, which hands back
 * the first image itself, and fetches the rest one at a time. Both routes end in Deliver, which
 * writes to the one surface a decoder owns, so an image must be read before the next one
 * overwrites it. Call counters are shared by the whole process and start again at each successful
 * Create.
 */
#include "tests/demo/fakedecoder/FakeDecoder.h"

#include <cstring>
#include <new>

#include "core/DeviceSurfaceBuffer.h"
#include "decoder_j2k/vexaDecoderJ2k.h"
#include "demo/DecoderHandleAccess.h"
#include "platform/cuda/vexa_cuda.h"

namespace {

// 4 bytes of magic, 4 of width, 4 of height, then one each for channels, bytes per sample and
// flags.
constexpr size_t kHeader = 15;

struct FakeImage {
  uint32_t width = 0, height = 0;
  uint8_t channels = 0, bytes = 0, flags = 0;
  // Points into the caller's stream, not to a copy, so the bytes of a batched image must stay
  // alive until it is delivered.
  const uint8_t* samples = nullptr;
};

bool Parse(const uint8_t* data, uint64_t size, FakeImage& image) {
  // The size test has to come before memcmp, which would otherwise read past the end of a short
  // input.
  if (!data || size < kHeader || std::memcmp(data, "FAKE", 4) != 0) return false;
  std::memcpy(&image.width, data + 4, 4);
  std::memcpy(&image.height, data + 8, 4);
  image.channels = data[12];
  image.bytes = data[13];
  image.flags = data[14];
  image.samples = data + kHeader;
  // Widening first keeps the product from wrapping at 32 bits: 65536 x 65536 would become 0. A 4x2
  // RGB image of one byte per sample needs 15 + 24 = 39 bytes; extra bytes at the end are
  // accepted.
  return size >= kHeader + uint64_t{image.width} * image.height * image.channels * image.bytes;
}

vexaSurfaceFormat_t FormatOf(const FakeImage& image) {
  if (image.bytes == 2) return image.channels == 1 ? VEXA_I16 : VEXA_RGB16;
  return image.channels == 1 ? VEXA_I8 : VEXA_RGB8;
}

}  // namespace

struct vexaDecoderJ2kStruct {
  vexaDeviceSurfaceBuffer surface;
  std::vector<int32_t> states;  // 0 free, 1 added, 5 decoded and waiting
  // Runs parallel to states; an entry means something only while its state is not 0.
  std::vector<FakeImage> slots;
};

namespace {

// Writes the image into the output surface and fills the report as the decoder does.
vexaStatus_t Deliver(vexaDecoderJ2kHandle_t d, const FakeImage& image, vexaDecoderJ2kReport_t* report) {
  vexaDeviceSurfaceBuffer& s = d->surface;
  // Tested before the surface is touched, so an image that is too large leaves surface, report and
  // counter as they were.
  if (image.width > s.maxWidth || image.height > s.maxHeight) return VEXA_INVALID_SIZE;
  s.SetSize(image.width, image.height);
  s.pitch = GetSurfacePitch(s.format, image.width);
  const uint32_t row = image.width * image.channels * image.bytes;
  // Source rows are packed while surface rows lie a pitch apart, hence one copy per row.
  for (uint32_t y = 0; y < image.height; ++y)
    cudaMemcpy(static_cast<uint8_t*>(s.directPointer) + uint64_t{y} * s.pitch, image.samples + uint64_t{y} * row, row,
               cudaMemcpyHostToDevice);
  if (report) {
    *report = {};
    report->width = image.width;
    report->height = image.height;
    report->components = image.channels;
    report->bitDepth = static_cast<int32_t>(GetSurfaceBitDepth(s.format));
    report->codeblocks = 1;
    report->tiles = report->tilesX = report->tilesY = 1;
    report->totalTime = 0.001;
    // Allocated anew for each report and not kept here, so releasing it falls to the receiver. The
    // length leaves out the closing zero.
    report->comment = new char[2]{'c', 0};
    report->commentLength = 1;
  }
  // Single transforms pass here too, so they count as hand-backs as well.
  ++FakeCalls().handBacks;
  return VEXA_OK;
}

}  // namespace

std::vector<uint8_t> FakeSamples(uint32_t width, uint32_t height, uint8_t channels, uint8_t bytesPerSample,
                                 uint32_t seed) {
  std::vector<uint8_t> samples(size_t{width} * height * channels * bytesPerSample);
  // Both factors are odd, so the pattern repeats only after 256 bytes, and seeds that differ
  // modulo 256 differ in every byte. Seed 1 at i = 2 gives 27.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 7 + seed * 13);
  return samples;
}

std::string FakeStream(uint32_t width, uint32_t height, uint8_t channels, uint8_t bytesPerSample, uint8_t flags,
                       uint32_t seed) {
  std::string s = "FAKE";
  s.append(reinterpret_cast<const char*>(&width), 4);
  s.append(reinterpret_cast<const char*>(&height), 4);
  s += static_cast<char>(channels);
  s += static_cast<char>(bytesPerSample);
  s += static_cast<char>(flags);
  const std::vector<uint8_t> samples = FakeSamples(width, height, channels, bytesPerSample, seed);
  s.append(samples.begin(), samples.end());
  return s;
}

FakeDecoderCalls& FakeCalls() {
  static FakeDecoderCalls calls;
  return calls;
}

vexaStatus_t vexaDecoderJ2kLibraryInit(vexaSdkContext_t*) { return VEXA_OK; }

vexaStatus_t vexaDecoderJ2kPredecode(vexaJ2kImageInfo_t* info, const uint8_t* data, uint64_t size) {
  FakeImage image;
  // Flags are not looked at, so a stream marked kFakeRefused still predecodes and fails only at
  // add or transform.
  if (!info || !Parse(data, size, image)) return VEXA_INVALID_FORMAT;
  *info = {};
  info->surfaceFormat = FormatOf(image);
  info->width = info->tileWidth = image.width;
  info->height = info->tileHeight = image.height;
  info->codeblockWidth = info->codeblockHeight = 32;
  info->resolutionLevels = 1;
  info->streamSize = size;
  info->componentCount = image.channels;
  info->components = new vexaJ2kComponentInfo_t[image.channels];
  for (int c = 0; c < image.channels; ++c) info->components[c] = {8 * image.bytes, 1, 1};
  return VEXA_OK;
}

vexaStatus_t vexaDecoderJ2kCreate(vexaDecoderJ2kHandle_t* handle, const vexaDecoderJ2kStaticParameters_t* parameters,
                                  uint32_t maxWidth, uint32_t maxHeight, uint32_t maxBatchSize,
                                  vexaDeviceSurfaceBuffer** outputSurface) {
  if (!handle || !parameters || !parameters->imageInfo || !outputSurface) return VEXA_INVALID_VALUE;
  auto* d = new vexaDecoderJ2kStruct;
  // The format is fixed here for the decoder's life. Deliver takes the pitch from it but the row
  // length from the image, so later images have to match it.
  d->surface.Init(maxWidth, maxHeight, static_cast<vexaSurfaceFormat_t>(parameters->imageInfo->surfaceFormat));
  d->surface.isDirect = 1;
  if (cudaMalloc(&d->surface.directPointer, d->surface.GetMaxBytes()) != cudaSuccess) {
    delete d;
    return VEXA_INSUFFICIENT_DEVICE_MEMORY;
  }
  // A batch size of 0 still gets one slot.
  d->states.assign(maxBatchSize ? maxBatchSize : 1, 0);
  d->slots.resize(d->states.size());
  *handle = d;
  *outputSurface = &d->surface;
  FakeCalls() = {};
  return VEXA_OK;
}

vexaStatus_t vexaDecoderJ2kTransform(vexaDecoderJ2kHandle_t handle, const vexaDecoderJ2kDynamicParameters_t*,
                                     const uint8_t* data, uint64_t size, uint64_t, vexaDecoderJ2kReport_t* report) {
  // Counted before the checks, so failed calls show up too.
  ++FakeCalls().transforms;
  FakeImage image;
  if (!handle) return VEXA_INVALID_HANDLE;
  if (!Parse(data, size, image) || (image.flags & kFakeRefused)) return VEXA_INVALID_FORMAT;
  return Deliver(handle, image, report);
}

vexaStatus_t vexaDecoderJ2kAddImageToBatch(vexaDecoderJ2kHandle_t handle, const vexaDecoderJ2kDynamicParameters_t*,
                                           const uint8_t* data, uint64_t size) {
  ++FakeCalls().adds;
  if (!handle) return VEXA_INVALID_HANDLE;
  // Takes the lowest free slot. The stream is parsed only once a slot is found, so a full batch
  // reports VEXA_INVALID_VALUE whatever the data holds.
  for (size_t i = 0; i < handle->states.size(); ++i) {
    if (handle->states[i] != 0) continue;
    FakeImage image;
    if (!Parse(data, size, image) || (image.flags & kFakeRefused)) return VEXA_INVALID_FORMAT;
    // i > 0 means slot 0 is taken, by an image either added or still waiting.
    if (i > 0 && (image.flags & kFakeFirstOnly)) return VEXA_INSUFFICIENT_DEVICE_MEMORY;
    handle->states[i] = 1;
    handle->slots[i] = image;
    return VEXA_OK;
  }
  return VEXA_INVALID_VALUE;
}

vexaStatus_t vexaDecoderJ2kTransformBatch(vexaDecoderJ2kHandle_t handle, vexaDecoderJ2kReport_t* report) {
  if (!handle) return VEXA_INVALID_HANDLE;
  ++FakeCalls().batches;
  bool refused = false;
  for (size_t i = 0; i < handle->states.size(); ++i)
    refused |= handle->states[i] == 1 && (handle->slots[i].flags & kFakeNoBatching);
  // A refusal empties every slot, even those waiting from an earlier batch; otherwise added images
  // become waiting ones.
  for (int32_t& state : handle->states) state = refused ? 0 : (state == 1 ? 5 : state);
  if (refused) return VEXA_UNAPPLICABLE_OPERATION;
  for (size_t i = 0; i < handle->states.size(); ++i) {
    if (handle->states[i] != 5) continue;
    // Freed before delivery, so a failed delivery gives up the slot as well. Three added images go
    // 1,1,1 to 5,5,5 to 0,5,5, and the last two are left for GetNextDecodedImage.
    handle->states[i] = 0;
    return Deliver(handle, handle->slots[i], report);
  }
  return VEXA_OK;
}

vexaStatus_t vexaDecoderJ2kGetNextDecodedImage(vexaDecoderJ2kHandle_t handle, vexaDecoderJ2kReport_t* report,
                                               int32_t* imagesLeft) {
  if (!handle || !imagesLeft) return VEXA_INVALID_VALUE;
  vexaStatus_t status = VEXA_OK;
  for (size_t i = 0; i < handle->states.size(); ++i) {
    if (handle->states[i] != 5) continue;
    handle->states[i] = 0;
    status = handle->slots[i].flags & kFakeNoHandBack ? VEXA_EXECUTION_FAILURE
                                                      : Deliver(handle, handle->slots[i], report);
    break;
  }
  *imagesLeft = 0;
  // Counted after the slot is freed: from 0,5,5 the first call reports 1 and the second 0. With
  // nothing waiting the result is VEXA_OK and 0.
  for (int32_t state : handle->states) *imagesLeft += state == 5;
  return status;
}

vexaStatus_t vexaDecoderJ2kDestroy(vexaDecoderJ2kHandle_t handle) {
  if (!handle) return VEXA_INVALID_HANDLE;
  // The pointer lives inside the handle, so it is released first. The surface Create handed out
  // dies with the handle.
  cudaFree(handle->surface.directPointer);
  delete handle;
  return VEXA_OK;
}

uint64_t GetDecoderAllocatedGpuMemory(vexaDecoderJ2kHandle_t decoder) {
  return decoder ? decoder->surface.GetMaxBytes() : 0;
}

uint32_t GetDecoderSlotCount(vexaDecoderJ2kHandle_t decoder) {
  return decoder ? static_cast<uint32_t>(decoder->states.size()) : 0;
}

int32_t GetDecoderSlotState(vexaDecoderJ2kHandle_t decoder, uint32_t i) {
  // A null decoder or an index out of range reads as 0, the same as a free slot; the count below
  // stays right because it stops at the slot count.
  return decoder && i < decoder->states.size() ? decoder->states[i] : 0;
}

uint32_t GetDecoderFreeSlotCount(vexaDecoderJ2kHandle_t decoder) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < GetDecoderSlotCount(decoder); ++i) n += GetDecoderSlotState(decoder, i) == 0;
  return n;
}
