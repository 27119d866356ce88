// The part of the decoding run after loading: options from the first image, box listings, and
// single or batch decoding of every input.
#pragma once
#include <vector>

#include "decoder_j2k/vexaDecoderJ2kRecords.h"
#include "demo/BytestreamLoading.h"
#include "demo/J2kDecoderOptions.h"

// `info` is the first input's image information (kept until the decoder is gone). Every image is
// written as it is decoded; the result is the first failing call's status, else the status of
// the first image that could not be decoded, else of the first failed write.
vexaStatus_t DecodeInputs(J2kDecoderOptions& options, vexaJ2kImageInfo_t& info, std::vector<HostBytestream>& inputs);
