/*
 * Maps a coding style's transform number to a new filter descriptor; the numbering is the reverse
 * of GetFilterKind, where 0 is CDF 5/3.
 */
#include "decoder_j2k/ASynthesisFilter.h"

#include "decoder_j2k/JP2Exception.h"
#include "decoder_j2k/SynthesisFilterCDF53.h"
#include "decoder_j2k/SynthesisFilterCDF97.h"

std::shared_ptr<ASynthesisFilter> CreateSynthesisFilter(int32_t transform) {
  switch (transform) {
    case 0: return std::make_shared<SynthesisFilterCDF97>();
    case 1: return std::make_shared<SynthesisFilterCDF53>();
    default: throw JP2Exception("Invalid wavelet type");
  }
}
