// Runs arbitrary bytes through the whole decode (Predecode, Create, Transform with a few
// parameter sets, Destroy) through the handle interface; used by the hostile-stream tests and
// the fuzz target. Every call must end in a status; a crash, a hang or a sanitizer report is a
// fault. Images larger than the bounds below are not decoded, so that each input's time and
// memory stay bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder_j2k/vexaDecoderJ2k.h"

namespace dectest {

constexpr uint64_t kExerciseMaxSamples = uint64_t{1} << 22;  // width x height x components
constexpr int32_t kExerciseMaxComponents = 16;

// Frees what Predecode allocated in info and clears it.
void FreeImageInfo(vexaJ2kImageInfo_t& info);

// The statuses of the Transform calls (empty when the stream was not decoded at all).
std::vector<vexaStatus_t> ExerciseDecode(const uint8_t* data, size_t size,
                                         uint64_t maxSamples = kExerciseMaxSamples);

}  // namespace dectest
