// Predecode: the image information of one stream from its boxes and main header, without a
// decoder.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/TraceContext.h"
#include "core/vexaException.h"
#include "decoder_j2k/BinaryReader.h"
#include "decoder_j2k/CodestreamInfo.h"
#include "decoder_j2k/DecoderJ2k.h"
#include "decoder_j2k/DecoderJ2kParameters.h"
#include "decoder_j2k/FormatJP2/FileFormatJP2_Reader.h"
#include "decoder_j2k/HeaderDecoder.h"
#include "decoder_j2k/JP2Exception.h"
#include "decoder_j2k/UnmanagedMemoryStream.h"

namespace {

// Picks the narrowest listed format that holds the depth. Colour goes from 8 straight to 12 and 16
// bits, so 9-bit samples give VEXA_I10 for one component but VEXA_RGB12 for two or more. Depths
// above 16 give VEXA_I8 whatever the component count.
int32_t SurfaceFormatFor(int32_t depth, int32_t components) {
  const bool grey = components <= 1;
  if (depth <= 8) return grey ? VEXA_I8 : VEXA_RGB8;
  if (depth <= 10) return grey ? VEXA_I10 : VEXA_RGB12;
  if (depth <= 12) return grey ? VEXA_I12 : VEXA_RGB12;
  if (depth <= 14) return grey ? VEXA_I14 : VEXA_RGB16;
  if (depth <= 16) return grey ? VEXA_I16 : VEXA_RGB16;
  return VEXA_I8;
}

// An empty source gives null instead of a zero-length array. The bytes are copied raw, so T must
// be trivially copyable, and the result is released with delete[].
template <class T>
T* CopyArray(const T* data, size_t n) {
  if (n == 0) return nullptr;
  T* out = new T[n];
  std::memcpy(out, data, n * sizeof(T));
  return out;
}

char* CopyText(const std::string& s, bool terminate) {
  if (s.empty()) return nullptr;
  // The trailing parentheses zero the array, so with terminate set the extra last byte is already
  // the terminator.
  char* out = new char[s.size() + (terminate ? 1 : 0)]();
  std::memcpy(out, s.data(), s.size());
  return out;
}

// Frees what Fill allocated (the caller never sees a half-filled record).
void FreeImageInfo(vexaJ2kImageInfo_t& info) noexcept {
  delete[] info.components;
  delete[] info.standardFeatures;
  delete[] info.standardFeatureMasks;
  delete[] info.vendorFeatures;
  delete[] info.vendorFeatureMasks;
  // Cleanup can meet a record that Fill left at any point, so counts are trusted only together
  // with a non-null array; delete[] ignores null members.
  for (uint32_t i = 0; info.asocBoxes && i < info.asocBoxCount; ++i) {
    vexaJ2kAsocBox_t& b = info.asocBoxes[i];
    // Only the pointer array is freed: the children are elements of asocBoxes itself, released
    // once below.
    delete[] b.children;
    for (uint32_t k = 0; b.labels && k < b.labelCount; ++k) delete[] b.labels[k];
    delete[] b.labels;
    delete[] b.labelLengths;
    for (uint32_t k = 0; b.xml && k < b.xmlCount; ++k) delete[] b.xml[k];
    delete[] b.xml;
    delete[] b.xmlLengths;
  }
  delete[] info.asocBoxes;
  for (uint32_t i = 0; info.uuidBoxes && i < info.uuidBoxCount; ++i) delete[] info.uuidBoxes[i].data;
  delete[] info.uuidBoxes;
  delete[] info.uuidList;
  delete[] info.url;
  delete[] info.comment;
  info = vexaJ2kImageInfo_t{};
}

void TextList(const std::vector<std::string>& texts, uint32_t& count, uint32_t*& lengths, char**& copies) {
  // The count is set before the arrays exist, which is why FreeImageInfo also tests the array
  // pointer.
  count = static_cast<uint32_t>(texts.size());
  if (texts.empty()) return;
  lengths = new uint32_t[texts.size()];
  // Zeroed so that, if a later allocation throws, the entries not yet copied are null and can be
  // deleted.
  copies = new char*[texts.size()]();
  for (size_t k = 0; k < texts.size(); ++k) {
    // Lengths here include the terminator, so "abc" is stored as 4.
    lengths[k] = static_cast<uint32_t>(texts[k].size() + 1);
    copies[k] = new char[texts[k].size() + 1]();
    std::memcpy(copies[k], texts[k].data(), texts[k].size());
  }
}

// Each array is attached to info as soon as it is allocated, so when a later step throws,
// Predecode can release what exists through FreeImageInfo.
void Fill(vexaJ2kImageInfo_t& info, const CodestreamInfo& ci, const JP2FileInfo& jp2, const std::string& comment,
          uint64_t size) {
  // Values above 6 are all reported as 7.
  info.capabilities = ci.capabilities <= 6 ? static_cast<int32_t>(ci.capabilities) : 7;
  info.componentCount = ci.componentCount;
  int32_t depth = 0;
  // The deepest component decides the surface format; with components of 8 and 12 bits the depth
  // is 12.
  for (const auto& c : ci.components) depth = std::max(depth, c->bitDepth);
  info.surfaceFormat = SurfaceFormatFor(depth, std::min(ci.componentCount, 3));
  info.width = static_cast<uint32_t>(ci.width);
  info.height = static_cast<uint32_t>(ci.height);
  info.tileWidth = static_cast<uint32_t>(ci.tileWidth);
  info.tileHeight = static_cast<uint32_t>(ci.tileHeight);
  info.codeblockWidth = ci.codeblockSize.size() > 0 ? static_cast<uint32_t>(ci.codeblockSize[0]) : 0;
  info.codeblockHeight = ci.codeblockSize.size() > 1 ? static_cast<uint32_t>(ci.codeblockSize[1]) : 0;
  // Five decomposition levels give six resolutions, the undecomposed low band being one of them.
  info.resolutionLevels = static_cast<uint32_t>(ci.levels + 1);
  info.streamSize = size;
  info.subsamplingUsed = ci.subsampled;
  if (ci.componentCount > 0) {
    info.components = new vexaJ2kComponentInfo_t[static_cast<size_t>(ci.componentCount)];
    for (int32_t c = 0; c < ci.componentCount; ++c) {
      info.components[c] = {ci.components[c]->bitDepth, ci.components[c]->subsamplingX, ci.components[c]->subsamplingY};
    }
  }
  info.hasPalette = jp2.hasPalette;
  info.hasReaderRequirements = jp2.hasReaderRequirements;
  if (jp2.hasReaderRequirements) {
    info.maskLength = jp2.maskLength;
    info.fullyUnderstandMask = jp2.fullyUnderstandMask;
    info.displayMask = jp2.displayMask;
    info.standardFeatureCount = static_cast<uint32_t>(jp2.standardFeatures.size());
    info.standardFeatures = CopyArray(jp2.standardFeatures.data(), jp2.standardFeatures.size());
    info.standardFeatureMasks = CopyArray(jp2.standardFeatureMasks.data(), jp2.standardFeatureMasks.size());
    info.vendorFeatureCount = static_cast<uint32_t>(jp2.vendorFeatures.size());
    if (!jp2.vendorFeatures.empty()) {
      info.vendorFeatures = new uint8_t[jp2.vendorFeatures.size()][16];
      for (size_t k = 0; k < jp2.vendorFeatures.size(); ++k) std::memcpy(info.vendorFeatures[k], jp2.vendorFeatures[k].data(), 16);
    }
    info.vendorFeatureMasks = CopyArray(jp2.vendorFeatureMasks.data(), jp2.vendorFeatureMasks.size());
  }
  if (jp2.hasAssociation && !jp2.associations.empty()) {
    const size_t n = jp2.associations.size();
    // The whole array is allocated before the loop, so a child pointer may refer to a box that is
    // filled in later, and no address changes afterwards.
    info.asocBoxes = new vexaJ2kAsocBox_t[n]();
    info.asocBoxCount = static_cast<uint32_t>(n);
    for (size_t i = 0; i < n; ++i) {
      const JP2AsocBox& src = jp2.associations[i];
      vexaJ2kAsocBox_t& dst = info.asocBoxes[i];
      dst.isChild = src.isChild;
      if (!src.children.empty()) {
        dst.children = new vexaJ2kAsocBox_t*[src.children.size()]();
        for (int32_t child : src.children) {
          // Indices outside the list are dropped: children 1 and 7 among 3 boxes give childCount
          // 1. The array has room for both, so childCount, not the source length, marks its valid
          // part.
          if (child >= 0 && static_cast<size_t>(child) < n) dst.children[dst.childCount++] = &info.asocBoxes[child];
        }
      }
      TextList(src.labels, dst.labelCount, dst.labelLengths, dst.labels);
      TextList(src.xml, dst.xmlCount, dst.xmlLengths, dst.xml);
    }
  }
  if (jp2.hasUuid && !jp2.uuids.empty()) {
    // Zeroed entries keep data null until copied, so cleanup can walk the full count even if a
    // copy fails halfway.
    info.uuidBoxes = new vexaJ2kUuidBox_t[jp2.uuids.size()]();
    info.uuidBoxCount = static_cast<uint32_t>(jp2.uuids.size());
    for (size_t i = 0; i < jp2.uuids.size(); ++i) {
      std::memcpy(info.uuidBoxes[i].uuid, jp2.uuids[i].uuid.data(), 16);
      info.uuidBoxes[i].dataLength = static_cast<uint32_t>(jp2.uuids[i].data.size());
      info.uuidBoxes[i].data = CopyArray(jp2.uuids[i].data.data(), jp2.uuids[i].data.size());
    }
  }
  info.hasUuidInfo = jp2.hasUuidInfo;
  if (jp2.hasUuidInfo) {
    info.uuidListCount = static_cast<uint32_t>(jp2.uuidList.size());
    if (!jp2.uuidList.empty()) {
      info.uuidList = new uint8_t[jp2.uuidList.size()][16];
      for (size_t k = 0; k < jp2.uuidList.size(); ++k) std::memcpy(info.uuidList[k], jp2.uuidList[k].data(), 16);
    }
    info.urlVersion = jp2.urlVersion;
    info.urlFlags = jp2.urlFlags;
    info.urlLength = static_cast<uint32_t>(jp2.url.size());
    // Copied without a terminator, so readers must rely on urlLength.
    info.url = CopyText(jp2.url, false);
  }
  // The length leaves out the terminator that the copy carries: "abc" reports 3 but occupies 4
  // bytes. An empty comment gives length 0 and null.
  info.commentLength = static_cast<uint32_t>(comment.size());
  info.comment = CopyText(comment, true);
}

}  // namespace

