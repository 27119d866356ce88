// The encoder's readers: image files loaded with LoadImage into records of the pools.
#pragma once
#include <cstdio>
#include <string>

#include "demo/AsyncFileReader.h"
#include "demo/AsyncSingleFileReader.h"
#include "demo/ImageLoading.h"

// Loads each file into a pooled record and reduces the result to true or false.
template <class A>
class PortableAsyncFileReader : public AsyncFileReader<Image<A>> {
 public:
  using AsyncFileReader<Image<A>>::AsyncFileReader;

 protected:
  bool Read(const std::string& path, Image<A>& item) override {
    // Copied because LoadImage also receives the item, and a reference into it could change during
    // the load.
    const std::string outputName = item.outputName;
    const vexaStatus_t status = LoadImage(path, outputName, item, false);
    if (status == VEXA_OK) return true;
    if (status == VEXA_INSUFFICIENT_HOST_MEMORY)
      std::fprintf(stderr, "ERROR: %s is larger than the run's maximum image size\n", path.c_str());
    // Clears the size so that a failed record keeps no dimensions from a partial load or earlier
    // image.
    item.width = item.height = 0;
    return false;
  }
};

template <class A>
class PortableAsyncSingleFileReader : public AsyncSingleFileReader<Image<A>> {
 protected:
  // Hands the status itself to the base class and prints nothing here.
  vexaStatus_t Read(const std::string& inputName, const std::string& outputName, Image<A>& item) override {
    return LoadImage(inputName, outputName, item, false);
  }
};
