// PGM/PPM: P5/P6 (binary, big-endian above 8 bits), P2 (plain grey), P15/P16 (binary,
// little-endian 16-bit samples).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <vector>

#include "demo/FileUtils.h"
#include "demo/ImageBuffer.h"
#include "demo/ImageFiles.h"

namespace {

// Filled by ReadPnmHeader. The sizes are held in 64 bits so that the products LoadPnm forms from
// them cannot overflow: both sides are capped at 0xFFFFFF.
struct PnmHeader {
  std::string magic;
  uint64_t width = 0, height = 0, maxval = 0;
  uint32_t channels = 0, bits = 0;
};

// Unsupported means the magic was not recognised or nothing follows it; Malformed means a known
// magic with unusable numbers. Callers print a different message for each.
enum class HeaderResult { Ok, Unsupported, Malformed };

uint32_t ChannelsOfMagic(const std::string& magic) {
  if (magic == "P2" || magic == "P5" || magic == "P15") return 1;
  if (magic == "P6" || magic == "P16") return 3;
  return 0;
}

HeaderResult ReadPnmHeader(std::istream& in, PnmHeader& h) {
  in >> h.magic;
  // Takes the single character after the magic, normally the newline, so that the peek below can
  // see a '#'. One comment line is skipped, and only at this place.
  in.get();
  h.channels = ChannelsOfMagic(h.magic);
  if (!in || h.channels == 0) return HeaderResult::Unsupported;
  if (in.peek() == '#') in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  in >> h.width >> h.height >> h.maxval;
  if (!in) return HeaderResult::Malformed;
  // Exactly one separator follows maxval. Skipping whitespace in general would also eat binary
  // samples whose bytes happen to look like spaces or newlines.
  in.get();
  // Zero sizes and maxvals outside 1..65535 describe no image we can hold.
  if (h.width == 0 || h.height == 0 || h.maxval == 0 || h.maxval > 65535 || h.width > 0xFFFFFFu ||
      h.height > 0xFFFFFFu)
    return HeaderResult::Malformed;
  // Bits needed to hold maxval, as floor(log2) + 1: 1 gives 1, 255 gives 7.99 + 1 and so 8, 256
  // gives 9, 65535 gives 16.
  h.bits = static_cast<uint32_t>(std::log(static_cast<double>(h.maxval)) / std::log(2.0) + 1);
  return HeaderResult::Ok;
}

// Swaps in place and is its own inverse, so loading and saving share it. An odd last byte is left
// alone.
void SwapBytes16(uint8_t* p, uint64_t bytes) {
  for (uint64_t i = 0; i + 1 < bytes; i += 2) std::swap(p[i], p[i + 1]);
}

int ToSample(const std::string& token) {
  // The plain-text reader's failure texts, whatever the standard library would say.
  size_t used = 0;
  long value = 0;
  try {
    value = std::stol(token, &used);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("invalid stoi argument");
  } catch (const std::out_of_range&) {
    throw std::out_of_range("stoi argument out of range");
  }
  // Where long is 64 bits, stol accepts values that int cannot hold, so the int range is tested
  // before the cast.
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    throw std::out_of_range("stoi argument out of range");
  return static_cast<int>(value);
}

// Samples above maxval break the file's own rule, and 16-bit ones would not survive coding at
// the bit depth maxval gives (nor plain-text ones outside the sample width): refused, not wrapped.
bool SamplesWithin(const uint8_t* row, uint64_t count, uint64_t maxval) {
  // Samples are compared as host-order values, so big-endian rows must go through SwapBytes16
  // first.
  for (uint64_t i = 0; i < count; ++i) {
    uint16_t s;
    std::memcpy(&s, row + 2 * i, 2);
    if (s > maxval) return false;
  }
  return true;
}

// Returns 0, LoadPnm's failure code, so that the caller can report and leave in one statement.
int SampleOutOfRange(const std::string& path) {
  std::cout << "Sample value outside 0 to maxval: " << path << std::endl;
  return 0;
}

}  // namespace

uint32_t ImageRowPitch(uint64_t width, uint64_t channels, uint64_t bytesPerSample) {
  // A width of 5 with 3 one-byte channels is 15 bytes: (15 + 3) / 4 * 4 gives a pitch of 16.
  uint64_t pitch = (width * channels * bytesPerSample + 3) / 4 * 4;
  return pitch > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(pitch);
}

// Reads the header alone and does not compare it with the file size, so a truncated file can pass
// here and still fail in LoadPnm. The outputs are set only on success.
int ProbePnm(const std::string& path, uint32_t& width, uint32_t& height, uint32_t& channels, uint32_t& bits) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cout << "Failed to open: " << path << std::endl;
    return -1;
  }
  PnmHeader h;
  HeaderResult r = ReadPnmHeader(in, h);
  if (r == HeaderResult::Unsupported) {
    std::cout << "Not supported format" << std::endl;
    return -1;
  }
  if (r == HeaderResult::Malformed) {
    std::cout << "Invalid PNM header: " << path << std::endl;
    return -1;
  }
  width = static_cast<uint32_t>(h.width);
  height = static_cast<uint32_t>(h.height);
  channels = h.channels;
  bits = h.bits;
  return 0;
}

