// The values of the decoder object behind a handle that the program reads: how much device
// memory it allocated and the states of its batch slots (0 is free).
#pragma once
#include <cstdint>

#include "decoder_j2k/vexaDecoderJ2k.h"

// Bytes of the decoder's device arena; 0 for a null handle.
uint64_t GetDecoderAllocatedGpuMemory(vexaDecoderJ2kHandle_t decoder);

// Number of batch slots; 0 for a null handle.
uint32_t GetDecoderSlotCount(vexaDecoderJ2kHandle_t decoder);

// State of slot i (0 free, any other value busy); 0 for a null handle or i out of range.
int32_t GetDecoderSlotState(vexaDecoderJ2kHandle_t decoder, uint32_t i);

// Slots in state 0.
uint32_t GetDecoderFreeSlotCount(vexaDecoderJ2kHandle_t decoder);
