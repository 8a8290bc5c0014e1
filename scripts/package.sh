#!/usr/bin/env bash
# Builds the two Debian packages, vqmeter (the tools) and libvqmeter-dev (the
# library), and checks them: their names and metadata, the dependencies
# dpkg-shlibdeps computed, that each holds exactly the files the build says its
# install component installs, that the programs are hardened as Debian's are
# (readelf: PIE, RELRO, BIND_NOW, the C library's checking variants),
# `lintian -I` (no error, warning or info tag but those overridden with a
# reason, and no stale override), that the unpacked library package alone
# serves a CMake project and a build through pkg-config wherever it is
# unpacked, and that the `deb` preset makes packages with the same files.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh dpkg-dev file lintian binutils ccache
source scripts/compiler-cache.sh

fail() {
    echo "package check: $*" >&2
    exit 1
}

build=build-package
# The packages' layout is the `deb` configure preset's (the prefix /usr, where
# the library and CMake files take Debian's lib/<triplet>, and the hardening
# flags); only the parts that are not packaged are left out here, to build
# faster. Warnings are errors, as in scripts/test.sh's build, whose flags are
# then these to the letter: after it, every file here comes from the compiler
# cache.
package_options=(-DVQMETER_BUILD_TESTS=OFF -DVQMETER_BUILD_BENCHMARKS=OFF -DVQMETER_WERROR=ON "${compiler_cache[@]}")
cmake --preset deb -B "$build" "${package_options[@]}" >/dev/null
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
# Each package and the install component it is made of (cmake/install_layout.cmake).
packages=(vqmeter:tools libvqmeter-dev:dev)
debs=()
for entry in "${packages[@]}"; do
    debs+=("$build/${entry%%:*}_${version}_${arch}.deb")
done
made=$(cd "$build" && ls -- *.deb | sort)
[ "$made" = "$(for deb in "${debs[@]}"; do basename "$deb"; done | sort)" ] ||
    fail "cpack made ${made//$'\n'/ }, not $(for deb in "${debs[@]}"; do basename "$deb"; done)"

field() {
    dpkg-deb -f "$1" "$2"
}
files_of() {
    dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sort
}

for entry in "${packages[@]}"; do
    name=${entry%%:*} component=${entry#*:}
    deb=$build/${name}_${version}_${arch}.deb
    echo "== dpkg-deb -I $deb"
    dpkg-deb -I "$deb"
    echo "== dpkg-deb -c $deb"
    dpkg-deb -c "$deb"
    [ "$(field "$deb" Package)" = "$name" ] || fail "Package is '$(field "$deb" Package)', not $name"
    [ "$(field "$deb" Version)" = "$version" ] || fail "$name: Version is '$(field "$deb" Version)', not $version"
    [ "$(field "$deb" Architecture)" = "$arch" ] || fail "$name: Architecture is '$(field "$deb" Architecture)'"
    [[ "$(field "$deb" Maintainer)" =~ ^[^\<]+\ \<[^\>]+@[^\>]+\>$ ]] ||
        fail "$name: Maintainer is '$(field "$deb" Maintainer)'"
    [ "$(field "$deb" Description | wc -l)" -gt 3 ] || fail "$name: the Description has no long text"
    # Exactly the files an install of the package's component puts in place,
    # in Debian's directories, nothing missing and nothing more.
    expected=$(sed 's|^|./usr/|' "$build/installed-files-$component.txt" | sort)
    [ "$(files_of "$deb")" = "$expected" ] ||
        fail "$name's files differ from $build/installed-files-$component.txt:"$'\n'"$(
            diff <(echo "$expected") <(files_of "$deb"))"
    # What Debian wants of every package.
    for file in "./usr/share/doc/$name/copyright" "./usr/share/doc/$name/changelog.Debian.gz" \
        "./usr/share/lintian/overrides/$name"; do
        grep -qxF "$file" <<<"$(files_of "$deb")" || fail "$name lacks $file"
    done
