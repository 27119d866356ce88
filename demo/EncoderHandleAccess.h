// The values of the encoder object behind a handle that the program reads: whether its memory is
// ready, how much device memory it allocated, how long a codestream it can write and how many
// of its batch slots hold an image.
#pragma once
#include <cstdint>

#include "encoder_j2k/vexaEncoderJ2k.h"

// Bytes of the encoder's device allocation; 0 for a null handle.
uint64_t GetEncoderAllocatedGpuMemory(vexaEncoderJ2kHandle_t encoder);

// Bytes that hold any codestream the encoder can write with a comment of commentBytes; 0 for a
// null handle.
uint64_t GetEncoderMaxOutputSize(vexaEncoderJ2kHandle_t encoder, uint64_t commentBytes);

// False for a null handle or an encoder whose memory space is not ready.
bool IsEncoderMemoryReady(vexaEncoderJ2kHandle_t encoder);

// Batch slots holding a queued or not yet collected image; 0 for a null handle.
int32_t GetEncoderBusySlots(vexaEncoderJ2kHandle_t encoder);
