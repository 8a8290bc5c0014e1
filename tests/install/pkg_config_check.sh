#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds tests/consumer/main.cpp
# the way a project without CMake would, with the flags
#   pkg-config --cflags --libs vqmeter
# gives for that prefix, then runs it. Exits 77 (skipped) where pkg-config is
# missing; scripts/deps.sh installs it, so the scripts and CI always run this.
# Takes its settings from the environment (see tests/install/CMakeLists.txt).
set -euo pipefail

fail() {
    echo "pkg-config check: $*" >&2
    exit 1
}

if ! command -v pkg-config >/dev/null; then
    echo "SKIPPED: pkg-config is not installed here (scripts/deps.sh installs pkg-config)"
    exit 77
fi

# EMULATOR: the words that run a program of a cross build (empty otherwise).
read -ra emulator <<<"${EMULATOR:-}"
read -ra cxx_flags <<<"${CXX_FLAGS:-}"
read -ra linker_flags <<<"${LINKER_FLAGS:-}"

rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"
config_args=()
[ -z "$CONFIG" ] || config_args=(--config "$CONFIG")
# Installed in one place, then moved: vqmeter.pc names no absolute directory,
# so it must describe the prefix where it now stands.
"$CMAKE" --install "$BUILD_DIR" --prefix "$WORK_DIR/installed" "${config_args[@]}" >"$WORK_DIR/install.log"
prefix=$WORK_DIR/moved/prefix
mkdir -p "$WORK_DIR/moved"
mv "$WORK_DIR/installed" "$prefix"

# As a user points pkg-config at a private prefix. Nothing from the caller's
# environment may redirect it: no other search path, no sysroot.
pc_dir=$prefix/$LIBDIR/pkgconfig
[ -f "$pc_dir/vqmeter.pc" ] || fail "no $LIBDIR/pkgconfig/vqmeter.pc under the prefix"
unset PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR
pc() {
    PKG_CONFIG_PATH=$pc_dir pkg-config "$@" vqmeter
}
found=$(pc --variable=pcfiledir) || fail "pkg-config does not find vqmeter in $pc_dir"
[ "$found" = "$pc_dir" ] || fail "pkg-config found vqmeter.pc in '$found', not in $pc_dir"

# The file describes the prefix where it stands, at this version: its
# directories are found from its own (${pcfiledir}/../..), so compare them
# resolved.
expect() {
    local what=$1 got=$2 want=$3
    [ "$got" = "$want" ] || fail "$what is '$got', not '$want'"
}
resolved() { # -I/a/b/../c -> -I/a/c; a word without a path as it is
    case $1 in
    */*) echo "${1%%/*}$(realpath -m "/${1#*/}")" ;;
    *) echo "$1" ;;
    esac
}
! grep -E '^[A-Za-z_]+=/' "$pc_dir/vqmeter.pc" || fail "vqmeter.pc names an absolute directory"
expect "--modversion" "$(pc --modversion)" "$VERSION"
expect "prefix" "$(resolved "$(pc --variable=prefix)")" "$prefix"
expect "libdir" "$(resolved "$(pc --variable=libdir)")" "$prefix/$LIBDIR"
expect "includedir" "$(resolved "$(pc --variable=includedir)")" "$prefix/$INCLUDEDIR"
read -ra flags <<<"$(pc --cflags --libs)"
# -pthread: the library scores frames on threads of its own (vqmeter-score's walk).
resolved_flags=()
for flag in "${flags[@]}"; do
    resolved_flags+=("$(resolved "$flag")")
done
expect "--cflags --libs" "${resolved_flags[*]}" "-I$prefix/$INCLUDEDIR -L$prefix/$LIBDIR -lvqmeter_core -pthread"

# The consumer, compiled and linked with nothing but those flags (and this
# build's own compiler and instrumentation), gives every expected figure.
"$CXX_COMPILER" -std=c++17 -Wall -Wextra -Wpedantic -Werror "${cxx_flags[@]}" \
    "$CONSUMER_DIR/main.cpp" -o "$WORK_DIR/consumer" "${flags[@]}" "${linker_flags[@]}" \
    >"$WORK_DIR/consumer-build.log" 2>&1 ||
    fail "building the consumer with pkg-config's flags failed; see $WORK_DIR/consumer-build.log"
"${emulator[@]}" "$WORK_DIR/consumer"
