// The parallel tile loop of the single-image transform: per group of tiles, Tier-2 and the
// gathering on the host, one upload and one Tier-1 launch, then per tile the inverse wavelet
// transform and the post-processing into the output surface, each thread on its own stream.
#include <omp.h>

#include <algorithm>
#include <cstring>

#include "core/CudaHelpers.h"
#include "core/DeviceSurfaceBuffer.h"
#include "core/vexaException.h"
#include "decoder_j2k/BitStreamTileReader.h"
#include "decoder_j2k/CodeblockEnumeration.h"
#include "decoder_j2k/CodeblockGather.h"
#include "decoder_j2k/CodestreamInfo.h"
#include "decoder_j2k/DecoderJ2k.h"
#include "decoder_j2k/DecoderJ2kImageGeometry.h"
#include "decoder_j2k/DecoderJ2kTileWork.h"
#include "decoder_j2k/FormatJP2/JP2FileInfo.h"
#include "decoder_j2k/InverseWavelet.h"
#include "decoder_j2k/JP2Exception.h"
#include "decoder_j2k/Postprocessing.h"
#include "decoder_j2k/Subband.h"
#include "decoder_j2k/Tier1GPUDecoder.h"

namespace {

// Turns a failing CUDA status into an exception that carries the name of the call. DecodeTiles
// catches it per group, so one failed call abandons the rest of that group and keeps later groups
// from starting.
void Check(cudaError_t e, const char* call) {
  ThrowOnCudaError(e, VEXA_EXECUTION_FAILURE, "Decoder_J2K", __LINE__, call);
}

// Code-blocks EnumerateCodeblocks visits under node (the same skipping of undecoded levels).
int64_t CountCodeblocks(const Subband* node, int32_t skipDepth) {
  // A missing branch counts as empty, which lets the recursion pass child pointers on without
  // testing them.
  if (!node) return 0;
  if (!node->IsLeaf()) {
    int64_t n = CountCodeblocks(node->LL, skipDepth);
    // Above the decoded resolution only the LL branch leads to wanted data. With skipDepth 2,
    // nodes at depth 0 and 1 add just their LL subtree, while nodes from depth 2 on add all four.
    if (node->depth < skipDepth) return n;
    return n + CountCodeblocks(node->HL, skipDepth) + CountCodeblocks(node->LH, skipDepth) +
           CountCodeblocks(node->HH, skipDepth);
  }
  const std::pair<int32_t, int32_t> n = node->GetCodeblocksNumber();
  // Widened before the multiplication, so a large grid of code-blocks cannot overflow 32 bits.
  return static_cast<int64_t>(n.first) * n.second;
}

// Lock-free maximum shared by the decoding threads. A failed exchange reloads seen with the
// current value, so the loop ends either when v is stored or when another thread has already
// stored something at least as large.
void RaiseAtomic(std::atomic<int32_t>& value, int32_t v) {
  int32_t seen = value.load();
  while (v > seen && !value.compare_exchange_weak(seen, v)) {
  }
}

// Dequantisation step of a band (ITU-T T.800 E.1): 1 without quantisation; the derived style
// scales the LL step by the band's level, the expounded style stores one step per band.
float BandStep(const TileComponentInfo& tc, const Subband& band, int32_t bitDepth) {
  if (tc.quantizationStyle == 0 || !tc.quantization) return 1.0f;
  const QuantizationParameters& q = *tc.quantization;
  if (tc.quantizationStyle == 1) {
    // A missing step yields 0 instead of an access outside the table; the expounded branch below
    // does the same for a resolution or band it has no entry for.
    if (q.steps.empty() || q.steps[0].empty()) return 0.0f;
    // The first argument joins the band's dynamic range (bitDepth + gain) with the derived
    // exponent's correction (levels - depth). For 8 bits, gain 1, depth 2 and 5 levels it is 1 - 2
    // + 8 + 5 = 12, used with the single stored step.
    return DequantisationStep(band.gain - band.depth + bitDepth + std::max(tc.levels, 0), q.steps[0][0]);
  }
  const size_t r = static_cast<size_t>(std::max(band.resolution, 0)), b = static_cast<size_t>(std::max(band.type, 0));
  if (r >= q.steps.size() || b >= q.steps[r].size()) return 0.0f;
  return DequantisationStep(bitDepth + band.gain, q.steps[r][b]);
}

// The first sample of each output channel for a part placed at (x, y) of the surface.
void ChannelPointers(const vexaDeviceSurfaceBuffer& surface, vexaSurfaceFormat_t format, int32_t pitchWidth,
                     int64_t x, int64_t y, void* out[4]) {
  uint8_t* base = static_cast<uint8_t*>(surface.GetPointer());
  const uint64_t pitch = GetSurfacePitch(format, static_cast<uint32_t>(pitchWidth));
  const uint64_t bytes = GetSurfaceBytesPerChannel(format), channels = GetSurfaceChannels(format);
  const bool planar = format == VEXA_RGB12_PLANAR || format == VEXA_RGB16_PLANAR;
  const bool bgr = format == VEXA_BGR8 || format == VEXA_BGRX8;
  for (uint64_t ch = 0; ch < 4; ++ch) {
    // Entries beyond the format's channel count repeat channel 0, so all four pointers are set
    // whatever the format.
    const uint64_t c = ch < channels ? ch : 0;
    if (planar) {
      // Planes are spaced by the surface's maxPitch times maxHeight, while rows within a plane
      // advance by the pitch of this image's row width.
      out[ch] = base + c * uint64_t{surface.maxPitch} * surface.maxHeight + static_cast<uint64_t>(y) * pitch +
                static_cast<uint64_t>(x) * bytes;
    } else {
      // Mirrors the first three channels for the BGR formats and leaves a fourth in place. With
      // three one-byte channels and x = 10, channel 0 lies 32 bytes into the row, channel 1 at 31
      // and channel 2 at 30.
      const uint64_t order = bgr && c < 3 ? 2 - c : c;
      out[ch] = base + static_cast<uint64_t>(y) * pitch + (static_cast<uint64_t>(x) * channels + order) * bytes;
    }
  }
}

// A JP2 channel definition box may give the colours in another order than the components
// (ISO/IEC 15444-1 I.5.3.6): the post-processing takes its three inputs in colour order.
void ApplyChannelDefinitions(const JP2FileInfo* jp2, const CodestreamInfo& ci, PostprocessImage& image, void* input[3]) {
  if (!jp2 || !jp2->hasChannelDefinition || ci.componentCount < 3) return;
  int32_t order[3] = {0, 1, 2};
  bool moved = false;
  for (size_t k = 0; k < jp2->channelIndex.size() && k < jp2->channelType.size() && k < jp2->channelAssociation.size(); ++k) {
    const uint32_t channel = jp2->channelIndex[k], association = jp2->channelAssociation[k];
    // Only colour entries (type 0) that map one of the first three channels to colour 1, 2 or 3
    // take part. Colours without an entry keep their default component.
    if (jp2->channelType[k] != 0 || association < 1 || association > 3 || channel > 2) continue;
    // A masked component has no decoded samples, so the whole reordering is dropped and the inputs
    // stay as they were.
    if (ci.componentMask[channel]) return;
    // Associations count from 1. Entries giving channel 0 association 3 and channel 2 association
    // 1 produce the order {2, 1, 0}, so the first input is then taken from component 2.
    order[association - 1] = static_cast<int32_t>(channel);
    moved = moved || channel != association - 1;
  }
  // Unless the result is a true permutation, two colours would read the same plane, so such a
  // definition is ignored.
  if (!moved || order[0] == order[1] || order[1] == order[2] || order[0] == order[2]) return;
  // The reordering reads from copies, because writing entry 0 in place would destroy a value that
  // a later entry may still need. Sample geometry and bit depth move together with their plane.
  const PostprocessImage source = image;
  void* const planes[3] = {input[0], input[1], input[2]};
  for (int k = 0; k < 3; ++k) {
    const int32_t c = order[k];
    input[k] = planes[c];
    image.bitDepth[k] = source.bitDepth[c];
    image.width[k] = source.width[c];
    image.height[k] = source.height[c];
    image.dx[k] = source.dx[c];
    image.dy[k] = source.dy[c];
  }
}

}  // namespace

