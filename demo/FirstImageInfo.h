// The image information of a run's first codestream, read before any decoder exists.
#pragma once
#include <string>

#include "core/vexaStatus.h"
#include "decoder_j2k/vexaDecoderJ2kRecords.h"
#include "demo/ImageInfoListings.h"

// Loads the path (or in folder mode the first file the mask matches) and predecodes it into
// `info`, which the caller zeroed and later empties with FreeImageInfo. VEXA_IO_ERROR for a
// missing file or an empty mask; the decoder's status otherwise.
vexaStatus_t ReadFirstJ2kImageInfo(const std::string& pathOrMask, bool folderMode, vexaJ2kImageInfo_t& info);

// The first input's image information; its arrays are released with it.
struct ImageInfoHolder {
  vexaJ2kImageInfo_t info{};
  ImageInfoHolder() = default;
  ImageInfoHolder(const ImageInfoHolder&) = delete;
  ImageInfoHolder& operator=(const ImageInfoHolder&) = delete;
  ~ImageInfoHolder() { FreeImageInfo(info); }
};
