// libFuzzer target of the decoder: raw bytes through the box reader, the header decoder, the
// image model and the tile-part index, then through the whole decode of the handle interface
// (see run_reader_fuzzer.sh).
#include <cstddef>
#include <cstdint>

#include "../DecodeExercise.h"
#include "../ReaderExercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Bounded input: the readers' work is linear in the bytes given.
  if (size > (1u << 20)) return 0;
  readertest::ExerciseReaders(data, size);  // exact-size copy inside, so overreads are seen
  const std::vector<uint8_t> copy(data, data + size);
  // Small images only, so that the run makes many inputs per second.
  dectest::ExerciseDecode(copy.data(), copy.size(), uint64_t{1} << 16);
  return 0;
}
