#!/usr/bin/env bash
# Installs what is missing, builds build/bin/vexa_j2k, encodes the bundled sample and decodes it
# back, each with its stage report (-info): build/sample.jp2 and build/sample_decoded.ppm.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target vexa_j2k
build/bin/vexa_j2k -i samples/sample.ppm -o build/sample.jp2 -info
build/bin/vexa_j2k -i build/sample.jp2 -o build/sample_decoded.ppm -info