// Holds an OpenMP worksharing loop without opening a parallel region itself, so every thread of
// the caller's team has to call it with the same work object. The thread number then selects the
// stream, the dirty flags and the planes that belong to that thread alone.
void Decoder_J2K::DecodeTiles(DecoderTileWork& work) {
  const int32_t thread = omp_get_thread_num();
  const int32_t listed = static_cast<int32_t>(work.parts.size());
  const int32_t chunk = work.chunk;
  // Rounds up so that a short last group is kept: 10 tiles in chunks of 4 give 3 groups, covering
  // 0-3, 4-7 and 8-9. The chunk must be at least 1.
  const int32_t groups = (listed + chunk - 1) / chunk;
#pragma omp for schedule(static)
  for (int32_t group = 0; group < groups; ++group) {
    // A worksharing loop may not be left with break, so after a failure the remaining iterations
    // run through without doing anything. Groups already under way on other threads still finish.
    if (work.failed.load()) continue;
    // An exception must not leave the body of an OpenMP loop. The first one is kept in work.error,
    // where it can be rethrown after the loop, and later ones are dropped.
    try {
      DecodeTileGroup(work, thread, group * chunk, std::min(listed, group * chunk + chunk));
    } catch (...) {
      std::lock_guard<std::mutex> lock(work.errorMutex);
      if (!work.error) work.error = std::current_exception();
      work.failed = true;
    }
  }
}

