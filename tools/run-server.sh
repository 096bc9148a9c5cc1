#!/usr/bin/env bash
# Installs what is needed, builds a release build and runs the recording
# server on a default set-up (VARNEL_HOME defaults to ./varnel-home).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)"

export VARNEL_HOME=${VARNEL_HOME:-$(pwd)/varnel-home}
mkdir -p "$VARNEL_HOME"
server=build/release/server/Varnel2Srv
if [ -x "$server" ]; then
  exec "$server" -service
fi
echo "Built. The recording server ($server) is not part of this build yet;"
echo "it will run as: VARNEL_HOME=$VARNEL_HOME $server -service"
