#!/usr/bin/env bash
# Set-up of the benchmarks: what building needs (tools/install-deps.sh), the
# reference recorder ffmpeg, and a release build with the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
if ! command -v ffmpeg >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends ffmpeg
fi
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNEL_BENCH=ON
cmake --build build/release -j "${VARNEL_BUILD_JOBS:-8}"
