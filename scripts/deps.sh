#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that building and testing need and
# that this machine lacks. Extra package names may be given as arguments.
# The core (vqmeter and its library) needs only cmake, make and g++; the rest
# serve the summariser (libcli11-dev, nlohmann-json3-dev), the tests (libgtest-dev,
# libexpat1-dev, man-db, pkg-config, and bash-completion, whose loader the
# install test checks finds the tools' completions), vqmeter-batch and its
# tests (parallel, GNU parallel, which runs its jobs) and the benchmarks
# (libbenchmark-dev).
set -euo pipefail
packages=(cmake make g++ libgtest-dev libbenchmark-dev nlohmann-json3-dev libcli11-dev libexpat1-dev
  man-db pkg-config bash-completion parallel "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive

# Another apt or dpkg run may hold the locks for a while: wait for it.
source "$(dirname "$0")/apt-locks.sh"

apt_update
wait_for_locks
$sudo apt-get "${apt_lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
