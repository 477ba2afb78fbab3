#!/usr/bin/env bash
# Runs each fuzz target in turn for a given time, one at a time and niced.
#   fuzz/run.sh [seconds per target] [target...]     (default 600, all four)
# Builds build-fuzz/ with Clang (SQLT_FUZZ=ON) first. New inputs go to
# fuzz/work/<target>/corpus/ (not kept in git); a crash leaves its
# crash-*/leak-*/timeout-* file in fuzz/work/<target>/, and the log of each
# run is fuzz/work/<target>-<date>.log. Extra libFuzzer options may come in
# FUZZ_OPTIONS, e.g. FUZZ_OPTIONS=-runs=1000000.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(sqltext script jpeg engine)

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSQLT_FUZZ=ON -DSQLT_TESTS=OFF "${launcher[@]}" >/dev/null
nice -n 19 cmake --build build-fuzz -j2 --target "${targets[@]/#/fuzz_}"

# Temporary files (script saves, the engine's data folder) on tmpfs when
# there is one: the targets fsync on every save and commit.
scratch=$(mktemp -d "$( [ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/sqlt-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch QT_QPA_PLATFORM=offscreen
# A small quarantine keeps freed memory in reuse, which matters more here
# than finding late uses of it.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}

for t in "${targets[@]}"; do
    work=$PWD/fuzz/work/$t
    mkdir -p "$work/corpus"
    # Inputs that run quickly are tried more often: a few slow ones (a
    # picture of 100 million pixels in a few hundred bytes) would otherwise
    # take most of the run.
    options=(-max_len=4096 -entropic_scale_per_exec_time=1)
    # A statement needs no more; longer texts only slow the search down.
    [ "$t" = engine ] || [ "$t" = sqltext ] && options=(-max_len=1024 -entropic_scale_per_exec_time=1)
    [ "$t" = engine ] && options+=(-dict="$PWD/fuzz/sql.dict")
    # Qt's caches grow with the inputs, so libFuzzer would look for leaks
    # after nearly every one of them; the replay test checks for leaks.
    [ "$t" = jpeg ] || [ "$t" = script ] && options+=(-detect_leaks=0)
    log=$work-$(date +%Y%m%d-%H%M%S).log
    echo "fuzz_$t: ${seconds}s, log in $log"
    status=0
    # One process (libFuzzer's default): the machine is shared. The timeout
    # is wall time: at nice 19 on a busy machine an input that takes 2 s of
    # processor time (a picture whose coefficients fill the decoder's 256 MB)
    # has taken 33.
    nice -n 19 build-fuzz/fuzz/fuzz_$t -max_total_time="$seconds" -timeout=120 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/" "${options[@]}" ${FUZZ_OPTIONS:-} \
        "$work/corpus" fuzz/corpus/$t fuzz/regressions/$t >"$log" 2>&1 || status=$?
    grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb|SUMMARY)' "$log" || true
    [ $status -eq 0 ] || echo "fuzz_$t stopped with status $status: see $log and $work/"
done
