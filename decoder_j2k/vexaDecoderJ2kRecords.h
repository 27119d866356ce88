// Records that cross the J2K decoder's handle interface: creation parameters, per-image
// parameters, the image information returned by Predecode and the per-image report.
// Plain C layout. Every array and text an image-information record or a report points to is
// allocated with new[] by the decoder and belongs to the caller.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vexaJ2kComponentInfo_t {
  int32_t bitDepth;
  int32_t subsamplingX;
  int32_t subsamplingY;
} vexaJ2kComponentInfo_t;

// One association box; children point into the same array as the box itself.
typedef struct vexaJ2kAsocBox_t {
  uint8_t isChild;
  uint32_t childCount;
  struct vexaJ2kAsocBox_t** children;
  uint32_t labelCount;
  uint32_t* labelLengths;  // each including the terminator
  char** labels;           // NUL-terminated
  uint32_t xmlCount;
  uint32_t* xmlLengths;    // each including the terminator
  char** xml;              // NUL-terminated
} vexaJ2kAsocBox_t;

typedef struct vexaJ2kUuidBox_t {
  uint8_t uuid[16];
  uint32_t dataLength;
  uint8_t* data;  // null when dataLength is 0
} vexaJ2kUuidBox_t;

typedef struct vexaJ2kImageInfo_t {
  int32_t surfaceFormat;  // vexaSurfaceFormat_t chosen from bit depth and component count
  int32_t capabilities;   // Rsiz 0-6, else 7
  uint32_t width;
  uint32_t height;
  uint32_t tileWidth;
  uint32_t tileHeight;
  uint32_t codeblockWidth;
  uint32_t codeblockHeight;
  uint32_t resolutionLevels;  // decomposition levels + 1
  uint64_t streamSize;
  uint8_t subsamplingUsed;
  int32_t componentCount;
  vexaJ2kComponentInfo_t* components;
  uint8_t hasPalette;
  uint8_t hasReaderRequirements;
  uint32_t maskLength;
  uint64_t fullyUnderstandMask;
  uint64_t displayMask;
  uint32_t standardFeatureCount;
  uint16_t* standardFeatures;
  uint64_t* standardFeatureMasks;
  uint32_t vendorFeatureCount;
  uint8_t (*vendorFeatures)[16];
  uint64_t* vendorFeatureMasks;
  uint32_t asocBoxCount;
  vexaJ2kAsocBox_t* asocBoxes;
  uint32_t uuidBoxCount;
  vexaJ2kUuidBox_t* uuidBoxes;
  uint8_t hasUuidInfo;
  uint32_t uuidListCount;
  uint8_t (*uuidList)[16];
  uint8_t urlVersion;
  uint32_t urlFlags;   // 24 bits
  uint32_t urlLength;
  char* url;           // not terminated
  char* comment;       // NUL-terminated
  uint32_t commentLength;  // without the terminator
} vexaJ2kImageInfo_t;

// Creation parameters.
typedef struct vexaDecoderJ2kStaticParameters_t {
  uint64_t maxStreamSize;       // smallest stream size the gather buffers are laid out for
  uint64_t maxMemoryAvailable;  // device memory limit in bytes; 0 = none
  uint64_t reserveMemorySize;   // minimum size of the device arena in bytes
  uint32_t maxTileWidth;        // carried and traced only
  uint32_t maxTileHeight;       // carried and traced only
  uint32_t maxWindowWidth;      // cap on the decode window width; 0 = none
  uint32_t maxWindowHeight;
  uint8_t enableMemoryReallocation;
  uint8_t sequentialTiles;
  uint8_t enableRoi;            // carried and traced only
  int32_t verboseLevel;         // 1 or more turns on the verbose warnings
  vexaJ2kImageInfo_t* imageInfo;  // Predecode result of a representative stream; required
} vexaDecoderJ2kStaticParameters_t;

// Per-image parameters.
typedef struct vexaDecoderJ2kDynamicParameters_t {
  uint8_t useActualSurfaceFormat;
  int32_t surfaceFormat;
  uint64_t maxStreamSizeInBatch;
  uint32_t resolutionLevels;  // 0 = all
  uint32_t decodePasses;      // 0 = all
  uint32_t tier2Threads;      // 0 = 3
  uint8_t truncationMode;
  float truncationRate;       // 0.0 with a length of 0 means 1000.0
  uint64_t truncationLength;
  uint32_t windowX0;
  uint32_t windowY0;
  uint32_t windowWidth;       // 0 = no window
  uint32_t windowHeight;      // 0 = no window
} vexaDecoderJ2kDynamicParameters_t;

// Per-image report; times in seconds.
typedef struct vexaDecoderJ2kReport_t {
  double memoryTime;
  double tier2Time;
  double copyToGpuTime;
  double tier1Time;
  double reservedTime1;  // always 0
  double reservedTime2;  // always 0
  double dwtTime;
  double postProcessingTime;
  double totalTime;
  int32_t codeblocks;
  int32_t copiedBytes;
  int32_t reserved;  // always 0
  uint64_t codestreamBytes;
  uint64_t outputBytes;
  uint32_t width;
  uint32_t height;
  int32_t components;
  int32_t bitDepth;
  int32_t tiles;
  int32_t tilesX;
  int32_t tilesY;
  int32_t resolutionLevels;
  int32_t codeblockWidth;
  int32_t codeblockHeight;
  int32_t progressionOrder;
  int32_t waveletFilter;
  int32_t mctType;
  char* comment;  // NUL-terminated new[] copy owned by the caller
  uint32_t commentLength;
} vexaDecoderJ2kReport_t;

#ifdef __cplusplus
}
#endif
