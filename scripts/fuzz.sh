#!/usr/bin/env bash
# Fuzzes the signature block parser and the item reader with libFuzzer: builds the harnesses of
# fuzz/ with clang (-fsanitize=fuzzer, address, undefined) in build/fuzz and runs each for a bounded
# time, starting from the seeds in fuzz/corpus/<name>. Exits non-zero when a harness finds anything
# (crash, sanitizer report, failed check, leak, time-out); the input is kept in
# build/fuzz/artifacts/<name>/.
#
#   scripts/fuzz.sh            each harness for 60 seconds
#   scripts/fuzz.sh SECONDS    each harness for SECONDS
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
case "$seconds" in
    '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac
build="$root/build/fuzz"
jobs=$(nproc 2>/dev/null || echo 2)

for tool in clang clang++; do
    command -v "$tool" >/dev/null || { echo "fuzz.sh needs $tool (apt-get install clang)" >&2; exit 2; }
done

names=()
for source in "$root"/fuzz/*_fuzz.cpp; do
    name=$(basename "$source" _fuzz.cpp)
    names+=("$name")
done

echo "=== fuzz: configure and build in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
    -DQUARN_SANITIZER=address -DQUARN_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs" --target "${names[@]/%/_fuzz}"

status=0
for name in "${names[@]}"; do
    corpus="$build/corpus/$name"
    artifacts="$build/artifacts/$name"
    mkdir -p "$corpus" "$artifacts"
    echo "=== fuzz: $name for ${seconds}s"
    # The first folder collects what the run finds; the seeds are only read. The fuzzer's running
    # commentary goes to a log file; the summary (or, after a finding, the report) is shown.
    log="$build/$name.log"
    if "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$root/fuzz/corpus/$name" \
        >"$log" 2>&1; then
        grep -E '^(Done|stat::)' "$log" || true
    else
        tail -n 80 "$log" >&2
        echo "=== fuzz: $name FOUND A PROBLEM; input in $artifacts/, full output in $log" >&2
        status=1
    fi
done
exit $status