done
deb=${debs[0]}
dev_deb=${debs[1]}
files=$(files_of "$deb")
dev_files=$(files_of "$dev_deb")

# The tools: the programs and their pages, nothing of the library.
[ "$(field "$deb" Section)" = video ] || fail "vqmeter: Section is '$(field "$deb" Section)'"
[ "$(field "$deb" Recommends)" = parallel ] ||
    fail "vqmeter: Recommends is '$(field "$deb" Recommends)', not parallel (vqmeter-batch runs GNU parallel)"
[[ "$(field "$deb" Description | head -n 1)" == "per-frame PSNR and peak error"* ]] ||
    fail "vqmeter: the Description starts '$(field "$deb" Description | head -n 1)'"
for file in ./usr/bin/vqmeter ./usr/bin/vqmeter-summary ./usr/bin/vqmeter-probe ./usr/bin/vqmeter-batch \
    ./usr/bin/vqmeter-score ./usr/share/man/man1/vqmeter.1.gz ./usr/share/man/man1/vqmeter-probe.1.gz \
    ./usr/share/man/man1/vqmeter-summary.1.gz ./usr/share/man/man1/vqmeter-batch.1.gz \
    ./usr/share/man/man1/vqmeter-score.1.gz; do
    grep -qxF "$file" <<<"$files" || fail "vqmeter lacks $file"
done
! grep -E '^\./usr/(include|lib)/' <<<"$files" || fail "vqmeter holds parts of the library"
! grep -E '^\./usr/share/man/.*[^z]$' <<<"$files" || fail "uncompressed manual pages"

# The library: Section libdevel, and no need of the tools (nor of anything
# else: a static library whose headers need only the C++ standard library).
[ "$(field "$dev_deb" Section)" = libdevel ] || fail "libvqmeter-dev: Section is '$(field "$dev_deb" Section)'"
[ -z "$(field "$dev_deb" Depends)$(field "$dev_deb" Pre-Depends)$(field "$dev_deb" Recommends)" ] ||
    fail "libvqmeter-dev needs '$(field "$dev_deb" Depends)$(field "$dev_deb" Recommends)': the library needs nothing"
[ "$(field "$dev_deb" Suggests)" = vqmeter ] || fail "libvqmeter-dev: Suggests is '$(field "$dev_deb" Suggests)'"
for file in ./usr/include/vqmeter/plane_metric.h ./usr/include/vqmeter/sequence_walk.h \
    "./usr/lib/$multiarch/libvqmeter_core.a" "./usr/lib/$multiarch/cmake/vqmeter/vqmeterConfig.cmake" \
    "./usr/lib/$multiarch/cmake/vqmeter/vqmeterConfigVersion.cmake" \
    "./usr/lib/$multiarch/pkgconfig/vqmeter.pc"; do
    grep -qxF "$file" <<<"$dev_files" || fail "libvqmeter-dev lacks $file"
done
! grep -E '^\./usr/(bin|share/man)/' <<<"$dev_files" || fail "libvqmeter-dev holds tools or their pages"

# Between them, the packages hold every file of a plain install; the files
# only packages have (lintian overrides, Debian changelogs) are not in it.
plain=$(sed 's|^|./usr/|' "$build/installed-files.txt" | sort)
unpackaged=$(comm -23 <(echo "$plain") <(sort <<<"$files"$'\n'"$dev_files"))
[ -z "$unpackaged" ] || fail "files of a plain install in neither package: $unpackaged"
! grep -E 'lintian|changelog\.Debian' <<<"$plain" || fail "a plain install has Debian's own files"

