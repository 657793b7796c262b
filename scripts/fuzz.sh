#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each over its corpus in
# fuzz/corpus/. New inputs go to a scratch folder, so the checked-in corpus stays as it is.
# Usage: scripts/fuzz.sh [--runs N | --seconds S]    (default: --runs 2000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
limit="-runs=2000"
case "${1:-}" in
    --runs) limit="-runs=$2" ;;
    --seconds) limit="-max_total_time=$2" ;;
    "") ;;
    *) echo "usage: $0 [--runs N | --seconds S]" >&2; exit 2 ;;
esac
"$here/deps.sh" fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVIK_FUZZ=ON \
    -DBUILD_TESTING=OFF -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$root/build-fuzz" --parallel "$(nproc)" --target fuzz_quickconnect fuzz_record fuzz_transcript
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
# Qt wants a private runtime directory (mode 0700, as mktemp -d makes it); a bare session has none.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d)
    export XDG_RUNTIME_DIR
    trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
artifacts="$root/build-fuzz/artifacts"
mkdir -p "$artifacts"
for target in quickconnect record transcript; do
    scratch=$(mktemp -d)
    log="$root/build-fuzz/fuzz_$target.log"
    status=0
    "$root/build-fuzz/fuzz/fuzz_$target" "$limit" -artifact_prefix="$artifacts/$target-" \
        "$scratch" "$root/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
    rm -rf "$scratch"
    if [ "$status" -ne 0 ]; then
        tail -n 60 "$log"
        echo "fuzz_$target failed (exit $status); its input is in $artifacts"
        exit 1
    fi
    echo "fuzz_$target: $(grep -E '^Done' "$log")"
done
