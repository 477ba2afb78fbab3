#!/bin/sh
# Builds the benchmarks in Release mode and runs them.
#   BENCH_BUILD_DIR   build folder (default: a folder in the system temp folder)
#   SQLT_BENCH_DATA   where the generated databases are kept between runs
#   SQLT_BENCH_PROGRAM  engine_bench (default, SQLite), grid_bench (the result
#                     grid's Ctrl+End, offscreen), jpeg_bench, editor_bench
#                     (the query editor at its capacity) or server_bench (a
#                     throwaway PostgreSQL server, as the tests start it)
# Extra arguments go to the benchmark program (e.g. --benchmark_filter=FirstPage).
# The first run generates databases of up to 10^7 rows (a few minutes, ~1 GB).
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BENCH_BUILD_DIR:-${TMPDIR:-/tmp}/sqltrainer-build-bench}
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DSQLT_BENCH=ON -DSQLT_TESTS=OFF -DSQLT_SANITIZE=OFF >/dev/null
cmake --build "$build_dir" -j2 --target engine_bench grid_bench server_bench jpeg_bench editor_bench
exec "$build_dir/bin/${SQLT_BENCH_PROGRAM:-engine_bench}" --benchmark_counters_tabular=true "$@"