// Runs one group, tiles first to end - 1, through all stages on the calling thread's stream. The
// GPU steps are queued in order on that stream, so each sees the results of the one before without
// the host waiting in between; only stage timing adds waits.
void Decoder_J2K::DecodeTileGroup(DecoderTileWork& work, int32_t thread, int32_t first, int32_t end) {
  DecoderJ2kSlot& slot = *work.slot;
  const cudaStream_t stream = work.streams[static_cast<size_t>(thread)];
  const int64_t cbTile = work.codeblocksPerTile;
  CodeblockDeviceInfo* hostRecords = static_cast<CodeblockDeviceInfo*>(memorySpace_.codeblockRecordsHost.GetPointer());
  CodeblockDeviceInfo* deviceRecords =
      static_cast<CodeblockDeviceInfo*>(memorySpace_.codeblockRecordsDevice.GetPointer());
  uint8_t* hostGather = static_cast<uint8_t*>(slot.hostGather.GetPointer());
  uint8_t* deviceGather = static_cast<uint8_t*>(slot.deviceGather.GetPointer());
  // Every listed tile has room for cbTile records, so groups never share a range. With cbTile 256,
  // the group starting at tile 8 begins at record 2048, and tiles with 200 and 256 records fill
  // 2048-2247 and 2248-2503. A separate range per group also keeps later groups from overwriting
  // host records whose upload is still pending.
  const int64_t recordBase = cbTile * first;
  // Planes belong to a thread and a position in its chunk, not to a tile, and are reused by the
  // thread's next group. Thread 2 with chunk 4 takes entry 2 * 4 + 1 = 9 for the second tile of a
  // group. The result is a reference because the inverse transform reorders the pointers and later
  // stages must see the new order.
  auto planesOf = [&](int32_t p) -> std::vector<void*>& {
    const size_t tileSlot = static_cast<size_t>(thread) * static_cast<size_t>(work.chunk) + static_cast<size_t>(p - first);
    if (tileSlot >= slot.planePointers.size()) throw vexaException(VEXA_INTERNAL_ERROR, "Decoder_J2K", __LINE__);
    return slot.planePointers[tileSlot];
  };

  // Stage times, when asked for: the thread's own timer, read after its stream has finished the
  // stage's work (a stream that fails to finish leaves "Internal error" in the trace).
  DecoderJ2kTimer timer;
  if (work.timeStages) timer.Start();
  // Closes a stage: waits for the stream, charges the time since the previous lap to the chosen
  // report field and restarts the timer. The fields add up over threads, so a total can exceed the
  // elapsed time.
  auto lap = [&](double vexaDecoderJ2kReport_t::*stage, int64_t bytes) {
    if (!work.timeStages) return;
    const bool synchronised = cudaStreamSynchronize(stream) == cudaSuccess;
    const double seconds = timer.Seconds();
    timer.Start();
    if (!synchronised) {
      ClearCudaLastError();
      std::lock_guard<std::mutex> lock(work.errorMutex);
      work.messages.push_back("Internal error");
    }
    std::lock_guard<std::mutex> lock(work.reportMutex);
    work.report->*stage += seconds;
    // Saturates at INT32_MAX instead of overflowing: with 100 left below the limit, an upload of
    // 500 bytes adds 100.
    work.report->copiedBytes += static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX - work.report->copiedBytes));
  };

  // Tier-2 and gathering of every tile of the group; its records follow each other.
  int64_t n = 0;
  for (int32_t p = first; p < end; ++p) {
    std::vector<void*>& planes = planesOf(p);
    uint8_t& dirty = work.tileSlotDirty[static_cast<size_t>(thread)][static_cast<size_t>(p - first)];
    // Planes used before still hold the previous tile's samples, and areas without code-blocks
    // must read as zero. The clear is queued on the same stream, so it runs after the earlier
    // group's work on these planes and before this group's Tier-1 kernel.
    if (dirty) {
      for (void* plane : planes) Check(cudaMemsetAsync(plane, 0, slot.planeElements * 4, stream), "cudaMemsetAsync");
    }
    dirty = 1;
    // The cap of cbTile per tile keeps the packed records inside the group's own range.
    const uint64_t room = std::min<uint64_t>(static_cast<uint64_t>(cbTile),
                                             memorySpace_.codeblockRecordCapacity - static_cast<uint64_t>(recordBase + n));
    const int32_t count = ReadTile(work, p, planes, hostRecords + recordBase + n, static_cast<int64_t>(room));
    SortCodeblockDeviceInfos(hostRecords + recordBase + n, count, work.sortByWidth);
    n += count;
  }
  lap(&vexaDecoderJ2kReport_t::tier2Time, 0);

  // One upload of the group's bytes and records, one Tier-1 launch.
  const int64_t from = work.gatherOffset[static_cast<size_t>(first)];
  // One copy spans from the first tile's region to the end of the last, so the regions of a group
  // must lie in ascending order. It covers the reserved sizes, including bytes that were not
  // filled.
  const int64_t to = work.gatherOffset[static_cast<size_t>(end - 1)] + work.gatherSize[static_cast<size_t>(end - 1)];
  // A group without code-blocks skips the upload and Tier-1, but still goes through the later
  // stages, so its tiles are written to the surface from zero planes.
  if (n > 0) {
    Check(cudaMemcpyAsync(deviceGather + from, hostGather + from, static_cast<size_t>(to - from),
                          cudaMemcpyHostToDevice, stream),
          "cudaMemcpyAsync");
    Check(cudaMemcpyAsync(deviceRecords + recordBase, hostRecords + recordBase,
                          static_cast<size_t>(n) * sizeof(CodeblockDeviceInfo), cudaMemcpyHostToDevice, stream),
          "cudaMemcpyAsync");
    lap(&vexaDecoderJ2kReport_t::copyToGpuTime,
        (to - from) + n * static_cast<int64_t>(sizeof(CodeblockDeviceInfo)));
    Tier1GPUDecoder::DecodeCodeblocks(static_cast<int32_t>(n), deviceRecords + recordBase, nullptr,
                                      work.maxCodeblockWidth, work.maxCodeblockHeight, work.reversible, stream);
    // The launch returns no status here, so its failure is picked up from CUDA's last-error state.
    Check(cudaGetLastError(), "kernel_DecodeCodeblocks");
    lap(&vexaDecoderJ2kReport_t::tier1Time, 0);
  }

  // The inverse wavelet transform of the group's tiles in one call, then their post-processing in one.
  std::vector<InverseTileJob> jobs;
  jobs.reserve(static_cast<size_t>(end - first) * static_cast<size_t>(work.slot->planesPerTile));
  // Has to finish before the post-processing calls are built, since adding the jobs swaps plane
  // pointers and MakePostprocessCall looks for the samples in the swapped order.
  for (int32_t p = first; p < end; ++p) AddInverseTransformJobs(work, p, planesOf(p), jobs);
  Check(InverseLiftingTiles(jobs.data(), static_cast<int32_t>(jobs.size()), work.reversible, stream), "InverseLifting");
  lap(&vexaDecoderJ2kReport_t::dwtTime, 0);
  std::vector<PostprocessCall> calls;
  calls.reserve(static_cast<size_t>(end - first));
  for (int32_t p = first; p < end; ++p) calls.push_back(MakePostprocessCall(work, p, planesOf(p)));
  Check(PostprocessTiles(calls.data(), static_cast<int32_t>(calls.size()),
                         static_cast<vexaSurfaceFormat_t>(slot.parameters.surfaceFormat), work.outputWidth,
                         work.paletteTable, 4096, stream),
        "Postprocessing");
  lap(&vexaDecoderJ2kReport_t::postProcessingTime, 0);
}

