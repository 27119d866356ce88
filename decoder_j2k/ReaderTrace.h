// Trace output of the JP2 and codestream readers.
//
// A reader writes warning lines only when the decoder library's trace has an open file; callers
// test IsOpen() before composing a line so that no text is built for a closed trace.
#pragma once

#include <memory>
#include <string>
#include <vector>

class TraceContext;

// Attached to the decoder library's trace context for its lifetime.
class ReaderTrace {
 public:
  ReaderTrace();
  ~ReaderTrace();
  ReaderTrace(const ReaderTrace&) = delete;
  ReaderTrace& operator=(const ReaderTrace&) = delete;

  bool IsOpen() const;
  // Writes one line (a newline is added).
  void Line(const std::string& text) const;

 private:
  // Released through a function of the defining file, so that this header needs no core type.
  std::unique_ptr<TraceContext, void (*)(TraceContext*)> context_;
};

// Test hook: while a capture is installed on the calling thread, reader traces on that thread
// count as open and their lines are appended to it instead of going to the trace file.
class ReaderTraceCapture {
 public:
  ReaderTraceCapture();
  ~ReaderTraceCapture();
  ReaderTraceCapture(const ReaderTraceCapture&) = delete;
  ReaderTraceCapture& operator=(const ReaderTraceCapture&) = delete;

  const std::vector<std::string>& Lines() const { return lines_; }
  bool Contains(const std::string& line) const;
  void Clear() { lines_.clear(); }

 private:
  friend class ReaderTrace;
  std::vector<std::string> lines_;
  ReaderTraceCapture* previous_;
};
