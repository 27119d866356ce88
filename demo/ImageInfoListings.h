// What -printboxes, -printgml and -outputgml show of the first input's image information, and
// the release of the arrays Predecode handed out with it.
#pragma once
#include <string>

#include "decoder_j2k/vexaDecoderJ2kRecords.h"

// The reader-requirements, association, UUID and UUID-info boxes, on the standard output.
void PrintImageInfoBoxes(const vexaJ2kImageInfo_t& info);

// One association box at `depth` tabs: its counts, labels and XML texts (texts above 12
// characters cut to 12 and "..."), then its children one tab deeper.
void PrintAsocTree(const vexaJ2kAsocBox_t& box, int depth);

// The first XML text of the GML root box (the first association box whose first label begins
// with "gml.root-instance") and a newline; nothing without one.
void PrintGml(const vexaJ2kImageInfo_t& info);

// That text written to the file (created or truncated). No box: no file. False when the file
// cannot be written.
bool WriteGmlFile(const std::string& path, const vexaJ2kImageInfo_t& info);

// Releases every array and text of the record and zeroes it.
void FreeImageInfo(vexaJ2kImageInfo_t& info);