// Decodes the packet data of one listed tile on the host and turns its code-blocks into device
// records. Returns the number of records written, which is at most room. The planes must still be
// in their order from before the inverse transform, because the records store plane addresses.
int32_t Decoder_J2K::ReadTile(DecoderTileWork& work, int32_t p, std::vector<void*>& planes,
                              CodeblockDeviceInfo* records, int64_t room) {
  DecoderJ2kSlot& slot = *work.slot;
  CodestreamInfo& ci = *work.image;
  const JP2FileInfo* jp2 = ci.fileInfo;
  const bool palette = jp2 && jp2->hasPalette;
  const uint32_t headerComponents = jp2 ? jp2->componentCount : 0;
  uint8_t* hostGather = static_cast<uint8_t*>(slot.hostGather.GetPointer());
  uint8_t* deviceGather = static_cast<uint8_t*>(slot.deviceGather.GetPointer());
  const int32_t t = work.parts[static_cast<size_t>(p)].tile;
  BitStreamTileReader& reader = *slot.tileReaders[static_cast<size_t>(t)];
  try {
    // Tiles are numbered in raster order: with 4 tiles per row, tile 6 is column 2 of row 1.
    reader.SetTile(t % ci.tilesX, t / ci.tilesX);
  } catch (const Tier2Exception& e) {
    std::lock_guard<std::mutex> lock(work.errorMutex);
    work.messages.push_back("Tier2: SetTile() aborted due to exception:");
    work.messages.push_back(e.Message());
  }
  if (!reader.tileReady) return 0;  // nothing read: the tile stays zero

  int64_t expected = 0;
  for (int32_t c = 0; c < ci.componentCount; ++c) {
    if (!ci.componentMask[c]) expected += CountCodeblocks(reader.GetRoot(c), work.reduction);
  }
  // Counting comes first so that too many code-blocks are refused before a single record is
  // written.
  if (expected > room) throw vexaException(VEXA_INTERNAL_ERROR, "Decoder_J2K", __LINE__);
  std::vector<CodeblockDescriptor> descriptors(static_cast<size_t>(std::max<int64_t>(expected, 1)));
  int32_t count = 0;
  int64_t position = work.gatherOffset[static_cast<size_t>(p)];
  // An end position within the gather buffer, not a size: a region of 500 bytes starting at 1000
  // gives 1500. All components of the tile fill this one region.
  const int64_t capacity = position + work.gatherSize[static_cast<size_t>(p)];
  for (int32_t c = 0; c < ci.componentCount; ++c) {
    if (ci.componentMask[c]) continue;
    const TileComponentInfo& tc = ci.TileComponent(t, c);
    Subband* root = reader.GetRoot(c);
    int32_t offset = 0;
    AssignSubbandOffsets(root, offset, root->width, root->height, root->x0, root->y0, tc.levels);
    // After the layout, offset holds the elements the component's bands occupy, which must fit in
    // one plane.
    if (static_cast<uint64_t>(offset) > slot.planeElements) throw vexaException(VEXA_INTERNAL_ERROR, "Decoder_J2K", __LINE__);
    RaiseAtomic(work.largestWidth, root->width);
    RaiseAtomic(work.largestHeight, root->height);
    // With a palette, components beyond the header's count contribute no code-blocks, though their
    // layout and size have been recorded above.
    if (palette && static_cast<uint32_t>(c) >= headerComponents) continue;
    if (CountCodeblocks(root, work.reduction) + count > expected) throw vexaException(VEXA_INTERNAL_ERROR, "Decoder_J2K", __LINE__);
    EnumerateCodeblocks(reader, work.minLevels, t, c, root, descriptors.data(), count, hostGather, position,
                        work.passFraction, capacity);
  }
  const std::vector<int32_t> depths = ci.GetComponentBitDepths(t);
  for (int32_t k = 0; k < count; ++k) {
    const CodeblockDescriptor& d = descriptors[static_cast<size_t>(k)];
    const TileComponentInfo& tc = ci.TileComponent(t, d.component);
    // Reversible coding carries no quantisation, so its step is 1; otherwise the step depends on
    // the band and on the component's bit depth.
    const float step = work.reversible ? 1.0f : BandStep(tc, *d.band, depths[static_cast<size_t>(d.component)]);
    records[k] = MakeCodeblockDeviceInfo(d, GetBandPlacement(*d.band), reinterpret_cast<uint64_t>(deviceGather),
                                         reinterpret_cast<uint64_t>(planes[static_cast<size_t>(d.component)]), step,
                                         tc.codeblockStyle);
  }
  work.tileCodeblocks[static_cast<size_t>(p)] = count;
  work.codeblocks += count;
  return count;
}

