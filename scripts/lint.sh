#!/usr/bin/env bash
# Lints every C++ file of the project and fails on any finding: clang-format
# must leave each file as written (.clang-format), and clang-tidy (.clang-tidy)
# must report nothing. clang-tidy takes each file's flags from the
# compile_commands.json of build-lint/, a clang++ build configured here with
# the optional parts switched on, so that it sees every file as it is built.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh clang clang-format clang-tidy

mapfile -t files < <(git ls-files '*.cpp' '*.h')
echo "clang-format: checking ${#files[@]} files"
clang-format --dry-run -Werror "${files[@]}"

build=build-lint
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DVQMETER_BUILD_FUZZERS=ON -DVQMETER_BUILD_SUMMARY=ON -DVQMETER_BUILD_TESTS=ON \
    -DVQMETER_BUILD_BENCHMARKS=ON --no-warn-unused-cli >/dev/null

# tests/consumer is a project of its own, built only by the install test; it
# is linted with the flags that project uses.
mapfile -t units < <(git ls-files '*.cpp' ':!:tests/consumer/*')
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
echo "clang-tidy: checking ${#units[@]} files and tests/consumer/main.cpp"
status=0
printf '%s\n' "${units[@]}" |
    xargs -P "$(nproc)" -I '{}' bash -c 'tidy_one -p "$1" "$2"' _ "$build" '{}' || status=1
tidy_one tests/consumer/main.cpp -- -std=c++17 -Isrc -Wall -Wextra -Wpedantic || status=1
if [ "$status" -ne 0 ]; then
    echo "lint: clang-tidy reported findings" >&2
    exit 1
fi
echo "lint: no findings"
