#!/usr/bin/env bash
# Installs what is missing, builds the programs (not the tests), and starts
# the registry in the current directory: halvenport1 by default, or the
# edition named. Further arguments go to the registry (--dir DIR, say).
#
#   tools/run.sh [halvenport1|halvenport] [ARGUMENT...]
#
# Run through sudo, it installs as root but builds and runs as the user who
# called sudo, so that build/ stays theirs.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
program=halvenport1
case "${1:-}" in
  halvenport1|halvenport) program="$1"; shift ;;
  -h|--help) echo "usage: $0 [halvenport1|halvenport] [--dir DIR]" >&2; exit 0 ;;
esac
build="${BUILD_DIR:-$top/build}"

"$top/tools/setup.sh" --run

as_user=()
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  as_user=(sudo -u "$SUDO_USER" --preserve-env=BUILD_DIR)
fi

echo "Building the programs in $build (the first build takes a minute or two)..." >&2
# A fresh build folder is configured without tests and benchmarks; one
# that tools/test.sh configured keeps its settings.
if [ ! -f "$build/CMakeCache.txt" ]; then
  "${as_user[@]}" cmake -S "$top" -B "$build" -G Ninja -DHALVENPORT_TESTS=OFF -DHALVENPORT_BENCH=OFF \
    >/dev/null
fi
"${as_user[@]}" ninja -C "$build" halvenport1 halvenport halvenport-credentials halvenport-list \
  halvenport-admin halvenport-accounts halvenport-gameserver >&2
echo "Starting $build/$program $*" >&2
exec "${as_user[@]}" "$build/$program" "$@"
