#!/usr/bin/env bash
# Configures and builds the tree into build/ (or the folder given as
# BUILD_DIR), with any extra CMake arguments passed through.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$top/build}"
cmake -S "$top" -B "$build" -G Ninja "$@" >/dev/null
ninja -C "$build"
