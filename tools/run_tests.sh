#!/usr/bin/env bash
# Installs what is missing, builds the default (CPU stand-in) build in build/ and runs every
# test: the GoogleTest unit tests and the black-box tests of the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
