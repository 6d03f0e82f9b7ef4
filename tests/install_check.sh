#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed
# fotrix-sim there: the binaries and manual pages land where GNUInstallDirs
# puts them, and the installed simulator captures a picture.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/fotrix bin/fotrix-sim share/man/man1/fotrix.1.gz share/man/man1/fotrix-sim.1.gz \
            share/doc/fotrix/changelog.gz share/doc/fotrix/copyright; do
  [ -e "$prefix/$file" ] || { echo "missing after install: $file"; exit 1; }
done
mkdir "$prefix/work"
cd "$prefix/work"
"$prefix/bin/fotrix-sim" -q pic
size="$(stat -c %s PIC.TIF)"
[ "$size" -eq 205176 ] || { echo "PIC.TIF is $size bytes, not 205176"; exit 1; }
echo "installed fotrix-sim wrote PIC.TIF"
