#!/usr/bin/env bash
# Builds the Debian package and checks it: its name and metadata, the
# dependencies dpkg-shlibdeps computed, that it holds exactly the files the
# build says it installs, lintian (no error, no warning, no stale override),
# that an unpacked copy serves a CMake project and a build through pkg-config
# as an installed prefix would, and that the `deb` preset makes a package with
# the same files.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh dpkg-dev file lintian

fail() {
    echo "package check: $*" >&2
    exit 1
}

build=build-package
# The package's layout is the `deb` configure preset's (the prefix /usr, where
# the library and CMake files take Debian's lib/<triplet>); only the parts that
# are not packaged are left out here, to build faster.
cmake --preset deb -B "$build" -DVQMETER_BUILD_TESTS=OFF -DVQMETER_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || {
    cat "$build/cpack.log" >&2
    fail "cpack failed"
}

upstream_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
revision=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_RELEASE "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$revision" ] || fail "no Debian revision in $build/CPackConfig.cmake"
version=$upstream_version-$revision
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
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
[ "$(field Recommends)" = parallel ] || fail "Recommends is '$(field Recommends)', not parallel (vqmeter-batch runs GNU parallel)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^\>]+@[^\>]+\>$ ]] || fail "Maintainer is '$(field Maintainer)'"
description=$(field Description)
[[ "$(head -n 1 <<<"$description")" == "per-frame PSNR and peak error"* ]] ||
    fail "Description starts '$(head -n 1 <<<"$description")'"
[ "$(wc -l <<<"$description")" -gt 3 ] || fail "Description has no long text"

# Exactly the files the build installs (cmake/install_layout.cmake lists them),
# in Debian's directories, nothing missing and nothing more.
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
expected=$(sed 's|^|./usr/|' "$build/installed-files.txt" | sort)
[ "$files" = "$expected" ] ||
    fail "the package's files differ from $build/installed-files.txt:"$'\n'"$(diff <(echo "$expected") <(echo "$files"))"
for file in ./usr/bin/vqmeter ./usr/bin/vqmeter-summary ./usr/bin/vqmeter-probe ./usr/bin/vqmeter-batch \
    ./usr/bin/vqmeter-score \
    ./usr/share/man/man1/vqmeter.1.gz ./usr/share/man/man1/vqmeter-probe.1.gz \
    ./usr/share/man/man1/vqmeter-summary.1.gz ./usr/share/man/man1/vqmeter-score.1.gz \
    ./usr/share/man/man1/vqmeter-batch.1.gz \
    ./usr/share/doc/vqmeter/copyright ./usr/share/doc/vqmeter/changelog.Debian.gz \
    ./usr/include/vqmeter/plane_metric.h "./usr/lib/$multiarch/libvqmeter_core.a" \
    "./usr/lib/$multiarch/cmake/vqmeter/vqmeterConfig.cmake" \
    "./usr/lib/$multiarch/pkgconfig/vqmeter.pc"; do
    grep -qxF "$file" <<<"$files" || fail "the package lacks $file"
done
! grep -E '^\./usr/share/man/.*[^z]$' <<<"$files" || fail "uncompressed manual pages"

# lintian: no error, no warning, and no override left over from a fixed finding
# (each override in packaging/debian/lintian-overrides says why it is there).
echo "== lintian $deb"
lintian_out=$(lintian --display-info --fail-on error,warning "$deb" 2>&1) || {
    echo "$lintian_out" >&2
    fail "lintian found errors or warnings"
}
echo "$lintian_out"
! grep -Ei 'unused.override|mismatched-override' <<<"$lintian_out" ||
    fail "lintian: an override no longer matches anything; remove it from packaging/debian/lintian-overrides"

# Unpacked, the package must work as an installed prefix.
unpacked=$build/unpacked
rm -rf "$unpacked" "$build/consumer"
dpkg-deb -x "$deb" "$unpacked"
zgrep -q "^\.TH VQMETER 1 \"\" \"vqmeter $upstream_version\"" "$unpacked/usr/share/man/man1/vqmeter.1.gz" ||
    fail "the packaged manual page does not name version $upstream_version"
