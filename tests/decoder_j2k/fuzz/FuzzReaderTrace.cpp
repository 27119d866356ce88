// The fuzzer's stand-in for the reader trace: always open, so that every warning line is
// composed, and written nowhere. It replaces decoder_j2k/ReaderTrace.cpp, which needs the SDK
// core's trace file.
#include "decoder_j2k/ReaderTrace.h"

ReaderTrace::ReaderTrace() : context_(nullptr, [](TraceContext*) {}) {}
ReaderTrace::~ReaderTrace() {}
bool ReaderTrace::IsOpen() const { return true; }
void ReaderTrace::Line(const std::string& text) const { (void)text; }

ReaderTraceCapture::ReaderTraceCapture() : previous_(nullptr) {}
ReaderTraceCapture::~ReaderTraceCapture() {}
bool ReaderTraceCapture::Contains(const std::string&) const { return false; }
