#!/usr/bin/env bash
# Builds the reader fuzz target with clang (-fsanitize=fuzzer,address,undefined) and runs it for
# a bounded time over a seed corpus (conformance files, small generated streams). Exits non-zero on any crash, leak or sanitizer report; a crashing input is saved in
# the work folder and should be added to tests/decoder_j2k/fuzz/regressions/.
#
# usage: run_reader_fuzzer.sh [seconds=180] [work folder=build-fuzz] [shared dir=../shared]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
seconds="${1:-180}"
work="${2:-$root/build-fuzz}"
shared="${3:-$root/../shared}"
mkdir -p "$work/corpus" "$work/artifacts"

# The readers only: streams, box reader, hash table, image model, header decoder, tile-part index.
reader_files="ASynthesisFilter BinaryReader BitStreamReader CodestreamInfo DecoderJ2kParameters HashTable
              HeaderDecoder HeaderDecoderSegments HeaderDecoderTilePart ManagedMemoryStream UnmanagedMemoryStream"
sources="$root/decoder_j2k/FormatJP2/FileFormatJP2_Reader.cpp"
for f in $reader_files; do sources="$sources $root/decoder_j2k/$f.cpp"; done
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" -DVEXA_SHARED_DIR="\"$shared\"" \
  "$here/ReaderFuzzer.cpp" "$here/FuzzReaderTrace.cpp" $sources -o "$work/reader_fuzzer"

# Seeds: the conformance files and streams of the encoders if present (the regression files are
# replayed by decoder_tests).
# Seeds are cut to their first 64 KB (the boxes, headers and first tile-parts) to keep runs fast.
if [ -d "$shared/conformance" ]; then
  for f in "$shared"/conformance/*.j2k "$shared"/conformance/*.jp2; do
    [ -f "$f" ] && head -c 65536 "$f" > "$work/corpus/seed_$(basename "$f")"
  done
fi
if command -v opj_compress >/dev/null && [ -f "$root/samples/sample.ppm" ]; then
  opj_compress -i "$root/samples/sample.ppm" -o "$work/corpus/opj_tiles.j2k" -t 64,64 -TP R -PLT -TLM -SOP -EPH >/dev/null 2>&1 || true
  opj_compress -i "$root/samples/sample.ppm" -o "$work/corpus/opj_poc.jp2" -POC T1=0,0,1,5,3,CPRL -r 20,10 -d 3,5 >/dev/null 2>&1 || true
fi

cd "$work"
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  ./reader_fuzzer -dict="$here/reader.dict" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
  -timeout=10 -artifact_prefix="$work/artifacts/" -print_final_stats=1 corpus
