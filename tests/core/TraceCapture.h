// Opens a trace file in a fresh temporary path for one test and reads it back after closing.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/TraceContext.h"
#include "core/TraceSlotTable.h"
#include "core/vexaTrace.h"
#include "tests/ScratchFolder.h"

class TraceCapture {
 public:
  TraceCapture() {
    std::string pattern = ScratchPath("traceXXXXXX");
    int fd = mkstemp(pattern.data());
    if (fd >= 0) close(fd);
    path_ = pattern;
    EXPECT_EQ(vexaTraceCreate(path_.c_str()), VEXA_OK);
  }
  ~TraceCapture() {
    vexaTraceClose();
    std::remove(path_.c_str());
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // Closes the file (flushing this thread's pending lines) and returns its whole text.
  std::string CloseAndRead() {
    vexaTraceClose();
    return Read();
  }
  std::string Read() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The header block vexaTraceCreate leaves on the calling thread, as it appears once flushed.
inline std::string ProductBlock() {
  return "Product Name: Orvanta SDK\nProduct Version: 1.0.0.0\nthread id: " + GetThreadIdText() + "\n\n";
}
