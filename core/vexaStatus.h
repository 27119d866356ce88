// Status codes returned by every entry point of the SDK's handle interfaces.
// A 32-bit signed enumeration: every int32 value is representable (unknown ones trace as "other").
// The values are fixed and explicit (they do not follow from counting).
#pragma once

#include <cstdint>

typedef enum vexaStatus_t : int32_t {
  VEXA_OK = 0,
  VEXA_INVALID_DEVICE = 2,
  VEXA_INCOMPATIBLE_DEVICE = 3,
  VEXA_INSUFFICIENT_DEVICE_MEMORY = 4,
  VEXA_INSUFFICIENT_HOST_MEMORY = 5,
  VEXA_INVALID_HANDLE = 6,
  VEXA_INVALID_VALUE = 7,
  VEXA_UNAPPLICABLE_OPERATION = 8,
  VEXA_INVALID_SIZE = 9,
  VEXA_UNALIGNED_DATA = 10,
  VEXA_INVALID_TABLE = 11,
  VEXA_BITSTREAM_CORRUPT = 12,
  VEXA_EXECUTION_FAILURE = 13,
  VEXA_INTERNAL_ERROR = 14,
  VEXA_UNSUPPORTED_SURFACE = 15,
  VEXA_IO_ERROR = 16,
  VEXA_INVALID_FORMAT = 17,
  VEXA_UNSUPPORTED_FORMAT = 18,
  VEXA_END_OF_STREAM = 19,
  VEXA_CHILD_PROCESS_ERROR = 20,
  VEXA_TIMEOUT = 21,
  VEXA_OPEN_FILE_ERROR = 22,
  VEXA_UNRECOGNIZED_ERROR = 23,
  VEXA_INSUFFICIENT_DRIVER_VERSION = 24
} vexaStatus_t;
