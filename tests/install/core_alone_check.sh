#!/usr/bin/env bash
# The core (vqmeter, its library and CMake package) must configure, build and
# install with a C++17 compiler and CMake alone. Every optional part's finder
# is pointed away, as on a machine without their packages: the configure must
# say what it skipped and which Debian packages would bring it in, and asking
# for a part explicitly must then fail, naming the packages.
# Takes its settings from the environment (see tests/install/CMakeLists.txt).
set -euo pipefail

fail() {
    echo "core alone: $*" >&2
    exit 1
}

rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"
build=$WORK_DIR/build
# A cross build configures with its toolchain file and runs the tool under its
# emulator.
toolchain_args=()
[ -z "${TOOLCHAIN_FILE:-}" ] || toolchain_args=(-DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE")
read -ra emulator <<<"${EMULATOR:-}"
no_finders=()
for package in CLI11 nlohmann_json GTest EXPAT benchmark; do
    no_finders+=("-DCMAKE_DISABLE_FIND_PACKAGE_$package=ON")
done

# Without optimisation: what is checked here is that the core configures,
# builds and installs alone, which the level does not change, and the release
# build it runs beside has compiled the same code optimised already; the
# optimised build took three times the wall time.
configure() {
    "$CMAKE" -S "$SOURCE_DIR" -B "$build" -DCMAKE_CXX_COMPILER="$CXX_COMPILER" \
        -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG= "${toolchain_args[@]}" \
        "${no_finders[@]}" "$@" 2>&1
}

out=$(configure) || fail "configuring the core alone failed:"$'\n'"$out"
for skipped in \
    "Skipping vqmeter-summary, the report summariser: CLI11, nlohmann_json not found (Debian: apt-get install libcli11-dev nlohmann-json3-dev)" \
    "Skipping the tests: GTest not found (Debian: apt-get install libgtest-dev)" \
    "Skipping the kernel benchmarks: benchmark not found (Debian: apt-get install libbenchmark-dev)"; do
    grep -qF -- "-- $skipped" <<<"$out" || fail "the configure did not say: $skipped"$'\n'"$out"
done

"$CMAKE" --build "$build" -j 2 >"$WORK_DIR/build.log" 2>&1 ||
    fail "building the core alone failed; see $WORK_DIR/build.log"
status=0
"${emulator[@]}" "$build/vqmeter" >/dev/null || status=$?
[ "$status" -eq 255 ] || fail "the core's vqmeter without operands exited $status, not 255"

# What it installs is the core's part of the layout, and all of it lands.
prefix=$WORK_DIR/prefix
"$CMAKE" --install "$build" --prefix "$prefix" >"$WORK_DIR/install.log"
installed=$(cd "$prefix" && find . -type f -printf '%P\n' | sort)
[ "$installed" = "$(sort "$build/installed-files.txt")" ] ||
    fail "the installed files differ from $build/installed-files.txt"
grep -qx 'bin/vqmeter' <<<"$installed" || fail "vqmeter was not installed"
grep -q 'cmake/vqmeter/vqmeterConfig.cmake$' <<<"$installed" || fail "the CMake package was not installed"
! grep -qx 'bin/vqmeter-summary' <<<"$installed" || fail "vqmeter-summary was installed although skipped"

# Each part asked for explicitly: a configure error that names its packages.
expect_refusal() {
    local option=$1 packages=$2 out
    if out=$(configure "-D$option=ON"); then
        fail "$option=ON configured without its dependencies"
    fi
    # (CMake wraps an error's text at any blank)
    tr -s ' \n' '  ' <<<"$out" | grep -qF "apt-get install $packages" ||
        fail "$option=ON failed without naming $packages:"$'\n'"$out"
    configure "-D$option=AUTO" >/dev/null || fail "going back to $option=AUTO failed"
}
expect_refusal VQMETER_BUILD_SUMMARY "libcli11-dev nlohmann-json3-dev"
expect_refusal VQMETER_BUILD_TESTS libgtest-dev
expect_refusal VQMETER_BUILD_BENCHMARKS libbenchmark-dev
echo "core alone: configured, built and installed without any optional part"
