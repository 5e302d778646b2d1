#!/usr/bin/env bash
# Installs what is missing, builds, and starts the registry in the current
# directory: halvenport1 by default, or the edition named ("halvenport").
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
program="${1:-halvenport1}"
case "$program" in
  halvenport1|halvenport) ;;
  *) echo "usage: $0 [halvenport1|halvenport]" >&2; exit 2 ;;
esac
"$top/tools/setup.sh"
"$top/tools/build.sh" >/dev/null
exec "${BUILD_DIR:-$top/build}/$program"