# lintian -I: no error, no warning, no info, and no override left over from a
# fixed finding (each override in packaging/debian/*.lintian-overrides says
# why it is there); never a hardening tag, overridden or not.
# spelling-error-in-binary is left out: it reads every run of letters in a
# program as a word, and the compiler stores short strings (a program name, a
# format name) as instruction immediates, so words glued to an opcode byte
# ("parallelL", "TeH") come and go with unrelated changes. The tools' own
# messages are checked word for word by their tests.
lintian_flags=(--display-info --suppress-tags spelling-error-in-binary)
echo "== lintian -I ${debs[*]}"
lintian_out=$(lintian "${lintian_flags[@]}" --fail-on error,warning,info "${debs[@]}" 2>&1) || {
    echo "$lintian_out" >&2
    fail "lintian found errors, warnings or infos"
}
echo "$lintian_out"
! grep -Ei 'unused.override|mismatched-override' <<<"$lintian_out" ||
    fail "lintian: an override no longer matches anything; remove it from packaging/debian/"
overridden=$(lintian "${lintian_flags[@]}" --show-overrides "${debs[@]}" 2>&1 | grep '^O: ' || true)
! grep -i hardening <<<"$overridden" || fail "a hardening tag is overridden"
echo "overridden, each with its reason in packaging/debian/:"
echo "${overridden:-  none}"

unpacked=$build/unpacked
rm -rf "$unpacked" "$build/unpacked-dev" "$build/consumer"
dpkg-deb -x "$deb" "$unpacked"

# Hardened as Debian builds its programs: position-independent, relocations
# read-only and bound at start (RELRO, BIND_NOW), and, in every program that
# calls a C library function with a checking variant (__NAME_chk), that
# variant in use somewhere (fortified; lintian's hardening-no-fortify-functions
# judges the same way).
libc=$(ldd "$unpacked/usr/bin/vqmeter" | awk '$1 ~ /^libc\.so/ { print $3 }')
[ -n "$libc" ] || fail "no C library found for vqmeter"
fortifiable=$(nm -D --defined-only "$libc" | awk '{ print $3 }' | sed -n 's/^__\(.*\)_chk@.*/\1/p' | sort -u)
echo "== hardening (readelf, nm)"
for program in "$unpacked"/usr/bin/* "$unpacked"/usr/libexec/vqmeter/*; do
    [ "$(head -c 4 "$program")" = $'\x7fELF' ] || continue
    name=$(basename "$program")
    readelf -hW "$program" | grep -q 'Type: *DYN' || fail "$name is not position-independent"
    readelf -lW "$program" | grep -q GNU_RELRO || fail "$name has no RELRO segment"
    readelf -dW "$program" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || fail "$name lacks BIND_NOW"
    imported=$(nm -D --undefined-only "$program" | awk '{ print $2 }' | sed 's/@.*//' | sort -u)
    checked=$(grep -E '^__.*_chk$' <<<"$imported" | grep -vx __stack_chk_fail || true)
    plain_calls=$(comm -12 <(echo "$imported") <(echo "$fortifiable") | tr '\n' ' ')
    [ -z "$plain_calls" ] || [ -n "$checked" ] ||
        fail "$name calls $plain_calls but no checking variant: not fortified"
    echo "$name: PIE, RELRO, BIND_NOW; $(grep -c . <<<"$checked") checking variants (${checked//$'\n'/ })$(
        grep -qx __stack_chk_fail <<<"$imported" && echo ', stack protector')"
done

# Unpacked, the tools package must work on its own.
zgrep -q "^\.TH VQMETER 1 \"\" \"vqmeter $upstream_version\"" "$unpacked/usr/share/man/man1/vqmeter.1.gz" ||
    fail "the packaged manual page does not name version $upstream_version"
status=0
"$unpacked/usr/bin/vqmeter" >/dev/null || status=$?
[ "$status" -eq 255 ] || fail "the packaged vqmeter without operands exited $status, not 255"
for tool in vqmeter-probe vqmeter-batch vqmeter-summary vqmeter-score; do
    said=$("$unpacked/usr/bin/$tool" --version)
    [ "$said" = "$tool $upstream_version" ] || fail "the packaged $tool --version says '$said'"
