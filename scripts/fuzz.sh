#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, ASan, UBSan) and runs every fuzz target over its
# seeds for a fixed number of executions: 20000 each unless a count is given, e.g.
# `scripts/fuzz.sh 10000000` for a long run (the session target gets a share, see below).
# Inputs the fuzzer finds worth keeping go to build/fuzz/corpus/<target>, never into the
# seeds; a finding stops the run with the input saved as build/fuzz/findings/<target>/
# crash-* (or leak-*, timeout-*, oom-*).
#
# FUZZ_WORK_DIR puts the kept inputs elsewhere (the test command starts from the seeds alone
# each time, so its stage takes the same time however long the runs before it were), and
# FUZZ_SEED fixes libFuzzer's random choices (0, the default, draws them from the time).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
runs="${1:-20000}"
command -v clang++ >/dev/null || bash scripts/setup.sh test

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${FUZZ_JOBS:-1}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# The session target runs a whole server per input (a few hundred a second, against tens of
# thousands for the readers): it gets half the count, and shorter inputs.
declare -A share=([session]=2)
declare -A max_len=([session]=1024)

for target in build/fuzz/bin/*_fuzz; do
    name="$(basename "$target" _fuzz)"
    target_runs=$((runs / ${share[$name]:-1}))
    [ "$target_runs" -ge 1 ] || target_runs=1
    work="${FUZZ_WORK_DIR:-build/fuzz/corpus}/$name"
    findings="build/fuzz/findings/$name"
    mkdir -p "$work" "$findings"
    echo "=== fuzz: $name ($target_runs runs) ==="
    # A target that takes over ten seconds on one input is stalling; over 2 GB, unbounded.
    "$target" -runs="$target_runs" -timeout=10 -rss_limit_mb=2048 -max_len="${max_len[$name]:-8192}" \
        -seed="${FUZZ_SEED:-0}" -artifact_prefix="$findings/" -print_final_stats=1 \
        "$work" "fuzz/corpus/$name" 2>"$findings/log.txt" ||
        {
            tail -n 40 "$findings/log.txt"
            echo "fuzz: $name found a fault; the input is in $findings/" >&2
            exit 1
        }
    grep -E "^stat::number_of_executed_units|^Done" "$findings/log.txt" || true
done
echo "fuzz: every target ran its executions with nothing found"
