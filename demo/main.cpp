// vexa_j2k: the command-line JPEG 2000 encoder and decoder.
#include <cstdio>

#include "demo/Application.h"

int main(int argc, char** argv) {
  const int status = RunApplication(argc, argv);
  std::fflush(stdout);
  return status;
}
