// One decode position of the decoder: the image's readers, its tile readers, and the working
// buffers the memory space laid out for it. Slot 0 serves single images; a batch uses slots
// 0 .. batch size - 1.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "core/MemSpace.h"
#include "decoder_j2k/vexaDecoderJ2kRecords.h"

class BinaryReader;
class BitStreamReader;
class BitStreamTileReader;
class CodestreamInfo;
class FileFormatJP2_Reader;
class HeaderDecoder;
class UnmanagedMemoryStream;
struct JP2FileInfo;
struct DecoderTileWork;

enum DecoderJ2kSlotState : int32_t {
  kDecoderSlotFree = 0,
  kDecoderSlotReading = 1,      // single image: boxes and headers; batch: added
  kDecoderSlotIndexed = 2,      // single image: tile-part index built
  kDecoderSlotUploaded = 3,     // Tier-2 done, code-blocks uploaded
  kDecoderSlotTier1Done = 4,
  kDecoderSlotDecoded = 5,      // batch: waiting to be handed back
  kDecoderSlotTilesDone = 6,    // single image: every tile decoded
};

// Host interval timer on the performance counter.
struct DecoderJ2kTimer {
  int64_t frequency = 1;
  int64_t start = 0;
  DecoderJ2kTimer();
  void Start();
  double Seconds() const;  // since Start
};

struct DecoderJ2kSlot {
  DecoderJ2kSlot();
  ~DecoderJ2kSlot();
  DecoderJ2kSlot(DecoderJ2kSlot&&) noexcept;
  DecoderJ2kSlot& operator=(DecoderJ2kSlot&&) noexcept;

  // Frees the image's reader objects (header decoder, JP2 reader, binary reader, JP2 information,
  // input stream, image model), in that order. Never throws.
  void ReleaseReaders() noexcept;

  vexaDecoderJ2kDynamicParameters_t parameters{};
  int32_t state = kDecoderSlotFree;
  int32_t streamIndex = 0;
  int32_t codeblockCount = 0;
  MemSpaceBuffer deviceGather, hostGather;
  uint64_t gatherCapacity = 0;
  MemSpaceBuffer tilePlanes;
  uint64_t planeElements = 0;  // 32-bit elements of one plane
  uint32_t planesPerTile = 0;  // planes of one tile in flight (channels + 1 at least)
  std::vector<std::vector<void*>> planePointers;  // [tile in flight][plane]
  uint8_t planesCleared = 0;
  std::unique_ptr<UnmanagedMemoryStream> inputStream;
  std::unique_ptr<BinaryReader> binaryReader;
  std::unique_ptr<JP2FileInfo> jp2Info;
  CodestreamInfo* codestreamInfo = nullptr;  // the header decoder's image model (it keeps using it)
  std::unique_ptr<FileFormatJP2_Reader> jp2Reader;
  std::unique_ptr<HeaderDecoder> headerDecoder;
  std::unique_ptr<BitStreamReader> bitStreamReader;
  std::vector<std::unique_ptr<BitStreamTileReader>> tileReaders;
  std::vector<void*> componentPlanes;
  std::unique_ptr<DecoderJ2kTimer> slotTimer;
  uint32_t reducedWidth = 0, reducedHeight = 0;  // image size at the decoded resolution
  uint32_t windowX0 = 0, windowY0 = 0, windowWidth = 0, windowHeight = 0;  // at that resolution; 0 x 0: none
  std::unique_ptr<DecoderTileWork> work;         // the image's tiles to decode
  uint8_t headerFailed = 0;  // the last add could not decode the main header: nothing to decode
};
