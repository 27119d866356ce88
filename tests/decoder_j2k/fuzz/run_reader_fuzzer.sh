#!/usr/bin/env bash
# Builds the decoder's fuzz target (the readers, then the whole decode through the handle interface)
# with clang (-fsanitize=fuzzer,address,undefined) and runs it for a bounded time over a seed corpus
# (conformance files, small generated streams). Exits non-zero on any crash, leak or sanitizer
# report; a crashing input is saved in the work folder and should be added to
# tests/decoder_j2k/fuzz/regressions/.
#
# usage: run_reader_fuzzer.sh [seconds=180] [work folder=build-fuzz] [shared dir=../shared]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
seconds="${1:-180}"
work="${2:-$root/build-fuzz}"
shared="${3:-$root/../shared}"
mkdir -p "$work/corpus" "$work/artifacts"

# The whole decoder over the CPU stand-in: readers, Tier-2, the kernels, the handle interface.
# Objects are compiled in parallel (the libraries with fuzzer coverage, not the fuzzer's main).
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
       -fopenmp -ffp-contract=off -fno-semantic-interposition -Wno-unknown-pragmas -I"$root")
mkdir -p "$work/obj"
sources=$(ls "$root"/decoder_j2k/*.cpp "$root"/decoder_j2k/*.cu "$root"/decoder_j2k/FormatJP2/*.cpp \
             "$root"/core/*.cpp "$root"/platform/win/*.cpp "$root"/platform/cuda/cpu/*.cpp \
             "$root"/platform/nvml/NvmlCpu.cpp "$here/../DecodeExercise.cpp")
export root work
printf '%s\n' $sources | xargs -P "$(nproc)" -I{} sh -c \
  'o="$work/obj/$(echo "{}" | sed "s|$root/||; s|/|_|g").o"; clang++ '"${flags[*]}"' -x c++ -c "{}" -o "$o"'
clang++ "${flags[@]}" -fsanitize=fuzzer -DVEXA_SHARED_DIR="\"$shared\"" "$here/ReaderFuzzer.cpp" "$work"/obj/*.o \
  -lboost_context -lpthread -o "$work/reader_fuzzer"

# Seeds: the conformance files and streams of the encoders if present (the regression files are
# replayed by decoder_tests).
# Seeds are cut to their first 64 KB (the boxes, headers and first tile-parts) to keep runs fast.
if [ -d "$shared/conformance" ]; then
  for f in "$shared"/conformance/*.j2k "$shared"/conformance/*.jp2; do
    [ -f "$f" ] && head -c 65536 "$f" > "$work/corpus/seed_$(basename "$f")"
  done
fi
if command -v opj_compress >/dev/null && command -v python3 >/dev/null; then
  # Small images, which the fuzz target decodes whole.
  python3 -c "import sys; w, h = 61, 45; sys.stdout.buffer.write(b'P6\\n%d %d\\n255\\n' % (w, h) + bytes((x * 7 + y * 3 + c * 50) % 256 for y in range(h) for x in range(w) for c in range(3)))" > "$work/small.ppm"
  opj_compress -i "$work/small.ppm" -o "$work/corpus/small_tiles.j2k" -t 32,16 -TP R -SOP -EPH -n 3 >/dev/null 2>&1 || true
  opj_compress -i "$work/small.ppm" -o "$work/corpus/small_97.jp2" -I -r 8,2 -p RPCL -c [32,32],[16,16] >/dev/null 2>&1 || true
  opj_compress -i "$work/small.ppm" -o "$work/corpus/small_poc.j2k" -POC T1=0,0,1,3,3,CPRL -r 20,10,5 -d 3,5 -n 3 >/dev/null 2>&1 || true
fi
if command -v opj_compress >/dev/null && [ -f "$root/samples/sample.ppm" ]; then
  opj_compress -i "$root/samples/sample.ppm" -o "$work/corpus/opj_tiles.j2k" -t 64,64 -TP R -PLT -TLM -SOP -EPH >/dev/null 2>&1 || true
  opj_compress -i "$root/samples/sample.ppm" -o "$work/corpus/opj_poc.jp2" -POC T1=0,0,1,5,3,CPRL -r 20,10 -d 3,5 >/dev/null 2>&1 || true
fi

cd "$work"
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  ./reader_fuzzer -dict="$here/reader.dict" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
  -timeout=10 -artifact_prefix="$work/artifacts/" -print_final_stats=1 corpus
