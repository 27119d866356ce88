// The runs that main dispatches to. Each takes its own copy of the options and returns the status
// that main turns into a message and an exit status.
#pragma once
#include "core/vexaStatus.h"
#include "demo/J2kDecoderOptions.h"
#include "demo/J2kEncoderOptions.h"

vexaStatus_t RunJ2kEncoder(J2kEncoderOptions options);       // -thread 1
vexaStatus_t RunJ2kEncoderAsync(J2kEncoderOptions options);  // -thread 2 and more
vexaStatus_t RunJ2kDecoder(J2kDecoderOptions options);       // -thread 1
vexaStatus_t RunJ2kDecoderAsync(J2kDecoderOptions options);  // -thread 2 and more
