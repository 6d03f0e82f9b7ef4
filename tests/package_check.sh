#!/usr/bin/env bash
# Builds the Debian package with CPack, unpacks it into a temporary root and
# runs the packaged fotrix-sim there.
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
package="$(ls "$work"/package/fotrix_*.deb)"
# Not a pipe into grep -q: under pipefail a grep that quits early can fail
# the writer with SIGPIPE.
info="$(dpkg-deb --info "$package")"
grep -q "Package: fotrix" <<<"$info" || { echo "package is not named fotrix"; exit 1; }
dpkg-deb -x "$package" "$work/root"
for file in usr/bin/fotrix usr/bin/fotrix-sim usr/share/man/man1/fotrix.1 usr/share/man/man1/fotrix-sim.1; do
  [ -e "$work/root/$file" ] || { echo "missing from the package: $file"; exit 1; }
done
mkdir "$work/run"
cd "$work/run"
"$work/root/usr/bin/fotrix-sim" -q -c pic
size="$(stat -c %s PIC.TIF)"
[ "$size" -eq 615112 ] || { echo "PIC.TIF is $size bytes, not 615112"; exit 1; }
echo "packaged fotrix-sim wrote PIC.TIF"
