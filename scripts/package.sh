#!/usr/bin/env bash
# Builds the Debian package and checks it with dpkg-deb: its name and metadata,
# the dependencies dpkg-shlibdeps computed, the files it holds, and that an
# unpacked copy serves a CMake project as an installed prefix would.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh dpkg-dev file

fail() {
    echo "package check: $*" >&2
    exit 1
}

build=build-package
# Configured for /usr, the library and CMake files take Debian's multiarch
# directory (lib/<triplet>), as they would in a distribution's package.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DVQMETER_BUILD_TESTS=OFF -DVQMETER_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || {
    cat "$build/cpack.log" >&2
    fail "cpack failed"
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb=$build/vqmeter_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$build"/*.deb 2>/dev/null)"

echo "== dpkg-deb -I $deb"
dpkg-deb -I "$deb"
echo "== dpkg-deb -c $deb"
dpkg-deb -c "$deb"

field() {
    dpkg-deb -f "$deb" "$1"
}
[ "$(field Package)" = vqmeter ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = video ] || fail "Section is '$(field Section)'"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^\>]+@[^\>]+\>$ ]] || fail "Maintainer is '$(field Maintainer)'"
description=$(field Description)
[[ "$(head -n 1 <<<"$description")" == "per-frame PSNR and peak error"* ]] ||
    fail "Description starts '$(head -n 1 <<<"$description")'"
[ "$(wc -l <<<"$description")" -gt 3 ] || fail "Description has no long text"

contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
for pattern in '\./usr/bin/vqmeter' '\./usr/bin/vqmeter-summary' '\./usr/bin/vqmeter-probe' \
    '\./usr/share/man/man1/vqmeter\.1' '\./usr/share/man/man1/vqmeter-probe\.1' \
    '\./usr/include/vqmeter/plane_metric\.h' '\./usr/include/vqmeter/plane_kernels\.h' \
    '\./usr/include/vqmeter/sequence_walk\.h' '\./usr/lib/([^/]+/)?libvqmeter_core\.a' \
    '\./usr/lib/([^/]+/)?cmake/vqmeter/vqmeterConfig\.cmake' \
    '\./usr/lib/([^/]+/)?cmake/vqmeter/vqmeterConfigVersion\.cmake' \
    '\./usr/lib/([^/]+/)?cmake/vqmeter/vqmeterTargets\.cmake'; do
    grep -Eqx "$pattern" <<<"$contents" || fail "the package lacks $pattern"
done

# Unpacked, the package must work as an installed prefix.
unpacked=$build/unpacked
rm -rf "$unpacked" "$build/consumer"
dpkg-deb -x "$deb" "$unpacked"
grep -q "^\.TH VQMETER 1 \"\" \"vqmeter $version\"" "$unpacked/usr/share/man/man1/vqmeter.1" ||
    fail "the packaged manual page does not name version $version"
status=0
"$unpacked/usr/bin/vqmeter" >/dev/null || status=$?
[ "$status" -eq 255 ] || fail "the packaged vqmeter without operands exited $status, not 255"
probe_version=$("$unpacked/usr/bin/vqmeter-probe" --version)
[ "$probe_version" = "vqmeter-probe $version" ] ||
    fail "the packaged vqmeter-probe --version says '$probe_version'"
summary_version=$("$unpacked/usr/bin/vqmeter-summary" --version)
[ "$summary_version" = "vqmeter-summary $version" ] ||
    fail "the packaged vqmeter-summary --version says '$summary_version'"

# Depends must name, each with a minimum version, exactly the packages that
# own the shared libraries the packaged programs are linked against.
depends=$(field Depends)
# The package that installed a library, wherever the loader found it: dpkg
# records /lib or /usr/lib paths, which a merged /usr makes the same place.
owner() {
    local candidate
    for candidate in "$1" "/usr$1" "$(readlink -f "$1")"; do
        if dpkg -S "$candidate" >/dev/null 2>&1; then
            dpkg -S "$candidate" | head -n 1 | cut -d: -f1
            return
        fi
    done
    fail "no Debian package owns $1"
}
needed_packages=$(for program in "$unpacked"/usr/bin/*; do
    for lib in $(objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }'); do
        path=$(ldd "$program" | awk -v lib="$lib" '$1 == lib { print $3 }')
        [ -n "$path" ] || fail "the loader does not find $lib for $program"
        owner "$path"
    done
done | sort -u) || exit 1
depends_packages=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }' | sort -u)
[ -n "$needed_packages" ] || fail "found no shared library that the programs need"
[ "$depends_packages" = "$needed_packages" ] ||
    fail "Depends is '$depends'; the programs' libraries come from: $(echo $needed_packages)"
while IFS= read -r entry; do
    [[ "$entry" =~ ^[a-z0-9.+-]+\ \(\>=\ [^\)]+\)$ ]] ||
        fail "Depends has '$entry', not a package with a minimum version"
done < <(sed 's/, */\n/g' <<<"$depends")

cmake -S tests/consumer -B "$build/consumer" -DCMAKE_PREFIX_PATH="$PWD/$unpacked/usr" \
    -DVQMETER_EXPECTED_VERSION="$version" >/dev/null
found=$(sed -n 's/^vqmeter_DIR:PATH=//p' "$build/consumer/CMakeCache.txt")
[[ "$found" == "$PWD/$unpacked/usr/lib/"* ]] || fail "the consumer found the package in '$found'"
cmake --build "$build/consumer" >/dev/null
"$build/consumer/consumer"

echo "package check: $deb is complete (Depends: $depends)"
