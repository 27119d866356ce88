// Stand-ins for the encoding and decoding runs that are not built yet. Each one is removed from
// here when its driver arrives, which then defines the function in its own file.
#include <cstdio>

#include "demo/Drivers.h"

namespace {

vexaStatus_t ReportMissingDriver(const char* what) {
  std::fprintf(stderr, "%s is not available in this build of the program.\n", what);
  return VEXA_UNAPPLICABLE_OPERATION;
}

}  // namespace

vexaStatus_t RunJ2kDecoderAsync(J2kDecoderOptions) { return ReportMissingDriver("Multithreaded J2K decoding"); }
