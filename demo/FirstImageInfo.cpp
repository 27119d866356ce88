/*
 * Finds the run's first input, loads its codestream into host memory and predecodes it, stopping
 * at the first failing status. The loaded bytes are released on return.
 */
#include "demo/FirstImageInfo.h"

#include "decoder_j2k/vexaDecoderJ2k.h"
#include "demo/BytestreamLoading.h"

vexaStatus_t ReadFirstJ2kImageInfo(const std::string& pathOrMask, bool folderMode, vexaJ2kImageInfo_t& info) {
  std::string path;
  if (vexaStatus_t s = FirstInputPath(pathOrMask, folderMode, path); s != VEXA_OK) return s;
  Bytestream<MallocAllocator> stream;
  if (vexaStatus_t s = LoadBytestream(path, stream); s != VEXA_OK) return s;
  return vexaDecoderJ2kPredecode(&info, stream.data.get(), stream.size);
}
