#!/usr/bin/env bash
# Builds the Debian package with CPack and holds it to lintian: no error and
# no warning. Informational tags are shown but let through.
set -euo pipefail
build="$1"
if ! command -v lintian >/dev/null; then
  echo "lintian is not installed (scripts/setup installs it): skipped"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
lintian --display-info --fail-on error,warning "$work"/package/fotrix_*.deb
echo "lintian: no error or warning"
