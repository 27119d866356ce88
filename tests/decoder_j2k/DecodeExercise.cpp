/*
 * Turns one input into up to three decodes on a single decoder handle and collects their statuses.
 * Predecode fills the image info, whose size decides whether a decoder is created at all; the
 * decoder is given a pointer to that info, so it is destroyed before the info is freed. The result
 * is also empty when Predecode or Create fails.
 */
#include "DecodeExercise.h"

#include <algorithm>

namespace dectest {

// Inner arrays go before the array that holds their pointers. Absent parts are null, which
// delete[] accepts, and the final reset clears pointers and counts so that a second call frees
// nothing twice.
void FreeImageInfo(vexaJ2kImageInfo_t& info) {
  delete[] info.components;
  delete[] info.standardFeatures;
  delete[] info.standardFeatureMasks;
  delete[] info.vendorFeatures;
  delete[] info.vendorFeatureMasks;
  for (uint32_t i = 0; i < info.asocBoxCount; ++i) {
    vexaJ2kAsocBox_t& b = info.asocBoxes[i];
    delete[] b.children;
    for (uint32_t k = 0; k < b.labelCount; ++k) delete[] b.labels[k];
    delete[] b.labels;
    delete[] b.labelLengths;
    for (uint32_t k = 0; k < b.xmlCount; ++k) delete[] b.xml[k];
    delete[] b.xml;
    delete[] b.xmlLengths;
  }
  delete[] info.asocBoxes;
  for (uint32_t i = 0; i < info.uuidBoxCount; ++i) delete[] info.uuidBoxes[i].data;
  delete[] info.uuidBoxes;
  delete[] info.uuidList;
  delete[] info.url;
  delete[] info.comment;
  info = vexaJ2kImageInfo_t{};
}

std::vector<vexaStatus_t> ExerciseDecode(const uint8_t* data, size_t size, uint64_t maxSamples) {
  std::vector<vexaStatus_t> statuses;
  vexaJ2kImageInfo_t info{};
  if (vexaDecoderJ2kPredecode(&info, data, size) != VEXA_OK) return statuses;
  // Widened before the first product, since 65536 x 65536 is already 0 in 32 bits. A component
  // count below 1 counts as 1, so it cannot bring the product to zero.
  const uint64_t samples = uint64_t{info.width} * info.height * static_cast<uint64_t>(std::max(info.componentCount, 1));
  if (info.width == 0 || info.height == 0 || samples > maxSamples ||
      info.componentCount > kExerciseMaxComponents) {
    FreeImageInfo(info);
    return statuses;
  }
  vexaDecoderJ2kStaticParameters_t sp{};
  sp.imageInfo = &info;
  sp.enableMemoryReallocation = 1;
  vexaDecoderJ2kHandle_t decoder = nullptr;
  vexaDeviceSurfaceBuffer* surface = nullptr;
  if (vexaDecoderJ2kCreate(&decoder, &sp, info.width, info.height, 1, &surface) == VEXA_OK) {
    // The last byte picks the parameters, so the same input repeats the same calls. For 0xD9 = 217
    // the second set has 2 resolution levels and 10 passes, and the third a window of 1 x 14 at
    // (0, 2).
    const uint8_t tail = size > 0 ? data[size - 1] : 0;
    vexaDecoderJ2kDynamicParameters_t variants[3]{};
    variants[1].tier2Threads = 3;
    variants[1].resolutionLevels = 1 + tail % 4;
    variants[1].decodePasses = tail % 23;
    variants[2].tier2Threads = 2;
    // Never zero, and for nonempty input never more than size.
    variants[2].truncationLength = size / 2 + 1;
    variants[2].windowX0 = tail % 7;
    variants[2].windowY0 = tail % 5;
    variants[2].windowWidth = 1 + tail % 31;
    variants[2].windowHeight = 1 + tail % 17;
    for (const vexaDecoderJ2kDynamicParameters_t& p : variants) {
      vexaDecoderJ2kReport_t report{};
      statuses.push_back(vexaDecoderJ2kTransform(decoder, &p, data, size, 0, &report));
      delete[] report.comment;
    }
    vexaDecoderJ2kDestroy(decoder);
  }
  FreeImageInfo(info);
  return statuses;
}

}  // namespace dectest
