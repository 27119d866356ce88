#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (run as root; idempotent).
set -euo pipefail
pkgs=(cmake ninja-build g++ pkg-config libboost-context-dev libtiff-dev libgtest-dev libgmock-dev
      googletest libopenjp2-tools grokj2k-tools python3 clang libclang-rt-14-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
