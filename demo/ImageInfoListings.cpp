/*
 * Prints the metadata boxes of a JPEG 2000 image as indented text, extracts its GML document and
 * frees the arrays behind the image information. The listing walks reader requirements, then
 * association trees, then UUID boxes, and pointers are tested along with their counts because a
 * count may be set without its array. GML is found by the label of an association box and then
 * either printed or written to a file. FreeImageInfo comes last, since the other functions read
 * the strings and arrays it deletes.
 */
#include "demo/ImageInfoListings.h"

#include <cstdio>
#include <cstring>

#include "demo/FileUtils.h"

namespace {

// Longer XML is cut to this many characters and marked with "...": a text of 12 is shown whole,
// one of 13 is cut.
constexpr size_t kXmlShown = 12;
constexpr char kGmlRoot[] = "gml.root-instance";

void PrintTabs(int n) {
  for (int i = 0; i < n; ++i) std::printf("\t");
}

// Bytes are printed without leading zeros, so 0x0A appears as "A". The array reference keeps the
// length of 16 in the type.
void PrintId(const uint8_t (&id)[16]) {
  for (uint8_t b : id) std::printf("%X ", b);
}

// A child list that loops back would recurse without end: no real tree is deeper than the
// number of boxes.
void PrintAsocLevel(const vexaJ2kAsocBox_t& box, int depth, int maxDepth) {
  PrintTabs(depth);
  std::printf("asoc contains %d labels, %d XML, %d children\n", static_cast<int>(box.labelCount),
              static_cast<int>(box.xmlCount), static_cast<int>(box.childCount));
  for (uint32_t i = 0; i < box.labelCount && box.labels; ++i) {
    PrintTabs(depth + 1);
    std::printf("label: %s\n", box.labels[i] ? box.labels[i] : "");
  }
  for (uint32_t i = 0; i < box.xmlCount && box.xml; ++i) {
    const char* text = box.xml[i] ? box.xml[i] : "";
    PrintTabs(depth + 1);
    if (std::strlen(text) > kXmlShown)
      std::printf("XML: %.*s...\n", static_cast<int>(kXmlShown), text);
    else
      std::printf("XML: %s\n", text);
  }
  // The test follows the box's own output, so a box at maxDepth is still listed, without its
  // children.
  if (depth >= maxDepth) return;
  for (uint32_t i = 0; i < box.childCount && box.children; ++i)
    if (box.children[i]) PrintAsocLevel(*box.children[i], depth + 1, maxDepth);
}

// Returns the first box whose first label starts with kGmlRoot, or null. The comparison leaves out
// the terminator, so longer labels with that prefix match too. The pointer refers into info and is
// valid until FreeImageInfo.
const vexaJ2kAsocBox_t* FindGmlBox(const vexaJ2kImageInfo_t& info) {
  for (uint32_t i = 0; i < info.asocBoxCount && info.asocBoxes; ++i) {
    const vexaJ2kAsocBox_t& box = info.asocBoxes[i];
    if (box.labelCount > 0 && box.labels && box.labels[0] &&
        std::strncmp(box.labels[0], kGmlRoot, sizeof kGmlRoot - 1) == 0)
      return &box;
  }
  return nullptr;
}

// The result may be null even for a box that was found, when it has no XML or its first entry is
// null; both callers handle that.
const char* GmlText(const vexaJ2kAsocBox_t& box) {
  return box.xmlCount > 0 && box.xml ? box.xml[0] : nullptr;
}

void PrintReaderRequirements(const vexaJ2kImageInfo_t& info) {
  std::printf("Contains rreq box with %d standard flags, %d vendor features\n",
              static_cast<int>(info.standardFeatureCount), static_cast<int>(info.vendorFeatureCount));
  // Features and masks are parallel arrays under one count, so both must be present before either
  // is printed.
  if (info.standardFeatureCount > 0 && info.standardFeatures && info.standardFeatureMasks) {
    std::printf("\tstandard flags: ");
    for (uint32_t i = 0; i < info.standardFeatureCount; ++i) std::printf("%d ", info.standardFeatures[i]);
    std::printf("\n\tstandard masks: ");
    for (uint32_t i = 0; i < info.standardFeatureCount; ++i)
      std::printf("%llu ", static_cast<unsigned long long>(info.standardFeatureMasks[i]));
    std::printf("\n");
  }
  if (info.vendorFeatureCount > 0 && info.vendorFeatures && info.vendorFeatureMasks) {
    std::printf("\tvendor features:\n");
    for (uint32_t i = 0; i < info.vendorFeatureCount; ++i) {
      std::printf("\t\t");
      PrintId(info.vendorFeatures[i]);
      std::printf("\n");
    }
    std::printf("\n\tvendor masks: ");
    for (uint32_t i = 0; i < info.vendorFeatureCount; ++i)
      std::printf("%llu ", static_cast<unsigned long long>(info.vendorFeatureMasks[i]));
    std::printf("\n");
  }
  if (info.asocBoxCount > 0) std::printf("\n");
}

void PrintUuidBoxes(const vexaJ2kImageInfo_t& info) {
  // The loop runs over zero boxes when the array is absent, while the summary line still prints
  // the stored count.
  const uint32_t uuids = info.uuidBoxes ? info.uuidBoxCount : 0;
  std::printf("Contains: %d uuid %d uinf boxes\n", static_cast<int>(info.uuidBoxCount), info.hasUuidInfo ? 1 : 0);
  for (uint32_t i = 0; i < uuids; ++i) {
    std::printf("\tUUID %d: ", static_cast<int>(i));
    PrintId(info.uuidBoxes[i].uuid);
    std::printf("\t data (length = %d)\n", static_cast<int>(info.uuidBoxes[i].dataLength));
  }
  if (!info.hasUuidInfo) return;
  if (uuids > 0) std::printf("\n");
  std::printf("\tUUID Info: %d IDs, url version %d, url flags %d\n", static_cast<int>(info.uuidListCount),
              info.urlVersion, static_cast<int>(info.urlFlags));
  // The URL is not terminated: print exactly its length.
  std::printf("\t\turl = %.*s\n", info.url ? static_cast<int>(info.urlLength) : 0, info.url ? info.url : "");
  for (uint32_t i = 0; i < info.uuidListCount && info.uuidList; ++i) {
    std::printf("\tUUID %d: ", static_cast<int>(i));
    PrintId(info.uuidList[i]);
    std::printf("\n");
  }
}

}  // namespace

