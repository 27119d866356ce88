// The decoder's writer: each decoded image saved as an image file by its output name's extension.
#pragma once
#include <string>

#include "demo/AsyncFileWriter.h"
#include "demo/DecodedImageFiles.h"

template <class A>
class PortableAsyncFileWriter : public AsyncFileWriter<Image<A>> {
 public:
  using AsyncFileWriter<Image<A>>::AsyncFileWriter;

 protected:
  vexaStatus_t Write(const Image<A>& item) override {
    std::string name = item.outputName;
    return SaveDecodedImage(name, item.data.get(), item.surfaceFormat, item.bitsPerSample, item.pitch, item.width,
                            item.height);
  }
};
