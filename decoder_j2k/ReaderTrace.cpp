/*
 * Sends reader trace lines to the capture installed on the calling thread, or else to a context
 * attached to the decoder's trace.
 */
#include "decoder_j2k/ReaderTrace.h"

#include <algorithm>

#include "core/TraceContext.h"

namespace {
thread_local ReaderTraceCapture* tCapture = nullptr;
}

// Captures nest through previous_, so they must be destroyed in reverse order on the thread that
// created them.
ReaderTraceCapture::ReaderTraceCapture() : previous_(tCapture) { tCapture = this; }
ReaderTraceCapture::~ReaderTraceCapture() { tCapture = previous_; }

bool ReaderTraceCapture::Contains(const std::string& line) const {
  return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

ReaderTrace::ReaderTrace() : context_(new TraceContext(), [](TraceContext* c) { delete c; }) {
  context_->Attach(GetDecoderTraceContext());
}

ReaderTrace::~ReaderTrace() { context_->Detach(); }

bool ReaderTrace::IsOpen() const { return tCapture || context_->IsActive(); }

void ReaderTrace::Line(const std::string& text) const {
  if (tCapture) {
    tCapture->lines_.push_back(text);
    return;
  }
  context_->WriteMessage(text);
}