// Everything is built in a local record and handed over only at the end, so when this throws the
// caller's info is unchanged and owns nothing new.
void Decoder_J2K::Predecode(vexaJ2kImageInfo_t& info, const uint8_t* data, uint64_t size) {
  ScopedTraceContext trace(GetDecoderTraceContext());
  if (!data && size != 0) throw vexaException(VEXA_INVALID_VALUE, "Decoder_J2K", __LINE__);
  // The stream takes a signed length, so a larger size would turn negative in the cast below.
  if (size > static_cast<uint64_t>(INT64_MAX)) throw vexaException(VEXA_INVALID_VALUE, "Decoder_J2K", __LINE__);
  DecoderJ2kParameters parameters;
  UnmanagedMemoryStream stream(data, static_cast<int64_t>(size));
  BinaryReader reader(&stream);
  // Declared outside the try block so that the handlers can free what Fill has attached.
  vexaJ2kImageInfo_t out{};
  try {
    FileFormatJP2_Reader jp2Reader(reader, parameters);
    // The boxes are read first because the header decoder takes their result along with the same
    // reader.
    std::unique_ptr<JP2FileInfo> jp2 = jp2Reader.Read();
    HeaderDecoder header(*jp2, reader, parameters);
    Fill(out, *header.GetCodestreamInfo(), *jp2, header.comment, size);
  } catch (const JP2Exception&) {
    FreeImageInfo(out);
    trace->WriteMessage("Unable to decode codestream header. See the message below:");
    throw vexaException(VEXA_INVALID_FORMAT, "Decoder_J2K", 1903);
  } catch (const char*) {
    // The streams' own refusals (a read past the end of the bytes).
    FreeImageInfo(out);
    trace->WriteMessage("Unable to decode codestream header. Unknown error.");
    throw vexaException(VEXA_INVALID_FORMAT, "Decoder_J2K", __LINE__);
  } catch (const std::bad_alloc&) {
    // Running out of host memory gets its own status, so the caller can tell it from a malformed
    // stream.
    FreeImageInfo(out);
    throw vexaException(VEXA_INSUFFICIENT_HOST_MEMORY, "Decoder_J2K", __LINE__);
  } catch (...) {
    FreeImageInfo(out);
    trace->WriteMessage("Unable to decode codestream header. Unknown error.");
    // Other exceptions keep their type and are passed on once the partial record is freed.
    throw;
  }
  // A plain member copy: the arrays now belong to the caller's record, and out does not free them
  // on return.
  info = out;
}
