#!/usr/bin/env bash
# Builds the Debian package in build-package/ (or BUILD_DIR) and checks it
# with lintian, which must report no error. Prints the package's path on
# its last line.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$top/build-package}"
"$top/tools/setup.sh" dpkg-dev lintian >&2

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DHALVENPORT_TESTS=OFF -DHALVENPORT_BENCH=OFF "$@" >/dev/null
ninja -C "$build" >&2
rm -f "$build"/halvenport_*.deb
(cd "$build" && cpack -G DEB >&2)
package="$(ls "$build"/halvenport_*.deb)"

# Errors fail the check; warnings are shown.
lintian --fail-on error --no-tag-display-limit "$package" >&2
echo "$package"
