#!/usr/bin/env bash
# Unpacks Debian's builds of libraries for another architecture into a
# directory, for a cross build to find and link: Debian's cross packages bring
# a compiler and the C and C++ runtimes, but no other library.
#   scripts/target-libs.sh ARCH DIR PACKAGE...
# The packages are downloaded, not installed: an installed foreign library would
# have to match the host's C library version exactly, and upgrading the host's
# C library is not this script's business. Only the list of architectures that
# apt knows is changed (dpkg --add-architecture). DIR gets usr/include and
# usr/lib/TRIPLET of each package; a stamp records what it holds, so a second
# run with the same packages does nothing.
set -euo pipefail
arch=$1 dir=$2
shift 2
stamp="$dir/.packages"
[ "$(cat "$stamp" 2>/dev/null)" != "$arch $*" ] || exit 0
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
source "$(dirname "$0")/apt-locks.sh"

if ! { [ "$(dpkg --print-architecture)" = "$arch" ] || dpkg --print-foreign-architectures | grep -qx "$arch"; }; then
  echo "adding the $arch architecture to apt's package lists" >&2
  wait_for_locks
  $sudo dpkg --add-architecture "$arch"
  apt_update
elif ! apt-cache show "$1:$arch" >/dev/null 2>&1; then
  apt_update
fi
downloads=$(mktemp -d)
trap 'rm -rf "$downloads"' EXIT
# apt-get download runs as the unprivileged _apt user when it can, which needs
# a directory that user may write to.
chmod 0777 "$downloads"
(cd "$downloads" && apt-get download -qq "${@/%/:$arch}")
rm -rf "$dir"
mkdir -p "$dir"
for deb in "$downloads"/*.deb; do
  dpkg-deb -x "$deb" "$dir"
done
echo "$arch $*" >"$stamp"