done

# The tools' Depends must name, each with a minimum version, exactly the
# packages that own the shared libraries the packaged programs are linked
# against.
depends=$(field "$deb" Depends)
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
needed_packages=$(for program in "$unpacked"/usr/bin/* "$unpacked"/usr/libexec/vqmeter/*; do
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

# The library package alone, unpacked away from /usr, must serve a CMake
# project and a build through pkg-config: its CMake package and vqmeter.pc
# find their prefix from where they are, with no help.
dev_prefix=$PWD/$build/unpacked-dev/usr
dpkg-deb -x "$dev_deb" "$build/unpacked-dev"
cmake -S tests/consumer -B "$build/consumer" -DCMAKE_PREFIX_PATH="$dev_prefix" \
    -DVQMETER_EXPECTED_VERSION="$upstream_version" >/dev/null
found=$(sed -n 's/^vqmeter_DIR:PATH=//p' "$build/consumer/CMakeCache.txt")
[ "$found" = "$dev_prefix/lib/$multiarch/cmake/vqmeter" ] || fail "the consumer found the package in '$found'"
cmake --build "$build/consumer" >/dev/null
"$build/consumer/consumer"

pc_file=$dev_prefix/lib/$multiarch/pkgconfig/vqmeter.pc
! grep -E '^[a-z_]+=/' "$pc_file" || fail "vqmeter.pc names an absolute directory"
unset PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR
pc() {
    PKG_CONFIG_PATH=$dev_prefix/lib/$multiarch/pkgconfig pkg-config "$@" vqmeter
}
for expected in "prefix $dev_prefix" "libdir $dev_prefix/lib/$multiarch" "includedir $dev_prefix/include"; do
    variable=${expected%% *}
    [ "$(realpath -m "$(pc --variable="$variable")")" = "${expected#* }" ] ||
        fail "the packaged vqmeter.pc gives $variable '$(pc --variable="$variable")', not '${expected#* }'"
done
[ "$(pc --modversion)" = "$upstream_version" ] ||
    fail "the packaged vqmeter.pc gives version '$(pc --modversion)', not $upstream_version"
read -ra pc_flags <<<"$(pc --cflags --libs)"
c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror tests/consumer/main.cpp -o "$build/consumer/pc-consumer" \
    "${pc_flags[@]}"
"$build/consumer/pc-consumer"

# The `deb` preset, as `cmake --workflow --preset release` runs it, must make
# the same packages: same names, same files with the same modes.
# Its tests and benchmarks install nothing, and scripts/test.sh builds and runs
# them: they are left out here, which halves this check's build.
echo "== the deb preset's packages"
cmake --preset deb "${package_options[@]}" >/dev/null
cmake --build --preset deb >/dev/null
preset_build=build-deb  # the binaryDir of the deb configure preset
rm -f "$preset_build"/*.deb
cpack --preset deb >"$build/cpack-preset.log" 2>&1 || {
    cat "$build/cpack-preset.log" >&2
    fail "cpack --preset deb failed"
}
listing() {
    dpkg-deb -c "$1" | awk '{ print $1, $2, $6 }'
}
for deb_file in "${debs[@]}"; do
    preset_deb=$preset_build/$(basename "$deb_file")
    [ -f "$preset_deb" ] ||
        fail "the deb preset made $(ls "$preset_build"/*.deb 2>/dev/null), not $(basename "$deb_file")"
    [ "$(listing "$deb_file")" = "$(listing "$preset_deb")" ] ||
        fail "the deb preset's package differs from $deb_file:"$'\n'"$(
            diff <(listing "$deb_file") <(listing "$preset_deb"))"
done

echo "package check: $(for deb_file in "${debs[@]}"; do basename "$deb_file"; done | tr '\n' ' ')are complete," \
    "hardened and lintian-clean, the deb preset makes the same files (vqmeter Depends: $depends)"