// Single-tile form of the group's transform stage. It reorders planes in the same way, so
// post-processing must be given the same vector afterwards.
void Decoder_J2K::InverseTransformTile(DecoderTileWork& work, int32_t p, std::vector<void*>& planes,
                                       cudaStream_t stream) {
  std::vector<InverseTileJob> jobs;
  AddInverseTransformJobs(work, p, planes, jobs);
  Check(InverseLiftingTiles(jobs.data(), static_cast<int32_t>(jobs.size()), work.reversible, stream), "InverseLifting");
}

void Decoder_J2K::AddInverseTransformJobs(DecoderTileWork& work, int32_t p, std::vector<void*>& planes,
                                          std::vector<InverseTileJob>& jobs) {
  CodestreamInfo& ci = *work.image;
  const int32_t t = work.parts[static_cast<size_t>(p)].tile;
  BitStreamTileReader& reader = *work.slot->tileReaders[static_cast<size_t>(t)];
  // A tile that was not read gets no jobs, and its plane pointers keep their order.
  if (!reader.tileReady) return;
  const size_t scratch = static_cast<size_t>(work.slot->planesPerTile) - 1;
  for (int32_t c = 0; c < ci.componentCount; ++c) {
    if (ci.componentMask[c]) continue;
    // The LL node of the decoded resolution: its size and origin are the output's.
    const Subband* node = reader.GetRoot(c);
    for (int32_t k = 0; k < work.reduction && node && node->split; ++k) node = node->LL;
    if (!node || node->width <= 0 || node->height <= 0) continue;
    // The skipped resolutions need no synthesis: 5 levels with a reduction of 2 leave 3 to invert.
    // With none left, the samples are already final in the component's own plane, so there is no
    // job and no swap.
    const int32_t levels = std::max(ci.TileComponent(t, c).levels, 0) - work.reduction;
    if (levels <= 0) continue;
    // The result lands in the scratch plane, and the component's band plane becomes the scratch
    // plane of the tile's next job.
    jobs.push_back(InverseTileJob{planes[c], planes[scratch], node->width, node->height, node->x0, node->y0, levels, p});
    // Starting from planes {A, B, C, S}, the jobs are A to S, B to A and C to B, leaving {S, A, B,
    // C}. planes[c] thus names the finished samples of component c. A job overwrites the source of
    // the one before it, so the jobs of a tile depend on their order.
    std::swap(planes[c], planes[scratch]);
  }
}

