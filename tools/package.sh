#!/usr/bin/env bash
# Builds the Debian package in build-package/ (or BUILD_DIR) and checks it
# with lintian, which must report no error. Prints the package's path on
# its last line.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$top/build-package}"
"$top/tools/setup.sh" dpkg-dev lintian >&2

# Debian's build flags with every hardening feature: a network daemon gets
# stack protection, fortified functions, full RELRO and position independence.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DHALVENPORT_TESTS=OFF -DHALVENPORT_BENCH=OFF "$@" >/dev/null
ninja -C "$build" >&2
rm -f "$build"/halvenport_*.deb
(cd "$build" && cpack -G DEB >&2)
package="$(ls "$build"/halvenport_*.deb)"

# Errors fail the check; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$package" >&2
echo "$package"
