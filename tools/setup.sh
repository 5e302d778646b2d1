#!/usr/bin/env bash
# Installs what building and testing the registry needs, on Debian 12.
# Only missing packages are installed, as root or through sudo.
#
#   tools/setup.sh [--run] [PACKAGE...]
#
# --run installs only what building the programs needs (no test, benchmark
# or fuzzing toolchain); further names are installed as well.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-qpa-plugins libgl-dev libxcb1-dev
  libsqlite3-dev libsodium-dev libcli11-dev libsystemd-dev
)
if [ "${1:-}" = "--run" ]; then
  shift
else
  packages+=(sqlite3 libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev python3
    systemd dpkg-dev lintian)
  # promtool checks the metrics; headless Chromium tests the status page.
  packages+=(prometheus chromium chromium-driver python3-selenium)
fi
[ $# -gt 0 ] && packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "$0: these packages are missing: ${missing[*]}" >&2
    echo "Installing them needs root, and sudo is not installed. As root, run:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    echo "or install sudo, then run this again." >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
