// Batch decoding of untiled images.
#include "core/vexaException.h"
#include "decoder_j2k/DecoderJ2k.h"

void Decoder_J2K::AddImageToBatch(const vexaDecoderJ2kDynamicParameters_t*, const uint8_t*, uint64_t) {
  traceContext_.WriteMessage("Error: batch decoding is not available yet");
  throw vexaException(VEXA_UNAPPLICABLE_OPERATION, "Decoder_J2K", __LINE__);
}

void Decoder_J2K::TransformBatch(vexaDecoderJ2kReport_t*) {
  traceContext_.WriteMessage("Error: batch decoding is not available yet");
  throw vexaException(VEXA_UNAPPLICABLE_OPERATION, "Decoder_J2K", __LINE__);
}

void Decoder_J2K::GetNextDecodedImage(vexaDecoderJ2kReport_t*, int32_t*) {
  traceContext_.WriteMessage("Error: batch decoding is not available yet");
  throw vexaException(VEXA_UNAPPLICABLE_OPERATION, "Decoder_J2K", __LINE__);
}
