#!/usr/bin/env bash
# Installs what is needed, builds a release build and runs the recording
# server in the foreground as a service ("-service") on VARNEL_HOME (default
# ./varnel-home). A new home gets a working demo: a fake camera on loopback,
# started here and stopped with the server, and one source recording it.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)" --target Varnel2Srv varnel-reg fakecam

export VARNEL_HOME=${VARNEL_HOME:-$(pwd)/varnel-home}
VARNEL_HOME=$(mkdir -p "$VARNEL_HOME" && cd "$VARNEL_HOME" && pwd)
server=build/release/server/Varnel2Srv
reg=build/release/tools/varnel-reg/varnel-reg
fakecam=build/release/tools/fakecam/fakecam
root='Software\Brenvik\Varnel2'
demo="$root\\Src\\DemoCam"
hive=${VARNEL_REGISTRY:-$VARNEL_HOME/registry.hive}

if [ ! -e "$hive" ]; then
  echo "New home $VARNEL_HOME: seeding a demo source DemoCam that records a fake camera on loopback."
  "$reg" set "$demo" Address 127.0.0.1
  "$reg" set "$demo" Url '/video.cgi HTTP/1.0'
  "$reg" set "$demo" DBPath "$VARNEL_HOME/Data/DemoCam"
  "$reg" set "$demo" SrcID 1
  "$reg" set "$demo" DoSave 1
  "$reg" set "$demo" DoMD 0
  # Every start-up step in the log; 6 (the default) keeps it to warnings and errors.
  "$reg" set "$root" DebugLevel 2
fi

# The demo camera runs while its source still points at loopback.
cam_pid=
cleanup() {
  if [ -n "$cam_pid" ]; then kill "$cam_pid" 2>/dev/null || true; wait "$cam_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT
if [ "$("$reg" get "$demo" Address 2>/dev/null || true)" = 127.0.0.1 ]; then
  cam_out=$(mktemp)
  "$fakecam" --port 0 --fps 10 --size 50000 >"$cam_out" 2>&1 &
  cam_pid=$!
  port=
  for _ in $(seq 100); do
    port=$(sed -n 's/^fakecam on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$cam_out")
    [ -n "$port" ] && break
    kill -0 "$cam_pid" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$cam_out"
  if [ -z "$port" ]; then
    echo "The fake camera did not start; DemoCam will not record." >&2
  else
    "$reg" set "$demo" Port "$port"
    echo "Fake camera on 127.0.0.1:$port (DemoCam records it into $VARNEL_HOME/Data/DemoCam)."
  fi
fi

log=$("$reg" get "$root" LogPath 2>/dev/null || echo "$VARNEL_HOME/Varnel2Srv.log")
cat <<MSG
Starting $server -service (Ctrl-C stops it).
Log: $log
To record a real camera, add a source and start this script again:
  export VARNEL_HOME=$VARNEL_HOME
  $reg set '$root\\Src\\Cam1' Address 192.168.1.20
  $reg set '$root\\Src\\Cam1' Port 80
  $reg set '$root\\Src\\Cam1' Url '/video.cgi HTTP/1.0'
  $reg set '$root\\Src\\Cam1' DBPath "\$VARNEL_HOME/Data/Cam1"
  $reg set '$root\\Src\\Cam1' SrcID 2
  $reg set '$root\\Src\\Cam1' DoSave 1
(Url is the camera's request path and protocol; UserName and Password for Basic
authentication.) Remove the demo with: $reg delete '$demo'
MSG
set +e
"$server" -service
rc=$?
exit $rc
