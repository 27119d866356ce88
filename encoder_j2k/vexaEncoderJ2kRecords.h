// Records that cross the J2K encoder's handle interface: creation parameters, per-image
// parameters with the optional comment, the caller's output buffer and the per-image report.
// Plain C layout; the caller owns every record and every buffer they point to.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Creation parameters, filled by the caller and copied by the encoder at creation.
typedef struct vexaEncoderJ2kStaticParameters_t {
  int64_t memoryLimit;              // device memory limit in bytes for planning tiles per pass; 0 = none
  int64_t minDeviceMemory;          // minimum size of the device arena in bytes
  uint8_t dynamicAllocation;        // accepted, never read
  uint8_t sequentialTiles;          // one tile per pass
  uint8_t lossless;                 // reversible coding: 5/3, RCT, no quantisation
  uint8_t pcrdEnabled;              // traced only; rate control follows from the target size
  uint8_t noMCT;                    // no colour transform for 3-component images
  uint8_t yuvSubsampledFormat;      // source already subsampled: per-component planes
  int32_t overwriteSurfaceBitDepth; // > 0: bit depth the source samples carry (at least 8)
  int32_t outputBitDepth;           // > 0: coded bit depth (8 or more)
  int32_t levels;                   // decomposition levels
  int32_t codeblockWidth;           // 8, 16, 32 or 64 (others mean 32)
  int32_t codeblockHeight;
  float maxQuality;                 // largest accepted quality coefficient, in (0, 150]
  float compressionRatio;           // traced only
  int32_t tileWidth;                // 0 = the whole image
  int32_t tileHeight;
  int32_t tileThreads;              // caps the OpenMP thread count of the stage loop
  int32_t tier2Threads;             // OpenMP thread count for Tier-2
  int32_t ss1_x, ss1_y;             // subsampling factors of component 1 (1 = none)
  int32_t ss2_x, ss2_y;
  int32_t ss3_x, ss3_y;
  uint8_t info;                     // measure every stage (synchronises after each)
} vexaEncoderJ2kStaticParameters_t;

// Optional COM marker text; text need not be NUL-terminated.
typedef struct vexaEncoderJ2kComment_t {
  const uint8_t* text;
  uint32_t length;
} vexaEncoderJ2kComment_t;

// Per-image parameters.
typedef struct vexaEncoderJ2kDynamicParameters_t {
  uint8_t writeHeader;               // wrap the codestream in a JP2 file
  float quality;                     // 0 < quality <= maxQuality
  int32_t targetStreamSize;          // bytes, lossy rate control; 0 = none
  vexaEncoderJ2kComment_t* comment;  // written as a COM marker when not null
} vexaEncoderJ2kDynamicParameters_t;

// Caller-owned output buffer.
typedef struct vexaEncoderJ2kOutput_t {
  uint8_t* data;
  uint64_t capacity;  // bytes available at data
  uint64_t size;      // bytes written
  uint8_t overflow;   // set when the output did not fit
} vexaEncoderJ2kOutput_t;

// Per-image report; times in seconds.
typedef struct vexaEncoderJ2kReport_t {
  double preprocessing;
  double dwt;
  double tier1;
  double pcrd;         // -1 without rate control
  double gathering;
  double copyToHost;
  double tier2;
  double write;
  double total;
  uint32_t codeblocks;          // code-blocks coded (with info)
  uint32_t maxCodeblockLength;  // largest code-block length in bytes
  uint64_t copiedBytes;         // bytes copied from the GPU (with info)
  uint64_t outputSize;          // bytes of the codestream or JP2 file
} vexaEncoderJ2kReport_t;

#ifdef __cplusplus
}
#endif
