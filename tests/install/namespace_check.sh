#!/usr/bin/env bash
# Every name the installed library defines for a linker to see is in namespace
# vqmeter, so that none can collide with a consumer's own. Left aside are only
# what the compiler and the standard library emit on their own: names reserved
# to the implementation (starting with "__" or "_" and a capital, such as the
# sanitizers' and libFuzzer's), the personality routine's reference, and
# instantiations of std:: templates inlined from the library's headers.
# Usage: namespace_check.sh NM LIBRARY
set -euo pipefail
nm=$1
library=$2

symbols=$("$nm" -C -g --defined-only "$library" | awk 'NF >= 3 { $1 = ""; $2 = ""; sub(/^  /, ""); print }')
outside=$(grep -vE '^(vqmeter::|(guard variable|typeinfo|typeinfo name|vtable) for vqmeter::|std::|__|_[A-Z]|DW\.ref\.__gxx_personality_v0$)' <<<"$symbols" || true)
if [ -n "$outside" ]; then
    echo "$library defines names outside namespace vqmeter:" >&2
    echo "$outside" >&2
    exit 1
fi
# The check means something only if the library's API is there to be seen.
for name in 'vqmeter::compare_plane(' 'vqmeter::compare_sequences(' 'vqmeter::accumulate_plane_c('; do
    grep -qF "$name" <<<"$symbols" || {
        echo "$nm lists no $name in $library" >&2
        exit 1
    }
done
echo "$(wc -l <<<"$symbols") names defined in $library, all in namespace vqmeter or the implementation's"
