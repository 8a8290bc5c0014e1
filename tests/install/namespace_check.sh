#!/usr/bin/env bash
# Every name the installed library defines for a linker to see is in namespace
# vqmeter, so that none can collide with a consumer's own. Left aside are only
# what the compiler and the standard library emit on their own: names reserved
# to the implementation (starting with "__", or "_" and a capital other than
# the mangling's Z, such as the sanitizers' and libFuzzer's), the personality
# routine's reference, and instantiations of std:: templates inlined from the
# library's headers.
# Usage: namespace_check.sh NM LIBRARY
set -euo pipefail
nm=$1
library=$2

# Judged by the mangled names, whose prefix says where a name lives even when
# the demangled form starts with a return type: _ZN7vqmeter... (and the guard
# variables, local statics, vtables and type information of such names) is in
# the namespace; _ZNSt.../_ZSt... and the like are std:: instantiations.
symbols=$("$nm" -g --defined-only "$library" | awk 'NF >= 3 { print $3 }' | sort -u)
ours='^_Z(T[VIST]|GV|GR)?Z?(N[KVRO]*)?7vqmeter'
standard='^_Z(T[VIST]|GV|GR)?Z?(N[KVRO]*)?(St|S[absiod]|9__gnu_cxx)'
implementation='^(__|_[A-Y]|DW\.ref\.__gxx_personality_v0$)'
outside=$(grep -vE "$ours|$standard|$implementation" <<<"$symbols" || true)
if [ -n "$outside" ]; then
    echo "$library defines names outside namespace vqmeter:" >&2
    if command -v c++filt >/dev/null; then c++filt <<<"$outside"; else echo "$outside"; fi >&2
    exit 1
fi
# The check means something only if the library's API is there to be seen.
for name in _ZN7vqmeter13compare_plane _ZN7vqmeter17compare_sequences _ZN7vqmeter18accumulate_plane_c; do
    grep -q "^$name" <<<"$symbols" || {
        echo "$nm lists no $name... in $library" >&2
        exit 1
    }
done
echo "$(wc -l <<<"$symbols") names defined in $library, all in namespace vqmeter or the implementation's"
