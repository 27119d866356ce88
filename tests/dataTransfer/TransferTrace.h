// Captures the core trace of the calls made while it lives, normalised for comparison: pointers
// read "0x@" and thread ids "T"; the product's opening block is left out.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/vexaTrace.h"
#include "tests/ScratchFolder.h"

namespace transfer_test {

class TraceCapture {
 public:
  TraceCapture()
      : path_(ScratchPath("transfer_trace.txt")) {
    EXPECT_EQ(vexaTraceCreate(path_.c_str()), VEXA_OK);
  }
  ~TraceCapture() {
    vexaTraceClose();
    std::remove(path_.c_str());
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // Closes the trace and returns what the calls wrote.
  std::string Finish() {
    vexaTraceClose();
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    s = Normalise(s);
    const std::string opening = "Product Name: ";
    if (s.rfind(opening, 0) == 0) s.erase(0, s.find("\n\n") + 2);
    return s;
  }

 private:
  // Pointers ("0x" and 16 upper-case hex digits) become "0x@", thread ids "T".
  static std::string Normalise(const std::string& s) {
    auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    const std::string thread = "thread id: ";
    std::string out;
    for (size_t i = 0; i < s.size();) {
      if (s.compare(i, 2, "0x") == 0 && i + 18 <= s.size()) {
        size_t n = 0;
        while (n < 16 && isHex(s[i + 2 + n])) ++n;
        if (n == 16) {
          out += "0x@";
          i += 18;
          continue;
        }
      }
      if (s.compare(i, thread.size(), thread) == 0) {
        out += thread + "T";
        i += thread.size();
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        continue;
      }
      out += s[i++];
    }
    return out;
  }

  std::string path_;
};

// The six lines of a surface dump with pointers normalised.
inline std::string SurfaceDump(const std::string& name, int format, uint32_t maxW, uint32_t maxH, uint32_t maxPitch,
                               uint32_t w, uint32_t h, uint32_t pitch) {
  std::ostringstream s;
  s << "\t" << name << ":\n\t\tpointer: 0x@\n\t\tsurface format: " << format << "\n\t\tpitch alignment: 4\n"
    << "\t\tmax size: width = " << maxW << ", height = " << maxH << ", pitch = " << maxPitch << "\n"
    << "\t\tcurrent size: width = " << w << ", height = " << h << ", pitch = " << pitch << "\n";
  return s.str();
}

inline const char* kNoNvml = "Cannot get available memory (CUDA), KB\n";
inline const char* kBlockEnd = "thread id: T\n\n";

}  // namespace transfer_test
