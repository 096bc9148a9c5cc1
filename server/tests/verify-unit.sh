#!/bin/sh
# Installs the build into a scratch root and has systemd check the installed
# service unit and sysusers file there. Usage: verify-unit.sh BUILD_DIR PREFIX
# Exit 77 (skipped) where systemd's tools are missing.
set -eu
build=$1
prefix=$2
command -v systemd-analyze >/dev/null 2>&1 || { echo "no systemd-analyze"; exit 77; }
units=/usr/lib/systemd/system
[ -d "$units" ] || units=/lib/systemd/system
[ -f "$units/sysinit.target" ] || { echo "no systemd units on this machine"; exit 77; }

root=$(mktemp -d "${TMPDIR:-/tmp}/varnel-unit-XXXXXX")
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" --prefix "$prefix" >/dev/null
# The units the service's dependencies name, as the machine has them.
mkdir -p "$root/usr/lib/systemd"
cp -a "$units" "$root/usr/lib/systemd/system"

unit=$root$prefix/lib/systemd/system/Varnel2Srv.service
sysusers=$root$prefix/lib/sysusers.d/varnel2.conf
[ -f "$unit" ] || { echo "not installed: $unit"; exit 1; }
[ -f "$sysusers" ] || { echo "not installed: $sysusers"; exit 1; }
grep -q "^ExecStart=$prefix/bin/Varnel2Srv -service\$" "$unit" || { echo "ExecStart does not name the installed program"; exit 1; }

cd "$root"
out=$(systemd-analyze verify --root="$root" "$unit" 2>&1) || { echo "$out"; exit 1; }
[ -z "$out" ] || { echo "$out"; exit 1; }
# With the drop-in the README gives an operator's recording drive.
mkdir -p "$root/etc/systemd/system/Varnel2Srv.service.d"
printf '[Service]\nReadWritePaths=/srv/varnel\n' >"$root/etc/systemd/system/Varnel2Srv.service.d/recordings.conf"
out=$(systemd-analyze verify --root="$root" Varnel2Srv.service 2>&1) || { echo "$out"; exit 1; }
[ -z "$out" ] || { echo "$out"; exit 1; }
if command -v systemd-sysusers >/dev/null 2>&1; then
  mkdir -p "$root/etc"
  : >"$root/etc/passwd"
  : >"$root/etc/group"
  out=$(systemd-sysusers --root="$root" "$sysusers" 2>&1) || { echo "$out"; exit 1; }
  grep -q '^varnel2:x:[0-9]*:[0-9]*:Varnel2 recording server:/var/lib/varnel2:' "$root/etc/passwd" ||
    { echo "sysusers made no user varnel2:"; cat "$root/etc/passwd"; exit 1; }
fi
echo "verified: $unit"
