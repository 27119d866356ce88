// Image files the program reads and writes: PNM (PGM, PPM and their little-endian 16-bit forms
// P15/P16), BMP (8-bit grey palette, 24-bit) and TIFF (read through libtiff, written by us).
//
// Loaded images are interleaved, top row first, with pitch = round-up(width x channels x bytes per
// sample, 4); samples above 8 bits are 16-bit values in host order. Loaders take their buffer from
// the caller's allocator and hand it over only on success. Every header value is checked against
// the bytes the file holds before anything is allocated.
#pragma once
#include <cstdint>
#include <string>

#include "demo/BaseAllocator.h"

// PNM. ProbePnm: 0, or -1 ("Failed to open: " + path, or "Not supported format").
int ProbePnm(const std::string& path, uint32_t& width, uint32_t& height, uint32_t& channels, uint32_t& bits);
// 1 on success, 0 on failure (with a message on the standard output). A malformed plain-text
// sample throws std::invalid_argument("invalid stoi argument") or
// std::out_of_range("stoi argument out of range").
int LoadPnm(const std::string& path, uint8_t*& buffer, BaseAllocator& allocator, uint32_t& width, uint32_t& pitch,
            uint32_t& height, uint32_t& bits, uint32_t& channels);
// True when everything was written (channels 1 or 3; bits 1..16).
bool SavePnm(const std::string& path, const uint8_t* data, uint32_t width, uint32_t pitch, uint32_t height,
             uint32_t bits, uint32_t channels);

// BMP. ProbeBmp: always 0 (outputs 0 when the headers cannot be read); bitsPerPlane is 0 when
// biPlanes is 0.
int ProbeBmp(const std::string& path, int32_t& width, int32_t& height, uint32_t& planes, uint32_t& bitsPerPlane);
// 0 success, 2 invalid file, 3 unsupported variant. Colour samples stay in blue, green, red order.
int LoadBmp(uint8_t*& buffer, BaseAllocator& allocator, uint32_t& height, uint32_t& width, uint32_t& pitch,
            uint32_t& channels, const std::string& path);
// False on success, true on failure (8-bit samples; colour data already in blue, green, red order).
bool SaveBmp(const std::string& path, const uint8_t* data, uint32_t channels, uint32_t height, uint32_t width,
             uint32_t pitch);

// TIFF. ProbeTiff leaves its outputs untouched when the file does not open.
void ProbeTiff(const std::string& path, uint32_t& width, uint32_t& height, uint32_t& samplesPerPixel,
               uint32_t& bitsPerSample);
// True on success; 8 or 16 bits, 1 or 3 interleaved samples, strips or tiles.
bool LoadTiff(const std::string& path, uint8_t*& buffer, BaseAllocator& allocator, uint32_t& width, uint32_t& pitch,
              uint32_t& height, uint32_t& bitsPerSample, uint32_t& samplesPerPixel);
// 1 on success, 0 on failure. Little-endian, one uncompressed strip.
int SaveTiff(const std::string& path, const uint8_t* data, uint32_t width, uint32_t pitch, uint32_t height,
             uint32_t bytesPerSample, uint32_t channels);

// Row size of a loaded image: width x channels x bytes per sample rounded up to 4, or 0 when it
// does not fit 32 bits.
uint32_t ImageRowPitch(uint64_t width, uint64_t channels, uint64_t bytesPerSample);