// The outputs are assigned after the last row has been accepted, so a failed load leaves the
// caller's variables as they were. Exceptions from ToSample pass through to the caller.
int LoadPnm(const std::string& path, uint8_t*& buffer, BaseAllocator& allocator, uint32_t& width, uint32_t& pitch,
            uint32_t& height, uint32_t& bits, uint32_t& channels) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cout << "Failed to open: " << path << std::endl;
    return 0;
  }
  PnmHeader h;
  HeaderResult r = ReadPnmHeader(in, h);
  if (r == HeaderResult::Unsupported) {
    std::cout << "Not supported format: " << path << std::endl;
    return 0;
  }
  if (r == HeaderResult::Malformed) {
    std::cout << "Invalid PNM header: " << path << std::endl;
    return 0;
  }
  // Bytes per sample: 8 bits give 15 / 8 = 1, 9 bits give 16 / 8 = 2.
  const uint64_t m = (h.bits + 7) / 8;
  const uint64_t rowBytes = h.width * h.channels * m;
  const uint64_t rowPitch = ImageRowPitch(h.width, h.channels, m);
  const int64_t fileSize = GetFileSize(path);
  // If the file ends right after maxval, the header's last get() fails and tellg() returns -1,
  // which the test below turns into a failure.
  const int64_t headerEnd = static_cast<int64_t>(in.tellg());
  const bool plain = h.magic == "P2";
  // Binary rows must be in the file; plain text needs at least one byte per sample.
  const uint64_t needed = plain ? h.width * h.height * h.channels : rowBytes * h.height;
  if (rowPitch == 0 || fileSize < 0 || headerEnd < 0 || static_cast<uint64_t>(fileSize - headerEnd) < needed) {
    std::cout << "File is too short for its image size: " << path << std::endl;
    return 0;
  }

  ImageBuffer out(allocator, rowPitch * h.height);
  // File rows are rowBytes long and packed, buffer rows are rowPitch long. The reads below never
  // touch the bytes between, so they are cleared here.
  out.ClearPadding(rowBytes, rowPitch, h.height);
  for (uint64_t y = 0; y < h.height; ++y) {
    uint8_t* row = out.get() + y * rowPitch;
    if (plain) {
      std::string token;
      for (uint64_t x = 0; x < h.width * h.channels; ++x) {
        if (!(in >> token)) {
          std::cout << "File is too short for its image size: " << path << std::endl;
          return 0;
        }
        int v = ToSample(token);
        // With v between 0 and maxval, the narrowing casts below lose nothing: one-byte samples
        // occur only when maxval is at most 255.
        if (v < 0 || static_cast<uint64_t>(v) > h.maxval) return SampleOutOfRange(path);
        if (m == 1) {
          row[x] = static_cast<uint8_t>(v);
        } else {
          uint16_t s = static_cast<uint16_t>(v);
          std::memcpy(row + 2 * x, &s, 2);
        }
      }
    } else {
      if (!in.read(reinterpret_cast<char*>(row), static_cast<std::streamsize>(rowBytes))) {
        std::cout << "File is too short for its image size: " << path << std::endl;
        return 0;
      }
      // P15 and P16 already store the low byte first, so only P5 and P6 are swapped. This has to
      // come before the range check.
      if (m == 2 && (h.magic == "P5" || h.magic == "P6")) SwapBytes16(row, rowBytes);
      // With maxval 65535 every 16-bit value is valid, so the scan is skipped.
      if (m == 2 && h.maxval < 65535 && !SamplesWithin(row, rowBytes / 2, h.maxval)) return SampleOutOfRange(path);
    }
  }
  width = static_cast<uint32_t>(h.width);
  height = static_cast<uint32_t>(h.height);
  pitch = static_cast<uint32_t>(rowPitch);
  bits = h.bits;
  channels = h.channels;
  buffer = out.release();
  return 1;
}

// Takes rows in the layout LoadPnm produces, with 16-bit samples in host order, and writes them
// without their padding.
bool SavePnm(const std::string& path, const uint8_t* data, uint32_t width, uint32_t pitch, uint32_t height,
             uint32_t bits, uint32_t channels) {
  if ((channels != 1 && channels != 3) || bits < 1 || bits > 16) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const uint32_t m = (bits + 7) / 8;
  const uint64_t rowBytes = static_cast<uint64_t>(width) * m * channels;
  // For 10 bits maxval is 1023, from which ReadPnmHeader derives 10 bits again. The limit of 16
  // bits keeps maxval within what it accepts.
  bool ok = std::fprintf(f, "%s\n%u\n%u\n%u\n", channels == 1 ? "P5" : "P6", width, height, (1u << bits) - 1) > 0;
  // The caller's data is const, so 16-bit rows are swapped in this one-row copy. 8-bit rows are
  // written directly and leave it empty.
  std::vector<uint8_t> scratch(m == 2 ? rowBytes : 0);
  for (uint32_t y = 0; ok && y < height; ++y) {
    const uint8_t* row = data + static_cast<uint64_t>(y) * pitch;
    if (m == 2) {
      // The file is big-endian.
      std::memcpy(scratch.data(), row, rowBytes);
      SwapBytes16(scratch.data(), rowBytes);
      row = scratch.data();
    }
    ok = std::fwrite(row, 1, rowBytes, f) == rowBytes;
  }
  return CloseWrittenFile(f, ok, path);
}
