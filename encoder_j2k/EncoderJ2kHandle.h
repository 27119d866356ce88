// The record behind vexaEncoderJ2kHandle_t. Internal: the library's entry points use it, and the
// program reads the encoder's memory-ready flag and device allocation through it.
#pragma once
#include <memory>

#include "core/HandleSignature.h"
#include "encoder_j2k/EncoderJ2k.h"
#include "encoder_j2k/vexaEncoderJ2k.h"

struct vexaEncoderJ2kStruct : vexaSignature {
  std::unique_ptr<Encoder_J2K> encoder;
};