// Single-tile form of the post-processing stage; planes must be in the order left by
// InverseTransformTile.
void Decoder_J2K::PostprocessTile(DecoderTileWork& work, int32_t p, const std::vector<void*>& planes,
                                  cudaStream_t stream) {
  const PostprocessCall call = MakePostprocessCall(work, p, planes);
  Check(PostprocessTiles(&call, 1, static_cast<vexaSurfaceFormat_t>(work.slot->parameters.surfaceFormat),
                         work.outputWidth, work.paletteTable, 4096, stream),
        "Postprocessing");
}

// Describes the step from one tile's planes to the output surface without launching anything. It
// also works for a tile that was not read, whose sizes then come from the tile-component
// coordinates.
PostprocessCall Decoder_J2K::MakePostprocessCall(DecoderTileWork& work, int32_t p, const std::vector<void*>& planes) {
  CodestreamInfo& ci = *work.image;
  const DecoderTilePart& part = work.parts[static_cast<size_t>(p)];
  const int32_t t = part.tile;
  BitStreamTileReader& reader = *work.slot->tileReaders[static_cast<size_t>(t)];
  std::vector<const TileComponentInfo*> tcs(static_cast<size_t>(ci.componentCount));
  for (int32_t c = 0; c < ci.componentCount; ++c) tcs[static_cast<size_t>(c)] = &ci.TileComponent(t, c);
  PostprocessCall call{};
  PostprocessImage& image = call.image;
  image = MakePostprocessImage(tcs.data());
  int32_t decoded = 0;
  for (int32_t c = 0; c < ci.componentCount; ++c) {
    if (ci.componentMask[c]) continue;
    ++decoded;
    const TileComponentInfo& tc = ci.TileComponent(t, c);
    // Both edges are reduced separately so that neighbouring tiles still meet. Rounding up, the
    // span 101 to 203 at a reduction of 1 becomes 51 to 102, which is 51 samples.
    int32_t w = static_cast<int32_t>(CeilShift(tc.x1, work.reduction) - CeilShift(tc.x0, work.reduction));
    int32_t h = static_cast<int32_t>(CeilShift(tc.y1, work.reduction) - CeilShift(tc.y0, work.reduction));
    if (reader.tileReady) {
      const Subband* node = reader.GetRoot(c);
      // Takes the same path down the LL branches as AddInverseTransformJobs, so the size matches
      // what the transform produced.
      for (int32_t k = 0; k < work.reduction && node && node->split; ++k) node = node->LL;
      w = node ? node->width : 0;
      h = node ? node->height : 0;
    }
    if (c < 3) {
      image.width[c] = w;
      image.height[c] = h;
    }
  }
  void** input = call.planes;
  for (int32_t c = 0; c < 3; ++c) {
    // The call takes three inputs, so a missing or masked component falls back to the plane of
    // component 0; a single-component image feeds that plane to all three. A masked component also
    // takes over the size and subsampling of component 0, to match the plane it now reads.
    const bool usable = c < ci.componentCount && !ci.componentMask[c];
    input[c] = planes[static_cast<size_t>(usable ? c : 0)];
    if (!usable && c < ci.componentCount) {
      image.width[c] = image.width[0];
      image.height[c] = image.height[0];
      image.dx[c] = image.dx[0];
      image.dy[c] = image.dy[0];
    }
  }
  ApplyChannelDefinitions(ci.fileInfo, ci, image, input);
  const vexaSurfaceFormat_t format = static_cast<vexaSurfaceFormat_t>(work.slot->parameters.surfaceFormat);
  // The output pointers already include the tile's destination, whereas x0 and y0 below select the
  // starting sample in the planes.
  ChannelPointers(*memorySpace_.outputSurface, format, work.outputWidth, part.destinationX, part.destinationY,
                  call.outputs);
  const TileInfo& tile = *ci.tiles[static_cast<size_t>(t)];
  // The inverse colour transform mixes three components, so the tile's flag alone is not enough:
  // three components must be decoded and the output must have at least three channels.
  call.colourTransform = tile.mct && decoded >= 3 && work.channels >= 3;
  call.x0 = part.x0;
  call.y0 = part.y0;
  call.outputWidth = part.width;
  call.outputHeight = part.height;
  return call;
}
