// The decoder's readers: codestream files loaded whole with LoadBytestream into pool records.
#pragma once
#include <string>

#include "demo/AsyncFileReader.h"
#include "demo/AsyncSingleFileReader.h"
#include "demo/BytestreamLoading.h"

template <class A>
class BytestreamAsyncFileReader : public AsyncFileReader<Bytestream<A>> {
 public:
  using AsyncFileReader<Bytestream<A>>::AsyncFileReader;

 protected:
  bool Read(const std::string& path, Bytestream<A>& item) override {
    // A reused record may still hold an earlier file's buffer. Releasing it first keeps two files
    // from occupying one record during the load, and a failed load leaves size 0.
    item.data.reset();
    item.size = 0;
    return LoadBytestream(path, item) == VEXA_OK;
  }
};

template <class A>
class BytestreamAsyncSingleFileReader : public AsyncSingleFileReader<Bytestream<A>> {
 protected:
  vexaStatus_t Read(const std::string& inputName, const std::string& outputName, Bytestream<A>& item) override {
    // LoadBytestream sets the input name, size and data but not the output name.
    item.outputName = outputName;
    return LoadBytestream(inputName, item);
  }
};
