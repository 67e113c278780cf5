#!/bin/sh
# Runs every fuzz target for a bounded time, starting from the seed corpus in the repository.
# New inputs are kept in the build directory, so the repository's corpus only changes by hand.
#
#   scripts/fuzz.sh BUILD_DIR SECONDS
#
# A crash, leak, time-out or failed check leaves the input in BUILD_DIR/artifacts/ and fails
# the run. One line of figures per target goes to BUILD_DIR/figures.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
build="$1"
seconds="$2"
mkdir -p "$build/artifacts" "$build/corpus"
: >"$build/figures"
status=0
for seeds in "$top"/fuzz/corpus/*/; do
    name=$(basename "$seeds")
    target="$build/${name}_fuzz"
    corpus="$build/corpus/$name"
    mkdir -p "$corpus"
    log="$build/$name.log"
    echo "fuzz: $name for ${seconds}s"
    if ! "$target" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=1024 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
        "$corpus" "$seeds" >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "fuzz: $name FAILED; the input is in $build/artifacts/" >&2
        status=1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    inputs=$(find "$corpus" -type f | wc -l)
    echo "fuzz: $name: ${runs:-0} runs in ${seconds}s, corpus $inputs inputs" | tee -a "$build/figures"
done
exit $status