status=0
"$unpacked/usr/bin/vqmeter" >/dev/null || status=$?
[ "$status" -eq 255 ] || fail "the packaged vqmeter without operands exited $status, not 255"
probe_version=$("$unpacked/usr/bin/vqmeter-probe" --version)
[ "$probe_version" = "vqmeter-probe $upstream_version" ] ||
    fail "the packaged vqmeter-probe --version says '$probe_version'"
batch_version=$("$unpacked/usr/bin/vqmeter-batch" --version)
[ "$batch_version" = "vqmeter-batch $upstream_version" ] ||
    fail "the packaged vqmeter-batch --version says '$batch_version'"
score_version=$("$unpacked/usr/bin/vqmeter-score" --version)
[ "$score_version" = "vqmeter-score $upstream_version" ] ||
    fail "the packaged vqmeter-score --version says '$score_version'"
summary_version=$("$unpacked/usr/bin/vqmeter-summary" --version)
[ "$summary_version" = "vqmeter-summary $upstream_version" ] ||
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
    # vqmeter-batch is a shell script: no shared libraries of its own.
    [ "$(head -c 4 "$program")" = $'\x7fELF' ] || continue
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
    -DVQMETER_EXPECTED_VERSION="$upstream_version" >/dev/null
found=$(sed -n 's/^vqmeter_DIR:PATH=//p' "$build/consumer/CMakeCache.txt")
[[ "$found" == "$PWD/$unpacked/usr/lib/"* ]] || fail "the consumer found the package in '$found'"
cmake --build "$build/consumer" >/dev/null
"$build/consumer/consumer"

# vqmeter.pc names the package's own directories, and serves a build without
# CMake when pkg-config is told where the unpacked tree stands.
unset PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR
pc() {
    PKG_CONFIG_PATH=$unpacked/usr/lib/$multiarch/pkgconfig pkg-config "$@" vqmeter
}
for expected in "prefix /usr" "libdir /usr/lib/$multiarch" "includedir /usr/include"; do
    variable=${expected%% *}
    [ "$(pc --variable="$variable")" = "${expected#* }" ] ||
        fail "the packaged vqmeter.pc gives $variable '$(pc --variable="$variable")', not '${expected#* }'"
done
[ "$(pc --modversion)" = "$upstream_version" ] ||
    fail "the packaged vqmeter.pc gives version '$(pc --modversion)', not $upstream_version"
read -ra pc_flags <<<"$(pc --define-variable=prefix="$PWD/$unpacked/usr" --cflags --libs)"
c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror tests/consumer/main.cpp -o "$build/consumer/pc-consumer" \
    "${pc_flags[@]}"
"$build/consumer/pc-consumer"

# The `deb` preset, as `cmake --workflow --preset release` runs it, must make
# the same package: same name, same files with the same modes.
echo "== the deb preset's package"
cmake --preset deb >/dev/null
cmake --build --preset deb >/dev/null
preset_build=build-deb  # the binaryDir of the deb configure preset
rm -f "$preset_build"/*.deb
cpack --preset deb >"$build/cpack-preset.log" 2>&1 || {
    cat "$build/cpack-preset.log" >&2
    fail "cpack --preset deb failed"
}
preset_deb=$preset_build/$(basename "$deb")
[ -f "$preset_deb" ] || fail "the deb preset made $(ls "$preset_build"/*.deb 2>/dev/null), not $(basename "$deb")"
listing() {
    dpkg-deb -c "$1" | awk '{ print $1, $2, $6 }'
}
[ "$(listing "$deb")" = "$(listing "$preset_deb")" ] ||
    fail "the deb preset's package differs from $deb:"$'\n'"$(diff <(listing "$deb") <(listing "$preset_deb"))"

echo "package check: $deb is complete and lintian-clean, the deb preset makes the same files (Depends: $depends)"
