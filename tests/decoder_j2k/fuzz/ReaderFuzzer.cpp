// libFuzzer target of the JP2 and codestream readers: raw bytes through the box reader, the
// header decoder, the image model and the tile-part index (see run_reader_fuzzer.sh).
#include <cstddef>
#include <cstdint>

#include "../ReaderExercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Bounded input: the readers' work is linear in the bytes given.
  if (size > (1u << 20)) return 0;
  readertest::ExerciseReaders(data, size);  // exact-size copy inside, so overreads are seen
  return 0;
}
