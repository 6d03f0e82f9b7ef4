#!/usr/bin/env bash
# Builds the Debian package with CPack, unpacks it into a temporary root and
# runs the packaged fotrix-sim there; the package carries the program's
# version, and its copyright file the text of LICENSE.
set -euo pipefail
build="$1"
top="$2"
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
for file in usr/bin/fotrix usr/bin/fotrix-sim usr/share/man/man1/fotrix.1.gz \
            usr/share/man/man1/fotrix-sim.1.gz usr/share/doc/fotrix/changelog.gz \
            usr/share/doc/fotrix/copyright; do
  [ -e "$work/root/$file" ] || { echo "missing from the package: $file"; exit 1; }
done

package_version="$(dpkg-deb --field "$package" Version)"
program_version="$("$work/root/usr/bin/fotrix-sim" --version)"
[ "$program_version" = "fotrix-sim (Fotrix) $package_version" ] ||
  { echo "package version $package_version, but fotrix-sim --version says: $program_version"; exit 1; }

# LICENSE again from the copyright file's holder and licence text.
copyright="$work/root/usr/share/doc/fotrix/copyright"
holder="$(sed -n 's/^Copyright: //p' "$copyright")"
{
  printf 'MIT License\n\nCopyright (c) %s\n\n' "$holder"
  sed -n '/^License: Expat$/,$p' "$copyright" | sed '1d; s/^ //; s/^\.$//'
} >"$work/LICENSE"
diff -u "$top/LICENSE" "$work/LICENSE" || { echo "the copyright file does not say what LICENSE says"; exit 1; }

mkdir "$work/run"
cd "$work/run"
"$work/root/usr/bin/fotrix-sim" -q -c pic
size="$(stat -c %s PIC.TIF)"
[ "$size" -eq 615112 ] || { echo "PIC.TIF is $size bytes, not 615112"; exit 1; }
echo "packaged fotrix-sim wrote PIC.TIF"
