/*
 * Dumps a parameter record to the trace as a heading followed by one labelled line per traced
 * field, in the order of the calls. Both functions only read the record and differ just in the
 * fields they list. A null record yields a single line and an early return, so nothing below
 * dereferences it.
 */
#include "encoder_j2k/EncoderParametersTrace.h"

#include "core/TraceContext.h"

void TraceEncoderStaticParameters(TraceContext& trace, const vexaEncoderJ2kStaticParameters_t* p) {
  if (!p) {
    trace.WriteMessage("\tvexaEncoderJ2kStaticParameters_t: NULL");
    return;
  }
  trace.WriteMessage("\tvexaEncoderJ2kStaticParameters_t:");
  // Flags are reduced to true or false here, so a stored 2 traces the same as 1; integer and float
  // fields are passed on as stored.
  trace.WriteBool("\tLossless mode", p->lossless != 0);
  trace.WriteBool("\tPCRD enabled", p->pcrdEnabled != 0);
  trace.WriteInt("\tDWT levels", p->levels);
  trace.WriteInt("\tCode-block width", p->codeblockWidth);
  trace.WriteInt("\tCode-block height", p->codeblockHeight);
  trace.WriteFloat("\tMax Quality", p->maxQuality);
  trace.WriteFloat("\tCompression ratio", p->compressionRatio);
  trace.WriteBool("\tInfo", p->info != 0);
  trace.WriteInt("\tTier 2 threads", p->tier2Threads);
  trace.WriteBool("\tnoMCT", p->noMCT != 0);
  trace.WriteInt("\ttileWidth", p->tileWidth);
  trace.WriteInt("\ttileHeight", p->tileHeight);
  trace.WriteBool("\tyuvSubsampledFormat", p->yuvSubsampledFormat != 0);
  trace.WriteInt("\tss1_x", p->ss1_x);
  trace.WriteInt("\tss1_y", p->ss1_y);
  trace.WriteInt("\tss2_x", p->ss2_x);
  trace.WriteInt("\tss2_y", p->ss2_y);
  trace.WriteInt("\tss3_x", p->ss3_x);
  trace.WriteInt("\tss3_y", p->ss3_y);
  trace.WriteInt("\toverwriteSurfaceBitDepth", p->overwriteSurfaceBitDepth);
  trace.WriteInt("\toutputBitDepth", p->outputBitDepth);
}

void TraceEncoderDynamicParameters(TraceContext& trace, const vexaEncoderJ2kDynamicParameters_t* p) {
  if (!p) {
    trace.WriteMessage("\tvexaEncoderJ2kDynamicParameters_t: NULL");
    return;
  }
  trace.WriteMessage("\tvexaEncoderJ2kDynamicParameters_t:");
  trace.WriteBool("\tWrite header", p->writeHeader != 0);
  trace.WriteFloat("\tQuality coefficient", p->quality);
  trace.WriteInt("\tTarget stream size", p->targetStreamSize);
}
