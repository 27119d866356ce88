/*
 * Turns a directory mask into numbered read tasks on one thread, then sends a null task as the end
 * mark.
 */
#include "demo/AsyncReaderTaskEnqueuer.h"

#include <cstdio>
#include <vector>

#include "demo/FileUtils.h"

void AsyncReaderTaskEnqueuerForDirWithRepeat::Start(const std::string& mask, const std::string& outputPattern,
                                                    uint32_t repeat, IAsyncFileReader& reader) {
  mask_ = mask;
  outputPattern_ = outputPattern;
  repeat_ = repeat;
  reader_ = &reader;
  // The fields above must be set first, because the new thread reads them without a lock.
  thread_.Start(1, [this](uint32_t) { Run(); }, [this](uint32_t) { reader_->Enqueue(nullptr); });
}

void AsyncReaderTaskEnqueuerForDirWithRepeat::Run() {
  std::vector<std::string> files;
  ListDirectory(mask_, files);
  if (files.empty()) {
    std::fprintf(stderr, "No input files found\n");
    return;
  }
  unsigned k = 0;
  for (const std::string& file : files)
    for (uint32_t r = 0; r < repeat_ && !state_.IsStopping(); ++r) {
      // k is not reset per file: with two files and -repeat 3, the second file gets numbers 3 to
      // 5.
      const ReaderTask task{file, MakeNumberedFileName(outputPattern_, k++)};
      reader_->Enqueue(&task);
    }
}
