#!/usr/bin/env bash
# Installs what is missing, builds build/bin/vexa_j2k and encodes the bundled sample with its
# stage report (-info); the JP2 file is build/sample.jp2.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target vexa_j2k
build/bin/vexa_j2k -i samples/sample.ppm -o build/sample.jp2 -info
