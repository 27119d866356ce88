/*
 * Translates an SDK status into fixed text through a single switch, and turns a status into a
 * success flag, with that text sent to standard error on failure. The strings are literals, so a
 * caller may keep the pointer for the life of the program and must not free it. No state is kept
 * between calls.
 */
#include "demo/StatusMessages.h"

#include <cstdio>

const char* GetStatusMessage(vexaStatus_t status) {
  // Switching on the integer value lets a status outside the enumerators fall through to the
  // default text.
  switch (static_cast<int>(status)) {
    case VEXA_OK: return "";
    case VEXA_INVALID_DEVICE:
    case VEXA_INCOMPATIBLE_DEVICE: return "Incompatible device or no CUDA-capable devices present\n";
    case VEXA_INSUFFICIENT_DEVICE_MEMORY: return "Image file size exceeds GPU memory limits\n";
    case VEXA_INSUFFICIENT_HOST_MEMORY: return "Image file size exceeds RAM limits\n";
    case VEXA_INVALID_HANDLE: return "Invalid handle\n";
    case VEXA_INVALID_VALUE: return "Invalid API enum value\n";
    case VEXA_UNAPPLICABLE_OPERATION: return "This operation cannot be applied for current type of data\n";
    case VEXA_INVALID_SIZE: return "Invalid image dimensions\n";
    case VEXA_UNALIGNED_DATA: return "Buffer base pointers or pitch not properly aligned\n";
    case VEXA_INVALID_TABLE: return "Invalid quantization / Huffman table\n";
    case VEXA_BITSTREAM_CORRUPT: return "Decoding error\n";
    case VEXA_EXECUTION_FAILURE: return "Device execution failure\n";
    case VEXA_INTERNAL_ERROR: return "Internal error\n";
    case VEXA_IO_ERROR: return "Failed to open/access file\n";
    case VEXA_INVALID_FORMAT: return "Invalid file format\n";
    case VEXA_UNSUPPORTED_FORMAT: return "File format is unsupported by the current version\n";
    case VEXA_END_OF_STREAM: return "End of stream\n";
    case VEXA_CHILD_PROCESS_ERROR: return "Error in child process\n";
    case VEXA_TIMEOUT: return "Free buffer item waiting error\n";
    case VEXA_OPEN_FILE_ERROR: return "Open file error\n";
    case VEXA_UNRECOGNIZED_ERROR: return "Unrecognized error\n";
    default: return "Unknown statement\n";  // VEXA_UNSUPPORTED_SURFACE, VEXA_INSUFFICIENT_DRIVER_VERSION, others
  }
}

bool CheckStatus(vexaStatus_t status) {
  if (status == VEXA_OK) return true;
  // The text is passed as an argument, not as the format, and brings its own line feed.
  std::fprintf(stderr, "%s", GetStatusMessage(status));
  return false;
}
