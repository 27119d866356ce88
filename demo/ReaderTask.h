// One file for a reader thread to load, and the name its result is written under.
#pragma once
#include <string>

struct ReaderTask {
  std::string inputName;
  std::string outputName;
};
