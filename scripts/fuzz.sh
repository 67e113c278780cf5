#!/bin/sh
# Runs every fuzz target for a bounded time, starting from the seed corpus in the repository.
# New inputs are kept in the build directory, so the repository's corpus only changes by hand.
#
#   scripts/fuzz.sh BUILD_DIR SECONDS SANDBOX
#
# The targets only record the dangerous system calls, and they run inside the namespace
# sandbox all the same (SANDBOX is the rc-sandbox binary), with the host's libraries and the
# repository bound in at their own paths.
#
# A crash, leak, time-out or failed check leaves the input in BUILD_DIR/artifacts/ and fails
# the run. One line of figures per target goes to BUILD_DIR/figures.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds="$2"
sandbox="$3"
mkdir -p "$build/artifacts" "$build/corpus" "$build/root/dev"
: >"$build/root/dev/null"
binds=""
for dir in /usr /lib /lib64 "$top"; do
    [ -d "$dir" ] && binds="$binds --bind $dir"
done
: >"$build/figures"
status=0
for seeds in "$top"/fuzz/corpus/*/; do
    name=$(basename "$seeds")
    target="$build/${name}_fuzz"
    corpus="$build/corpus/$name"
    mkdir -p "$corpus"
    log="$build/$name.log"
    echo "fuzz: $name for ${seconds}s"
    # shellcheck disable=SC2086 # one option or directory per word
    if ! "$sandbox" --proc $binds "$build/root" "$target" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=1024 \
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
