#!/usr/bin/env bash
# Installs the build into a scratch prefix, checks what landed there, and builds
# and runs tests/consumer, a project of its own that finds the installed package
# with find_package() and links vqmeter::vqmeter. (pkg_config_check.sh builds
# the same consumer through pkg-config.)
# Takes its settings from the environment (see tests/install/CMakeLists.txt).
set -euo pipefail

fail() {
    echo "install check: $*" >&2
    exit 1
}

# EMULATOR: the words that run a program of a cross build (empty otherwise).
read -ra emulator <<<"${EMULATOR:-}"
toolchain_args=()
[ -z "${TOOLCHAIN_FILE:-}" ] || toolchain_args=(-DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE")

rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"
config_args=()
[ -z "$CONFIG" ] || config_args=(--config "$CONFIG")

# Installed in one place, then moved, as an unpacked archive or a copied
# prefix is: everything below must work where the prefix now stands.
"$CMAKE" --install "$BUILD_DIR" --prefix "$WORK_DIR/installed" "${config_args[@]}" >"$WORK_DIR/install.log"
prefix=$WORK_DIR/moved/prefix
mkdir -p "$WORK_DIR/moved"
mv "$WORK_DIR/installed" "$prefix"

# Exactly the files the build says it installs (INSTALLED_FILES, written by
# cmake/install_layout.cmake), among them always the tool, its manual page,
# the licence, the headers and the CMake package.
installed=$(cd "$prefix" && find . -type f -printf '%P\n' | sort)
expected=$(sort "$INSTALLED_FILES")
[ "$installed" = "$expected" ] ||
    fail "the prefix differs from $INSTALLED_FILES:"$'\n'"$(diff <(echo "$expected") <(echo "$installed"))"
for file in "$BINDIR/vqmeter" "$DOCDIR/copyright" \
    "$INCLUDEDIR/vqmeter/plane_metric.h" "$INCLUDEDIR/vqmeter/plane_kernels.h" \
    "$INCLUDEDIR/vqmeter/sequence_walk.h" "$INCLUDEDIR/vqmeter/pixel_format.h" \
    "$INCLUDEDIR/vqmeter/y4m_header.h" "$CMAKEDIR/vqmeterConfig.cmake" \
    "$CMAKEDIR/vqmeterConfigVersion.cmake" "$CMAKEDIR/vqmeterTargets.cmake" \
    "$LIBDIR/pkgconfig/vqmeter.pc"; do
    grep -qxF "$file" <<<"$installed" || fail "$file was not installed"
done
# The files only the Debian packages carry stay out of a plain install.
! grep -E 'lintian|changelog\.Debian' <<<"$installed" || fail "a plain install has the Debian packages' own files"

# Every installed program has a bash completion where bash-completion looks
# for one in this prefix (XDG_DATA_DIRS), and bash-completion's own loader
# finds it there, where it is installed (scripts/deps.sh installs it).
completions=share/bash-completion/completions
for program in "$prefix/$BINDIR"/*; do
    name=$(basename "$program")
    grep -qxF "$completions/$name" <<<"$installed" || fail "no bash completion installed for $name"
done
bash_completion=/usr/share/bash-completion/bash_completion
if [ -f "$bash_completion" ]; then
    for program in "$prefix/$BINDIR"/*; do
        name=$(basename "$program")
        # shellcheck disable=SC2016 # expanded by the inner bash
        loaded=$(XDG_DATA_DIRS=$prefix/share BASH_COMPLETION_USER_DIR=$WORK_DIR/none \
            bash --norc -c 'source "$1"; __load_completion "$2" && complete -p "$2"' _ \
            "$bash_completion" "$name" 2>&1) || fail "bash-completion did not load a completion for $name: $loaded"
        [[ "$loaded" == "complete -F "*" $name" ]] || fail "bash-completion loaded for $name: $loaded"
    done
fi

# Each installed header compiles alone with nothing but the prefix's include/
# to find the others in, as <vqmeter/NAME.h>: none needs a header that is not
# installed.
for header in "$prefix/$INCLUDEDIR"/vqmeter/*.h; do
    "$CXX_COMPILER" -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only \
        -I"$prefix/$INCLUDEDIR" -x c++ "$header" ||
        fail "the installed $(basename "$header") does not compile on its own"
done

# The installed tool is the real one: with no operands it prints its usage.
status=0
out=$("${emulator[@]}" "$prefix/$BINDIR/vqmeter") || status=$?
[ "$status" -eq 255 ] || fail "installed vqmeter without operands exited $status, not 255"
case "$out" in *" vqmeter width height imgfile1 imgfile2 outfile"*) ;;
*) fail "installed vqmeter printed no usage text: $out" ;;
esac

# The installed probe, where the build has it, is the real one, at this version.
if grep -qx "$BINDIR/vqmeter-probe" <<<"$installed"; then
    probe_version=$("${emulator[@]}" "$prefix/$BINDIR/vqmeter-probe" --version)
    [ "$probe_version" = "vqmeter-probe $VERSION" ] ||
        fail "installed vqmeter-probe --version says '$probe_version'"
fi

# The installed scorer, where the build has it, is the real one, at this version.
if grep -qx "$BINDIR/vqmeter-score" <<<"$installed"; then
    score_version=$("${emulator[@]}" "$prefix/$BINDIR/vqmeter-score" --version)
    [ "$score_version" = "vqmeter-score $VERSION" ] ||
        fail "installed vqmeter-score --version says '$score_version'"
fi

# The installed batch driver, where the build has it, is this version's (a
# shell script, run without the emulator).
if grep -qx "$BINDIR/vqmeter-batch" <<<"$installed"; then
    batch_version=$(PATH=/usr/bin:/bin "$prefix/$BINDIR/vqmeter-batch" --version)
    [ "$batch_version" = "vqmeter-batch $VERSION" ] ||
        fail "installed vqmeter-batch --version says '$batch_version'"
    # It finds its row program in the helper directory, and that finds the
    # tools beside the script: a one-row run scores its pair (where GNU
    # parallel is here and the programs run natively).
    if [ -z "${EMULATOR:-}" ] && command -v parallel >/dev/null; then
        batch_dir=$WORK_DIR/batch
        mkdir -p "$batch_dir"
        head -c 768 /dev/urandom >"$batch_dir/a.yuv"
        head -c 768 /dev/urandom >"$batch_dir/b.yuv"
        printf 'label,width,height,reference,distorted\nrow,16,16,a.yuv,b.yuv\n' >"$batch_dir/m.csv"
        (cd "$batch_dir" && HOME=$batch_dir PATH=/usr/bin:/bin "$prefix/$BINDIR/vqmeter-batch" m.csv out) ||
            fail "the installed vqmeter-batch could not score a pair"
        cmp -s <(cd "$batch_dir" && "$prefix/$BINDIR/vqmeter" 16 16 a.yuv b.yuv /dev/stdout) \
            "$batch_dir/out/row.psnr" || fail "the installed vqmeter-batch wrote another report than vqmeter"
    fi
fi

# The page carries the project's version in its title line.
# (gzip-compressed, unless the build found no gzip)
page=$(grep -xE "$MANDIR/man1/vqmeter\.1(\.gz)?" <<<"$installed") || fail "no manual page was installed"
zgrep -q "^\.TH VQMETER 1 \"\" \"vqmeter $VERSION\"" "$prefix/$page" ||
    fail "the installed manual page does not name version $VERSION"

# The consumer must find this prefix's package at exactly this version.
consumer=$WORK_DIR/consumer
"$CMAKE" -S "$CONSUMER_DIR" -B "$consumer" \
    -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE="$CONFIG" \
    -DCMAKE_CXX_COMPILER="$CXX_COMPILER" "${toolchain_args[@]}" \
    -DCMAKE_CXX_FLAGS="$CXX_FLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="$LINKER_FLAGS" \
    -DVQMETER_EXPECTED_VERSION="$VERSION" >"$WORK_DIR/consumer-configure.log" ||
    fail "configuring the consumer failed; see $WORK_DIR/consumer-configure.log"
found=$(sed -n 's/^vqmeter_DIR:PATH=//p' "$consumer/CMakeCache.txt")
[ "$found" = "$prefix/$CMAKEDIR" ] || fail "the consumer found the package in '$found'"
"$CMAKE" --build "$consumer" "${config_args[@]}" >"$WORK_DIR/consumer-build.log" ||
    fail "building the consumer failed; see $WORK_DIR/consumer-build.log"
"${emulator[@]}" "$consumer/consumer"