// A single box gives no total to limit the recursion by, so a fixed 64 levels below the starting
// depth is used.
void PrintAsocTree(const vexaJ2kAsocBox_t& box, int depth) { PrintAsocLevel(box, depth, depth + 64); }

void PrintImageInfoBoxes(const vexaJ2kImageInfo_t& info) {
  if (info.hasReaderRequirements) PrintReaderRequirements(info);
  if (info.asocBoxCount > 0 && info.asocBoxes) {
    std::printf("Contains: %d asoc boxes\n", static_cast<int>(info.asocBoxCount));
    // Roots start at depth 1, so three boxes in one chain reach depth 3 and are all shown. The cap
    // of 1000 bounds the recursion for large counts.
    const int maxDepth = static_cast<int>(info.asocBoxCount < 1000 ? info.asocBoxCount : 1000);
    // The array holds child boxes as well as roots. Children are reached through their parents, so
    // listing them here would print them twice.
    for (uint32_t i = 0; i < info.asocBoxCount; ++i)
      if (!info.asocBoxes[i].isChild) PrintAsocLevel(info.asocBoxes[i], 1, maxDepth);
  }
  if (info.uuidBoxCount > 0 || info.hasUuidInfo) PrintUuidBoxes(info);
}

void PrintGml(const vexaJ2kImageInfo_t& info) {
  const vexaJ2kAsocBox_t* box = FindGmlBox(info);
  if (const char* text = box ? GmlText(*box) : nullptr) std::printf("%s\n", text);
}

// An image without a GML box counts as success and creates no file. A box without text produces an
// empty file.
bool WriteGmlFile(const std::string& path, const vexaJ2kImageInfo_t& info) {
  const vexaJ2kAsocBox_t* box = FindGmlBox(info);
  if (!box) return true;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const char* text = GmlText(*box);
  const size_t n = text ? std::strlen(text) : 0;
  // The length is tested first, so fwrite is not called with a null text.
  const bool ok = n == 0 || std::fwrite(text, 1, n, f) == n;
  return CloseWrittenFile(f, ok, path);
}

// Everything is released with delete[], so the arrays and strings must come from new[]. Strings go
// before the arrays that hold their pointers.
void FreeImageInfo(vexaJ2kImageInfo_t& info) {
  for (uint32_t i = 0; i < info.asocBoxCount && info.asocBoxes; ++i) {
    vexaJ2kAsocBox_t& box = info.asocBoxes[i];
    for (uint32_t k = 0; k < box.labelCount && box.labels; ++k) delete[] box.labels[k];
    for (uint32_t k = 0; k < box.xmlCount && box.xml; ++k) delete[] box.xml[k];
    delete[] box.labels;
    delete[] box.labelLengths;
    delete[] box.xml;
    delete[] box.xmlLengths;
    // Frees the pointer array only; the boxes it points to are not deleted through it.
    delete[] box.children;
  }
  delete[] info.asocBoxes;
  for (uint32_t i = 0; i < info.uuidBoxCount && info.uuidBoxes; ++i) delete[] info.uuidBoxes[i].data;
  delete[] info.uuidBoxes;
  delete[] info.components;
  delete[] info.standardFeatures;
  delete[] info.standardFeatureMasks;
  delete[] info.vendorFeatures;
  delete[] info.vendorFeatureMasks;
  delete[] info.uuidList;
  delete[] info.url;
  delete[] info.comment;
  // Resets counts and pointers, so a second call finds nothing to free.
  info = {};
}
