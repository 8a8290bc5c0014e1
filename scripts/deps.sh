#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that building and testing need and
# that this machine lacks. Extra package names may be given as arguments.
set -euo pipefail
packages=(cmake make g++ libgtest-dev libbenchmark-dev nlohmann-json3-dev libcli11-dev libexpat1-dev
  man-db "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# Another apt or dpkg run (an unattended upgrade, a second script) holds the lock
# for a while; wait for it instead of failing at once.
lock_wait=(-o DPkg::Lock::Timeout=900)
if command -v fuser >/dev/null && $sudo fuser /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock >/dev/null 2>&1; then
  echo "waiting for another package manager to release the dpkg lock (up to 15 min)" >&2
fi
$sudo apt-get "${lock_wait[@]}" update -qq
$sudo apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
