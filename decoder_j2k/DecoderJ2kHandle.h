// The record behind vexaDecoderJ2kHandle_t. Internal: the library's entry points use it, and the
// program reads the decoder's device allocation and slot states through it.
#pragma once
#include <memory>

#include "core/HandleSignature.h"
#include "decoder_j2k/DecoderJ2k.h"
#include "decoder_j2k/vexaDecoderJ2k.h"

struct vexaDecoderJ2kStruct : vexaSignature {
  std::unique_ptr<Decoder_J2K> decoder;
};
