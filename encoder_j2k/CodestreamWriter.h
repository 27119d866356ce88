// Codestream writer (ITU-T T.800 Annex A): main header with TLM, one tile-part per tile
// holding its packets, EOC; and the output step that hands the result to the caller as a
// bare codestream or a JP2 file.
//
// Fixed coding choices: one quality layer, LRCP, one precinct per resolution, EPH markers,
// no SOP, code-block style 0, one COD and one QCD for all components.
#pragma once

#include <stdint.h>

#include "encoder_j2k/vexaEncoderJ2kRecords.h"

class CodestreamBuffer;
class TraceContext;
struct TileGrid;

// Largest comment a COM segment carries (Lcom is 16 bits and counts 4 bytes of its own).
constexpr uint32_t kMaxCommentLength = 65531;

// Throws VEXA_INVALID_VALUE for a comment longer than kMaxCommentLength or one with a
// length but no text; null or empty comments pass (they give no COM marker).
void ValidateEncoderComment(const vexaEncoderJ2kComment_t* comment);

// Buffer layout: buffers[0] takes the main header and the TLM markers; buffers[1 ..] the
// tile data, one buffer per packet (tile t, resolution r, component c at tile-data buffer
// t x P + r x C + c, P = (L + 1) x C) when there are at least T x P of them, else all of it
// in buffers[1]. EOC goes into the last buffer. The buffers are expected empty.
//
// Writes the whole codestream of the grid's tiles. The tiles' Codeblock records, zero
// bit-plane counts and gathered bytes must be on the host. Returns 0. Throws
// VEXA_INVALID_VALUE for a comment ValidateEncoderComment refuses (before anything is
// written), VEXA_INTERNAL_ERROR for fewer than 2 buffers, VEXA_INSUFFICIENT_HOST_MEMORY
// when a buffer cannot grow.
//
// extraGuardBits (0..5) raises the QCD's guard bits above 2 when the zero bit-plane scan
// found code-blocks with more bit-planes than their band's Mb and raised every Mb by that
// much (Tier1ImageStatus::extraGuardBits); decoders derive Mb from the guard bits, so the
// zero bit-plane counts only agree with the header this way.
int32_t Tier2Encode(CodestreamBuffer* buffers, int32_t bufferCount, const TileGrid& grid, int32_t levels,
                    uint8_t lossless, float quality, int32_t tier2Threads, int32_t bitDepth,
                    const vexaEncoderJ2kComment_t* comment, TraceContext* trace = nullptr,
                    int32_t extraGuardBits = 0);

// SOC, SIZ, COD, QCD and (for a non-empty comment) COM.
void WriteMainHeader(CodestreamBuffer& buffer, const TileGrid& grid, int32_t levels, uint8_t lossless,
                     float quality, int32_t bitDepth, const vexaEncoderJ2kComment_t* comment,
                     int32_t extraGuardBits = 0);

// SOT, SOD and the packets of tile t into the tile-data buffers; returns the tile-part
// length Psot. Resolutions that are empty on the tile-component grid (T.800 B.5) have no
// precinct and so get no packet.
uint32_t WriteTilePart(CodestreamBuffer* tileBuffers, int32_t tileDataBufferCount, const TileGrid& grid,
                       int32_t tile, int32_t levels, int32_t tier2Threads, TraceContext* trace = nullptr);

// True when resolution r of component c of the tile has at least one sample.
bool IsResolutionPresent(const TileGrid& grid, int32_t tile, int32_t component, int32_t levels,
                         int32_t resolution);

// Bare codestream: copies the buffers in order while they fit; the overflow flag tells
// whether everything was copied, size how much was.
void WriteCodestream(const CodestreamBuffer* buffers, int32_t bufferCount, vexaEncoderJ2kOutput_t* output);

// The encoder's output step: a JP2 file when writeHeader is set, else the bare codestream;
// then every buffer is reset (the codestream is gone afterwards, fitting or not).
void WriteEncoderOutput(CodestreamBuffer* buffers, int32_t bufferCount, const TileGrid& grid, int32_t bitDepth,
                        uint8_t writeHeader, vexaEncoderJ2kOutput_t* output);
