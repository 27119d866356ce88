/*
 * Reads codestream files whole into buffers from the allocator that the stream type names. The
 * LoadBytestream overloads all run the LoadWhole template, so they share its checks, messages and
 * status codes. The folder loader lists the matching files and sends them one by one through the
 * same path, while FirstInputPath only picks a name and opens nothing.
 */
#include "demo/BytestreamLoading.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <new>

#include "demo/FileUtils.h"

namespace {

// Lets unique_ptr close the file on every return path, including a thrown allocation failure.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

template <class A>
vexaStatus_t LoadWhole(const std::string& path, Bytestream<A>& stream) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    std::fprintf(stderr, "Input image file %s has not been found!\n", path.c_str());
    return VEXA_IO_ERROR;
  }
  // Only a regular file has a length to read (a folder opens, too).
  struct stat st {};
  if (fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "Can not read input file %s\n", path.c_str());
    return VEXA_IO_ERROR;
  }
  try {
    A allocator;
    const auto size = static_cast<uint64_t>(st.st_size);
    // An empty file still gets a buffer: page-locked allocations of 0 bytes fail.
    HostBuffer<A> data(allocator.Allocate(size ? size : 1));
    // An empty file skips the read and ends as size 0 with a one-byte buffer.
    const size_t n = static_cast<size_t>(size);
    if (n && std::fread(data.get(), 1, n, file.get()) != n) {
      std::fprintf(stderr, "Can not read input file %s\n", path.c_str());
      return VEXA_IO_ERROR;
    }
    // The stream is touched only after the whole file has been read, so a failed load leaves its
    // earlier bytes and size as they were.
    stream.inputName = path;
    stream.size = size;
    stream.data = std::move(data);
  } catch (const std::bad_alloc& e) {
    std::fprintf(stderr, "Memory allocation failed: %s\n", e.what());
    return VEXA_INSUFFICIENT_HOST_MEMORY;
  }
  return VEXA_OK;
}

}  // namespace

vexaStatus_t LoadBytestream(const std::string& path, Bytestream<VexaAllocator>& stream) {
  return LoadWhole(path, stream);
}

vexaStatus_t LoadBytestream(const std::string& path, Bytestream<MallocAllocator>& stream) {
  return LoadWhole(path, stream);
}

vexaStatus_t LoadBytestream(const std::string& path, Bytestream<ManagedVexaAllocator<0>>& stream) {
  return LoadWhole(path, stream);
}

vexaStatus_t LoadBytestream(const std::string& path, Bytestream<CollectionVexaAllocator<0>>& stream) {
  return LoadWhole(path, stream);
}

vexaStatus_t LoadBytestreamFolder(const std::string& mask, std::vector<HostBytestream>& streams) {
  std::vector<std::string> files;
  ListDirectory(mask, files);
  if (files.empty()) {
    std::fprintf(stderr, "No input files found\n");
    return VEXA_IO_ERROR;
  }
  for (const std::string& file : files) {
    HostBytestream stream;
    // Files loaded before a failure stay in `streams`; the caller gets the status and the partial
    // list.
    if (vexaStatus_t s = LoadBytestream(file, stream); s != VEXA_OK) return s;
    streams.push_back(std::move(stream));
  }
  return VEXA_OK;
}

vexaStatus_t FirstInputPath(const std::string& pathOrMask, bool folderMode, std::string& path) {
  if (!folderMode) {
    path = pathOrMask;
    return VEXA_OK;
  }
  std::vector<std::string> files;
  ListDirectory(pathOrMask, files);
  if (files.empty()) {
    std::fprintf(stderr, "No input files found\n");
    return VEXA_IO_ERROR;
  }
  // Relies on ListDirectory's order, the same order in which LoadBytestreamFolder loads the files.
  path = files.front();
  return VEXA_OK;
}
