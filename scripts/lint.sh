#!/usr/bin/env bash
# Lints every C++ file of the project and fails on any finding: clang-format
# must leave each file as written (.clang-format), and clang-tidy (.clang-tidy)
# must report nothing. clang-tidy takes each file's flags from the
# compile_commands.json of build-lint/, a clang++ build configured here with
# the optional parts switched on, so that it sees every file as it is built.
set -euo pipefail
cd "$(dirname "$0")/.."
# The cross compiler brings the AArch64 C++ headers that the NEON kernel is
# checked against.
scripts/deps.sh clang clang-format clang-tidy g++-aarch64-linux-gnu shellcheck

# vqmeter-batch is a POSIX sh script that runs on every host a job lands on:
# shellcheck holds it to sh (no bashisms), and its test and benchmark to bash.
shellcheck --shell=sh batch/vqmeter-batch.sh.in
shellcheck --shell=bash batch/tests/batch_check.sh bench/batch_bench.sh
# The bash completion, and the checks of it, of the tests' labels and of the
# manual pages' cross-references.
shellcheck --shell=bash completions/vqmeter.bash.in tests/completion_check.sh tests/label_check.sh \
  tests/install/see_also_check.sh
echo "shellcheck: vqmeter-batch, its test and its benchmark, the completion and its checks are clean"

mapfile -t files < <(git ls-files '*.cpp' '*.h')
echo "clang-format: checking ${#files[@]} files"
clang-format --dry-run -Werror "${files[@]}"

build=build-lint
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DVQMETER_BUILD_FUZZERS=ON -DVQMETER_BUILD_SUMMARY=ON -DVQMETER_BUILD_PROBE=ON -DVQMETER_BUILD_SCORE=ON -DVQMETER_BUILD_TESTS=ON \
    -DVQMETER_BUILD_BENCHMARKS=ON --no-warn-unused-cli >/dev/null

# Kernels for another processor family than this machine's are not part of the
# build-lint build; each is checked with the flags of a build for its target.
declare -A foreign_units=(
    [lib/plane_kernel_neon.cpp]="--target=aarch64-linux-gnu -std=c++17 -Ilib -Wall -Wextra -Wpedantic"
    [lib/pair_kernel_neon.cpp]="--target=aarch64-linux-gnu -std=c++17 -Ilib -Wall -Wextra -Wpedantic"
    [lib/ssim_kernel_neon.cpp]="--target=aarch64-linux-gnu -std=c++17 -Ilib -Wall -Wextra -Wpedantic -ffp-contract=off"
)

# tests/consumer is a project of its own, built only by the install test; it
# is linted with the flags that project uses.
not_in_build=(':!:tests/consumer/*')
for unit in "${!foreign_units[@]}"; do not_in_build+=(":!:$unit"); done
mapfile -t units < <(git ls-files '*.cpp' "${not_in_build[@]}")
missing=0
for unit in "${units[@]}"; do
    if ! grep -qF "\"file\": \"$PWD/$unit\"" "$build/compile_commands.json"; then
        echo "lint: $unit is not part of the $build build, so clang-tidy cannot check it" >&2
        missing=1
    fi
done
[ "$missing" -eq 0 ] || exit 1

# One clang-tidy per file, two at a time or more; a file's report is printed
# whole, and only when it has findings.
tidy_one() {
    local out
    if ! out=$(clang-tidy --quiet "$@" 2>&1); then
        printf '%s\n' "$out" >&2
        return 1
    fi
}
export -f tidy_one
echo "clang-tidy: checking ${#units[@]} files, ${!foreign_units[*]} and tests/consumer/main.cpp"
status=0
printf '%s\n' "${units[@]}" |
    xargs -P "$(nproc)" -I '{}' bash -c 'tidy_one -p "$1" "$2"' _ "$build" '{}' || status=1
for unit in "${!foreign_units[@]}"; do
    # shellcheck disable=SC2086 # the flags are words
    tidy_one "$unit" -- ${foreign_units[$unit]} || status=1
done
tidy_one tests/consumer/main.cpp -- -std=c++17 -Ilib -Wall -Wextra -Wpedantic || status=1
if [ "$status" -ne 0 ]; then
    echo "lint: clang-tidy reported findings" >&2
    exit 1
fi
echo "lint: no findings"
