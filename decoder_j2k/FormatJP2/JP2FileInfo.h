// Everything the JP2 box reader found in one input: file kind, codestream location, image
// header, component depths, colour specification box, palette, component mapping, channel
// definitions, resolution, reader requirements, association boxes, UUID boxes and UUID info.
// Arrays are vectors owned by the record, so re-reading a box replaces its values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct CodestreamLocation {
  int64_t offset = 0;  // first byte of the codestream in the stream
  int64_t length = 0;
};

struct JP2AsocBox {
  uint8_t isChild = 0;
  std::vector<int32_t> children;  // indices of nested records in the same list
  std::vector<std::string> labels;
  std::vector<std::string> xml;
};

using JP2Uuid = std::array<uint8_t, 16>;

struct JP2UuidBox {
  JP2Uuid uuid{};
  std::vector<uint8_t> data;
};

struct JP2FileInfo {
  uint8_t headerRecognised = 0;
  uint8_t isRawCodestream = 0;
  uint8_t isElementaryStream = 0;
  uint8_t isJpx = 0;
  uint32_t minorVersion = 0;
  std::vector<CodestreamLocation> codestreams;  // at most one entry

  uint32_t width = 0, height = 0;
  uint32_t componentCount = 0;
  uint32_t bitsPerComponent = 0;  // BPC as stored: depth - 1 in bits 0-6, sign in bit 7; 255 varies
  uint32_t compressionType = 0;
  uint8_t unknownColourspace = 1;
  uint8_t intellectualProperty = 0;
  std::vector<uint8_t> componentBits;  // bpcc, componentCount bytes as stored

  uint8_t hasColourSpec = 0;
  int32_t colourMethod = -1;
  int32_t enumeratedColourspace = -1;  // 16 sRGB, 17 greyscale, 18 sYCC

  uint8_t hasPalette = 0;
  uint32_t paletteEntries = 0;
  uint32_t paletteColumns = 0;
  std::vector<uint8_t> paletteColumnDepths;  // B[i] as stored
  std::vector<int32_t> paletteValues;        // entry j column k at j * paletteColumns + k

  uint8_t hasComponentMapping = 0;
  uint32_t mappingCount = 0;
  std::vector<uint32_t> mappingComponent, mappingType, mappingColumn;

  uint8_t hasChannelDefinition = 0;
  uint32_t channelCount = 0;
  std::vector<uint32_t> channelIndex, channelType, channelAssociation;

  uint8_t hasResolution = 0;
  uint32_t VRcN = 0, VRcD = 0, HRcN = 0, HRcD = 0;
  int32_t VRcE = 0, HRcE = 0;
  uint32_t VRdN = 0, VRdD = 0, HRdN = 0, HRdD = 0;
  int32_t VRdE = 0, HRdE = 0;

  uint8_t hasReaderRequirements = 0;
  uint32_t maskLength = 0;
  uint64_t fullyUnderstandMask = 0, displayMask = 0;
  std::vector<uint16_t> standardFeatures;
  std::vector<uint64_t> standardFeatureMasks;
  std::vector<JP2Uuid> vendorFeatures;
  std::vector<uint64_t> vendorFeatureMasks;

  uint8_t hasAssociation = 0;
  std::vector<JP2AsocBox> associations;  // nested records before their parent
  uint8_t hasIntellectualPropertyBox = 0;
  uint8_t hasXml = 0;
  uint8_t hasUuid = 0;
  std::vector<JP2UuidBox> uuids;
  uint8_t hasUuidInfo = 0;
  std::vector<JP2Uuid> uuidList;
  uint8_t urlVersion = 0;
  uint32_t urlFlags = 0;
  std::string url;
};
