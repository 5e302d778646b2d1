#!/usr/bin/env bash
# Installs the Debian package into a bare Debian 12 root (debootstrap,
# variant minbase) and checks it there: the dependencies resolve, the
# system user and /var/lib/halvenport exist, halvenport1.service is
# enabled, and `halvenport1 --version` runs; then an upgrade, a removal
# and a purge. Needs root and Debian's mirror; takes a minute or two, so
# CI does not run it.
#
#   tools/try-package.sh [PACKAGE.deb]     # default: tools/package.sh builds one
#
# ROOT=DIR keeps the Debian root there (reused when it already holds one);
# by default it is a temporary folder, removed at the end.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
mirror="${MIRROR:-http://deb.debian.org/debian}"

if [ "$(id -u)" -ne 0 ]; then
  echo "try-package.sh: run it as root (debootstrap and chroot need it)" >&2
  exit 2
fi
"$top/tools/setup.sh" debootstrap >&2

package="${1:-}"
if [ -z "$package" ]; then
  package="$("$top/tools/package.sh" | tail -n 1)"
fi
package="$(realpath "$package")"

if [ -n "${ROOT:-}" ]; then
  root="$ROOT"
  keep=1
else
  root="$(mktemp -d /tmp/halvenport-bookworm.XXXXXX)"
  keep=0
fi
cleanup() {
  umount "$root/proc" 2>/dev/null || true
  [ "$keep" -eq 1 ] || rm -rf "$root"
}
trap cleanup EXIT

if [ ! -x "$root/usr/bin/apt-get" ]; then
  echo "== debootstrap --variant=minbase bookworm $root" >&2
  debootstrap --variant=minbase bookworm "$root" "$mirror" >&2
fi

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

mount -t proc proc "$root/proc"
cp "$package" "$root/tmp/halvenport.deb"
echo "== apt-get install ./$(basename "$package")" >&2
in_root apt-get update -qq >&2
DEBIAN_FRONTEND=noninteractive in_root apt-get install -y -qq --no-install-recommends \
  /tmp/halvenport.deb >&2

fail=0
check() {
  local what="$1"
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    fail=1
  fi
}
no_missing_libraries() {
  local program
  for program in halvenport1 halvenport halvenport-credentials halvenport-list halvenport-admin; do
    if in_root ldd "/usr/bin/$program" | grep -q "not found"; then
      in_root ldd "/usr/bin/$program" | grep "not found" >&2
      return 1
    fi
  done
}
data_folder_belongs_to_the_user() {
  [ "$(in_root stat -c '%U %a' /var/lib/halvenport)" = "halvenport 700" ]
}
# Outside the chroot's network (unshare -n): a program that does not know
# --version would otherwise start a live registry on the host's port.
version_runs() {
  local output
  output="$(unshare -n timeout 20 chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin \
    QT_QPA_PLATFORM=offscreen /usr/bin/halvenport1 --version 2>&1)" || {
    echo "$output" >&2
    return 1
  }
  echo "   halvenport1 --version: $output"
}

check "every program finds its libraries" no_missing_libraries
has_user() { in_root getent passwd halvenport >/dev/null; }
check "system user halvenport" has_user
check "/var/lib/halvenport belongs to halvenport, mode 0700" data_folder_belongs_to_the_user
check "halvenport1.service is enabled" \
  test -L "$root/etc/systemd/system/multi-user.target.wants/halvenport1.service"
check "halvenport.service is not enabled" \
  test ! -e "$root/etc/systemd/system/multi-user.target.wants/halvenport.service"
check "halvenport1 --version runs" version_runs

# The maintainer scripts' other paths: an upgrade (the same package again),
# a removal (data kept, units masked), a purge (data gone, user kept).
check "installing it again (an upgrade) works" in_root dpkg -i /tmp/halvenport.deb
check "the upgrade keeps halvenport1.service enabled" \
  test -L "$root/etc/systemd/system/multi-user.target.wants/halvenport1.service"
in_root touch /var/lib/halvenport/qvra.dat
check "remove works" in_root dpkg --remove halvenport
check "remove keeps the data folder" test -e "$root/var/lib/halvenport/qvra.dat"
check "purge works" in_root dpkg --purge halvenport
check "purge deletes the data folder" test ! -e "$root/var/lib/halvenport"
check "purge keeps the system user" has_user

exit "$fail"
